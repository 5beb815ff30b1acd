#include "app/one_instance/instance_server.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <memory>

#include "app/one_instance/hand_over.h"
#include "app/one_instance/instance_claim.h"

namespace zorv::app {
namespace {

// A second start sends its message at once; a connection that says nothing is not kept.
constexpr int kMessageWaitMs = 5000;

// Whether the other end has closed: a second start that gave up waiting closes its socket, and
// must not find its paths prepared after it said that nobody answered.
bool sender_gave_up(const QLocalSocket& connection) {
    char byte = 0;
    const auto fd = static_cast<int>(connection.socketDescriptor());
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Whatever stands at the socket's place that is not a socket (a folder, a file, a FIFO).
void clear_place(const std::filesystem::path& socket) {
    struct stat info {};
    if (::lstat(socket.c_str(), &info) != 0 || S_ISSOCK(info.st_mode)) return;
    std::error_code ignored;
    std::filesystem::remove_all(socket, ignored);
}

}  // namespace

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::take_connection);
}

Result<Unit> InstanceServer::listen(const std::filesystem::path& socket) {
    const QString name = QString::fromStdString(socket.native());
    clear_place(socket);
    QLocalServer::removeServer(name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name))
        return fail("ZORV Helper cannot wait for its other windows: " +
                    server_.errorString().toStdString());
    return Unit{};
}

void InstanceServer::close() {
    closed_ = true;
    server_.close();
    for (auto* connection : findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly))
        connection->abort();
}

void InstanceServer::take_connection() {
    while (QLocalSocket* connection = server_.nextPendingConnection()) {
        connection->setParent(this);
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        // The folder is this user's alone; the peer's user is checked all the same.
        if (closed_ || !peer_is_this_user(static_cast<int>(connection->socketDescriptor()))) {
            connection->abort();
            continue;
        }
        QTimer::singleShot(kMessageWaitMs, connection, [connection] { connection->abort(); });
        auto received = std::make_shared<std::string>();
        connect(connection, &QLocalSocket::readyRead, this, [this, connection, received] {
            const QByteArray bytes = connection->readAll();
            received->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            const HandOverParse parsed = parse_hand_over(*received);
            if (std::holds_alternative<HandOverIncomplete>(parsed)) return;
            *received = std::string();  // not kept while the connection closes
            const auto* message = std::get_if<HandOverMessage>(&parsed);
            if (message == nullptr || closed_ || sender_gave_up(*connection)) {
                connection->abort();
                return;
            }
            std::vector<std::filesystem::path> paths;
            for (const auto& path : message->request.paths)
                if (!path.empty()) paths.push_back(path);
            emit pathsOpened(paths, message->request.activation_token);
            connection->write(kHandOverAnswer.data(), static_cast<qint64>(kHandOverAnswer.size()));
            connection->flush();
            connection->disconnectFromServer();
        });
    }
}

}  // namespace zorv::app
