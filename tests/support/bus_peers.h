// The peers of the desktop services' tests, on buses of the test's own (with_test_buses.sh):
// the stand-in for the portal and logind (inhibit_standin), dunst, a real notification server,
// recording what it shows, and a dock hearing the launcher entry's progress.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <string>
#include <vector>

namespace zorv::test {

inline constexpr int kBusDeadlineMs = 10000;

// The stand-in process and the lines it printed (see inhibit_standin.cpp for them).
class InhibitStandIn {
  public:
    // `program` is the stand-in's path; `services` its options (--portal, --logind, ...).
    InhibitStandIn(const QString& program, const QStringList& services);
    ~InhibitStandIn();
    bool started() const { return started_; }
    // With --answer-when-told: sends the answers held back so far, of "portal" or "logind"
    // alone, or of both.
    void answer(const QString& service = QStringLiteral("all"));
    // The first line starting with `prefix`, waiting for it until the deadline.
    std::optional<QString> wait_for(const QString& prefix);
    int count(const QString& prefix);
    // How many inhibitions the stand-in holds now, and the most it held at any moment.
    int held();
    int most_held();
    // Waits until it holds `count` inhibitions, or the deadline; says whether it does.
    bool wait_held(int count);

  private:
    void read();
    QProcess process_;
    QStringList lines_;
    bool started_ = false;
};

// One notification as dunst showed it.
struct Shown {
    QString id, app, summary, body, icon, desktop_entry;
};

// dunst with a rule that records every notification it shows (replacements included), and
// `icon_dir` in its icon path; it reads bodies as markup (and says so: body-markup). Needs an X
// display. The body recorded is the one received, markup and all.
class DunstRecorder {
  public:
    explicit DunstRecorder(const std::string& work_dir);
    ~DunstRecorder();
    bool started() const { return started_; }
    // Every notification shown so far, once one with `body` was (waiting for it until the
    // deadline); empty if it never came.
    std::vector<Shown> shown_until(const QString& body);
    // Every notification shown so far, once there are `count` (waiting for them until the
    // deadline); whatever there is then, if they never came.
    std::vector<Shown> shown_at_least(std::size_t count);
    // Every notification shown so far.
    std::vector<Shown> shown();
    static QString dunstctl(const QStringList& arguments);

  private:
    QString log_;
    QProcess dunst_;
    bool started_ = false;
};

// A dock: on a connection of its own, as a taskbar would be, it receives the launcher entry's
// Update signals.
class Dock : public QObject {
    Q_OBJECT
  public:
    struct Update {
        QString app_uri;
        QVariantMap properties;
    };

    Dock();
    ~Dock() override;
    bool connected() const { return connected_; }
    // The n-th update received (from 1), waiting for it until the deadline.
    const Update* received(std::size_t n);
    const std::vector<Update>& updates() const { return updates_; }

  private slots:
    void update(const QString& app_uri, const QVariantMap& properties);

  private:
    QDBusConnection bus_;
    bool connected_ = false;
    std::vector<Update> updates_;
};

}  // namespace zorv::test
