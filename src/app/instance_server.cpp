#include "app/instance_server.h"

#include <QLocalSocket>
#include <QTimer>
#include <memory>

#include "app/hand_over.h"
#include "app/instance_link.h"

namespace zorv::app {
namespace {

// A second start sends its message at once; a connection that says nothing is not kept.
constexpr int kMessageWaitMs = 5000;

}  // namespace

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::take_connection);
}

Result<Unit> InstanceServer::listen(const std::filesystem::path& socket) {
    const QString name = QString::fromStdString(socket.native());
    QLocalServer::removeServer(name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name))
        return fail("ZORV Helper cannot wait for its other windows: " +
                    server_.errorString().toStdString());
    return Unit{};
}

void InstanceServer::take_connection() {
    while (QLocalSocket* connection = server_.nextPendingConnection()) {
        connection->setParent(this);
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        // The folder is this user's alone; the peer's user is checked all the same.
        if (!peer_is_this_user(static_cast<int>(connection->socketDescriptor()))) {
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
            if (const auto* message = std::get_if<HandOverMessage>(&parsed)) {
                std::vector<std::filesystem::path> paths;
                for (const auto& path : message->paths)
                    if (!path.empty()) paths.push_back(path);
                emit pathsOpened(paths);
                connection->write(kHandOverAnswer.data(),
                                  static_cast<qint64>(kHandOverAnswer.size()));
                connection->flush();
                connection->disconnectFromServer();
                return;
            }
            connection->abort();
        });
    }
}

}  // namespace zorv::app
