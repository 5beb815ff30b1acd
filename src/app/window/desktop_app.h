// The application's own parts: one transfer state, created before the window and destroyed
// after it (so the session ends with the app), the window, every way paths reach it besides a
// drop (the command line, a second start and the system's open-file events all end in
// open_paths), and what happens after the QR code: the session followed for the page's status
// line, the computer kept awake while a phone may need it, a notification when the window is
// not in front, and progress on the taskbar or dock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/one_instance/instance_server.h"
#include "app/page_link/transfer_watch.h"
#include "app/system_services/desktop_notifier.h"
#include "app/system_services/sleep_inhibitor.h"
#include "app/system_services/taskbar_progress.h"
#include "app/window/main_window.h"
#include "app/window/open_events.h"
#include "transfer/transfer.h"

namespace zorv::app {

class DesktopApp {
  public:
    // `data_folder` locates the application data folder (empty when it cannot be found);
    // `start_options` replaces the real session start in tests, `status_times` the waits
    // before the status line says nobody came or a phone stalled.
    explicit DesktopApp(std::function<std::optional<std::filesystem::path>()> data_folder,
                        std::optional<transfer::StartOptions> start_options = std::nullopt,
                        StatusTimes status_times = {});

    MainWindow& window() { return window_; }

    // Paths to prepare as if they had been dropped, as soon as the page is free; the window comes
    // to the front (with the token of the start that asked, see activation.h).
    void open_paths(const std::vector<std::filesystem::path>& paths,
                    const std::string& activation_token = {});

    // A second start's paths open here until the window starts to close; from then on nobody
    // is answered, so the next start becomes a window of its own instead of handing its paths
    // to one that is going.
    void answer_second_starts(InstanceServer& server);

  private:
    void keep_awake_while_needed();
    // A notification, when the photographer is looking at another window.
    void tell(const QString& summary, const QString& body);
    void show_transfer(const TransferStatus& status);

    transfer::TransferState state_;
    MainWindow window_;
    FileOpenEvents file_opens_;  // the system's open-file events, as from a second start
    TransferWatch watch_;
    SleepInhibitor awake_;
    DesktopNotifier notifier_;
    TaskbarProgress taskbar_;
};

}  // namespace zorv::app
