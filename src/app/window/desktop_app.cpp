#include "app/window/desktop_app.h"

#include <QCoreApplication>
#include <cmath>

#include "app/page_link/page_bridge.h"

namespace zorv::app {
namespace {

constexpr const char* kAwakeReason = "Handing a gallery to the ZORV app on an iPhone";

// The taskbar is told whole percents: a preparation reports every image, the desktop does not
// need to hear of each.
double percent_steps(double completed, double total) {
    return total > 0 ? std::floor(100.0 * completed / total) / 100.0 : 0.0;
}

QString photos(std::size_t count) {
    return count == 1 ? QStringLiteral("1 photo") : QStringLiteral("%1 photos").arg(count);
}

}  // namespace

DesktopApp::DesktopApp(std::function<std::optional<std::filesystem::path>()> data_folder,
                       std::optional<transfer::StartOptions> start_options,
                       StatusTimes status_times)
    : window_(CommandContext{.state = state_,
                             .data_folder = std::move(data_folder),
                             .start_options = std::move(start_options)}),
      file_opens_(*QCoreApplication::instance(),
                  [this](const std::vector<std::filesystem::path>& paths) { open_paths(paths); }),
      watch_(status_times) {
    Preparations& preparations = window_.bridge().preparations();
    QObject::connect(&preparations, &Preparations::started, &window_,
                     [this] { keep_awake_while_needed(); });
    QObject::connect(&preparations, &Preparations::progress, &window_,
                     [this](qint64 completed, qint64 total) {
                         taskbar_.set(percent_steps(double(completed), double(total)));
                     });
    QObject::connect(&preparations, &Preparations::succeeded, &window_,
                     [this](const std::shared_ptr<transfer::ActivityLog>& activity) {
                         taskbar_.clear();
                         watch_.follow(activity);
                         tell("Your ZORV Gallery is ready",
                              "Scan the QR code with the ZORV app on your iPhone.");
                     });
    QObject::connect(&preparations, &Preparations::failed, &window_,
                     [this](const QString& message) {
                         taskbar_.clear();
                         tell("Couldn’t prepare your gallery", message);
                     });
    QObject::connect(&preparations, &Preparations::ended, &window_,
                     [this] { keep_awake_while_needed(); });
    QObject::connect(&watch_, &TransferWatch::statusChanged, &window_,
                     [this](const TransferStatus& status) { show_transfer(status); });
    QObject::connect(&watch_, &TransferWatch::mayNeedChanged, &window_,
                     [this] { keep_awake_while_needed(); });
    QObject::connect(
        &watch_, &TransferWatch::phoneHasEverything, &window_, [this](std::size_t total) {
            tell("All " + photos(total) + " sent to your iPhone", "You can close ZORV Helper.");
        });
    QObject::connect(&notifier_, &DesktopNotifier::activated, &window_,
                     [this] { window_.bring_to_front(); });
}

void DesktopApp::open_paths(const std::vector<std::filesystem::path>& paths,
                            const std::string& activation_token) {
    window_.bridge().open_paths(paths);
    window_.bring_to_front(activation_token);
}

void DesktopApp::answer_second_starts(InstanceServer& server) {
    QObject::connect(&server, &InstanceServer::pathsOpened, &window_,
                     [this](const std::vector<std::filesystem::path>& paths,
                            const std::string& token) { open_paths(paths, token); });
    QObject::connect(&window_, &MainWindow::closing, &server, &InstanceServer::close);
}

void DesktopApp::keep_awake_while_needed() {
    if (window_.bridge().preparations().running() > 0 || watch_.phones_may_need_it()) {
        awake_.hold(kAwakeReason);
    } else {
        awake_.release();
    }
}

void DesktopApp::tell(const QString& summary, const QString& body) {
    if (!window_.isActiveWindow()) notifier_.show(summary, body);
}

void DesktopApp::show_transfer(const TransferStatus& status) {
    window_.bridge().report_transfer(status);
    if (status.stage == TransferStage::Sending || status.stage == TransferStage::Stalled) {
        taskbar_.set(percent_steps(double(status.received), double(status.total)));
    } else {
        taskbar_.clear();
    }
}

}  // namespace zorv::app
