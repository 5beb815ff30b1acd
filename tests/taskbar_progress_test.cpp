// TaskbarProgress on a session bus of the test's own: a second connection, as a dock would,
// receives the launcher entry's Update signals.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QTest>
#include <QVariantMap>
#include <memory>
#include <ostream>
#include <vector>

#include "app/system_services/taskbar_progress.h"

// GoogleTest's printer for the properties, so a failure shows them.
void PrintTo(const QVariantMap& properties, std::ostream* out) {
    *out << "{";
    for (auto it = properties.begin(); it != properties.end(); ++it)
        *out << " " << it.key().toStdString() << ": " << it.value().toString().toStdString();
    *out << " }";
}

using zorv::app::TaskbarProgress;

namespace {

constexpr int kDeadlineMs = 10000;

struct Update {
    QString app_uri;
    QVariantMap properties;
};

class Dock : public QObject {
    Q_OBJECT
  public:
    Dock() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock")) {
        connected_ = bus_.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry",
                                  "Update", this, SLOT(update(QString, QVariantMap)));
    }
    ~Dock() override { QDBusConnection::disconnectFromBus("dock"); }
    bool connected() const { return connected_; }

    // The n-th update received (from 1), waiting for it until the deadline.
    const Update* received(std::size_t n) {
        const bool came = QTest::qWaitFor([&] { return updates_.size() >= n; }, kDeadlineMs);
        return came ? &updates_[n - 1] : nullptr;
    }
    std::size_t count() const { return updates_.size(); }

  public slots:
    void update(const QString& app_uri, const QVariantMap& properties) {
        updates_.push_back({app_uri, properties});
    }

  private:
    QDBusConnection bus_;
    bool connected_ = false;
    std::vector<Update> updates_;
};

QVariantMap showing(double progress) {
    return {{"progress", progress}, {"progress-visible", true}};
}
const QVariantMap kHidden = {{"progress-visible", false}};

TEST(TaskbarProgress, UpdatesTheDesktopEntrysProgressWithoutRepeats) {
    Dock dock;
    ASSERT_TRUE(dock.connected());
    TaskbarProgress progress;
    progress.clear();  // nothing shown yet: nothing to clear
    progress.set(0.25);
    progress.set(0.25);
    progress.set(0.5);
    progress.set(1.7);
    progress.clear();
    progress.clear();
    progress.set(0);

    const std::vector<QVariantMap> expected = {showing(0.25), showing(0.5), showing(1.0), kHidden,
                                               showing(0.0)};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Update* update = dock.received(i + 1);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->app_uri, "application://com.zorvr.helper.desktop");
        EXPECT_EQ(update->properties, expected[i]);
    }
}

TEST(TaskbarProgress, ClearsWhatItShowsWhenDestroyed) {
    Dock dock;
    ASSERT_TRUE(dock.connected());
    auto progress = std::make_unique<TaskbarProgress>();
    progress->set(0.75);
    progress.reset();
    TaskbarProgress().set(0.1);  // shown, then cleared

    const std::vector<QVariantMap> expected = {showing(0.75), kHidden, showing(0.1), kHidden};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Update* update = dock.received(i + 1);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->properties, expected[i]);
    }
}

}  // namespace

#include "taskbar_progress_test.moc"
