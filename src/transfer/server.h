// The HTTP server of one session: a socket listening on one address, not yet serving.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/result.h"
#include "transfer/lan_ip.h"

namespace zorv::transfer {

// Limits for a server that anyone on the same Wi-Fi can reach.
struct ServerLimits {
    std::size_t max_header_bytes = 8 * 1024;
    std::size_t max_connections = 64;                // more wait in the listen backlog
    std::chrono::milliseconds idle_timeout{15'000};  // per read or write on a connection
};

struct ListeningAddress {
    Ipv4Address address;
    std::uint16_t port;
};

class Server {
  public:
    // Binds `address` with a port the system picks. Failure: the system's description.
    static Result<Server> listen(const Ipv4Address& address, const ServerLimits& limits = {});

    // "Invalid server address." when the socket is not an IPv4 one.
    Result<ListeningAddress> local_address() const;

    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    ~Server();

    struct Impl;  // Asio objects; only the server's own sources see them

  private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend std::unique_ptr<Impl> release(Server& server);
};

// Hands the Asio objects to the serving loop.
std::unique_ptr<Server::Impl> release(Server& server);

}  // namespace zorv::transfer
