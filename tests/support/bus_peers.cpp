#include "support/bus_peers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <algorithm>

#include "support/temp_dir.h"

namespace zorv::test {

InhibitStandIn::InhibitStandIn(const QString& program, const QStringList& services) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, services);
    started_ = wait_for("ready").has_value();
}

InhibitStandIn::~InhibitStandIn() {
    process_.kill();
    process_.waitForFinished();
}

void InhibitStandIn::answer(const QString& service) {
    process_.write((service + "\n").toUtf8());
    process_.waitForBytesWritten();
}

std::optional<QString> InhibitStandIn::wait_for(const QString& prefix) {
    std::optional<QString> found;
    (void)QTest::qWaitFor(
        [&] {
            read();
            for (const QString& line : lines_)
                if (line.startsWith(prefix)) found = line;
            return found.has_value() || process_.state() == QProcess::NotRunning;
        },
        kBusDeadlineMs);
    return found;
}

int InhibitStandIn::count(const QString& prefix) {
    read();
    int n = 0;
    for (const QString& line : lines_)
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

int InhibitStandIn::held() {
    read();
    for (auto line = lines_.crbegin(); line != lines_.crend(); ++line)
        if (line->startsWith("held ")) return line->mid(5).toInt();
    return 0;
}

int InhibitStandIn::most_held() {
    read();
    int most = 0;
    for (const QString& line : lines_)
        if (line.startsWith("held ")) most = std::max(most, line.mid(5).toInt());
    return most;
}

bool InhibitStandIn::wait_held(int count) {
    return QTest::qWaitFor([&] { return held() == count; }, kBusDeadlineMs);
}

void InhibitStandIn::read() {
    while (process_.canReadLine())
        lines_ << QString::fromUtf8(process_.readLine()).chopped(1);
}

DunstRecorder::DunstRecorder(const std::string& work_dir) {
    const QString dir = QString::fromStdString(work_dir);
    QDir().mkpath(dir + "/icons");
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::darkBlue);
    if (!icon.save(dir + "/icons/com.zorvr.helper.png")) return;
    log_ = dir + "/shown.log";
    const QString script = dir + "/record.sh";
    write_bytes(
        script.toStdString(),
        "#!/bin/sh\nprintf '%s|%s|%s|%s|%s|%s\\n' \"$DUNST_ID\" \"$DUNST_APP_NAME\" "
        "\"$DUNST_SUMMARY\" \"$DUNST_BODY\" \"$DUNST_ICON_PATH\" \"$DUNST_DESKTOP_ENTRY\" >> " +
            log_.toStdString() + "\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The body is read as markup, as with Debian's own dunstrc.
    write_bytes(dir.toStdString() + "/dunstrc",
                "[global]\n  markup = full\n  icon_path = " + dir.toStdString() +
                    "/icons\n[record]\n  appname = \"*\"\n  script = " + script.toStdString() +
                    "\n");
    dunst_.setProcessChannelMode(QProcess::ForwardedChannels);
    dunst_.start("dunst", {"-conf", dir + "/dunstrc"});
    started_ = QTest::qWaitFor(
        [] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                "org.freedesktop.Notifications");
        },
        kBusDeadlineMs);
}

DunstRecorder::~DunstRecorder() {
    if (dunst_.state() != QProcess::NotRunning) {
        dunst_.terminate();
        dunst_.waitForFinished();
    }
}

std::vector<Shown> DunstRecorder::shown() {
    std::vector<Shown> all;
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly)) return all;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('|');
        if (f.size() == 6) all.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return all;
}

std::vector<Shown> DunstRecorder::shown_until(const QString& body) {
    std::vector<Shown> all;
    const bool came = QTest::qWaitFor(
        [&] {
            all = shown();
            for (const Shown& one : all)
                if (one.body == body) return true;
            return false;
        },
        kBusDeadlineMs);
    return came ? all : std::vector<Shown>{};
}

std::vector<Shown> DunstRecorder::shown_at_least(std::size_t count) {
    std::vector<Shown> all;
    (void)QTest::qWaitFor(
        [&] {
            all = shown();
            return all.size() >= count;
        },
        kBusDeadlineMs);
    return all;
}

Dock::Dock() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock")) {
    connected_ = bus_.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update",
                              this, SLOT(update(QString, QVariantMap)));
}

Dock::~Dock() {
    QDBusConnection::disconnectFromBus("dock");
}

const Dock::Update* Dock::received(std::size_t n) {
    const bool came = QTest::qWaitFor([&] { return updates_.size() >= n; }, kBusDeadlineMs);
    return came ? &updates_[n - 1] : nullptr;
}

void Dock::update(const QString& app_uri, const QVariantMap& properties) {
    updates_.push_back({app_uri, properties});
}

QString DunstRecorder::dunstctl(const QStringList& arguments) {
    QProcess process;
    process.start("dunstctl", arguments);
    process.waitForFinished(kBusDeadlineMs);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace zorv::test
