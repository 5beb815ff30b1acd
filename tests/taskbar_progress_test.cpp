// TaskbarProgress on a session bus of the test's own: a dock on a second connection receives
// the launcher entry's Update signals.
#include <gtest/gtest.h>
#include <QVariantMap>
#include <memory>
#include <ostream>
#include <vector>

#include "app/system_services/taskbar_progress.h"
#include "support/bus_peers.h"

// GoogleTest's printer for the properties, so a failure shows them.
void PrintTo(const QVariantMap& properties, std::ostream* out) {
    *out << "{";
    for (auto it = properties.begin(); it != properties.end(); ++it)
        *out << " " << it.key().toStdString() << ": " << it.value().toString().toStdString();
    *out << " }";
}

using zorv::app::TaskbarProgress;

namespace {

using zorv::test::Dock;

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
        const Dock::Update* update = dock.received(i + 1);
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
        const Dock::Update* update = dock.received(i + 1);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->properties, expected[i]);
    }
}

}  // namespace
