// The running instance's side of the hand-over: listens on the user's private socket and hands
// each message's paths to the app, answering once they are taken. Only a second start that still
// waits for the answer is acted on, and once the app is closing nobody is answered, so the
// second start becomes the new window instead of handing its paths to one that is going.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/result.h"

namespace zorv::app {

class InstanceServer : public QObject {
    Q_OBJECT
  public:
    explicit InstanceServer(QObject* parent = nullptr);

    // Replaces whatever is at `socket` (the caller holds the instance lock, and the folder is this
    // user's own, so nothing of anyone else can be there) and listens. Failure: a sentence.
    Result<Unit> listen(const std::filesystem::path& socket);
    // Stops listening and drops every connection not yet answered.
    void close();

  signals:
    // A second start's paths (empty when it only wants the window in front) and its token.
    void pathsOpened(const std::vector<std::filesystem::path>& paths,
                     const std::string& activation_token);

  private:
    void take_connection();

    QLocalServer server_;
    bool closed_ = false;
};

}  // namespace zorv::app
