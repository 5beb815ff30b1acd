// The progress on the app's taskbar or dock entry while preparing and sending. Linux: the
// com.canonical.Unity.LauncherEntry signal for the installed desktop entry (KDE's task manager,
// Dash to Dock and others read it); macOS: a percentage on the dock tile. The caller limits how
// often it sets; a value already shown is not sent again. Lives on the UI thread.
#pragma once

#include <optional>

namespace zorv::app {

class TaskbarProgress {
  public:
    TaskbarProgress() = default;
    ~TaskbarProgress();  // clears what it shows
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // Shows `fraction` (0 to 1; clamped) done.
    void set(double fraction);
    // Shows no progress.
    void clear();

  private:
    std::optional<double> shown_;  // what the entry shows; none at first
};

}  // namespace zorv::app
