// The system's open-file events (macOS: Finder's Open With, an export tool's "open after
// export"). The system sends one event per file: the files of one request, arriving together,
// are handed on as one selection.
#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <vector>

namespace zorv::app {

class FileOpenEvents : public QObject {
    Q_OBJECT
  public:
    using Open = std::function<void(const std::vector<std::filesystem::path>&)>;
    // Watches `application` for the events; `open` gets each selection on the UI thread.
    FileOpenEvents(QObject& application, Open open);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Open open_;
    std::vector<std::filesystem::path> gathered_;
    QTimer settle_;
};

}  // namespace zorv::app
