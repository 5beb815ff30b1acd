// The HTTP server of one session: a socket listening on one address, not yet serving.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/result.h"
#include "transfer/lan_ip.h"

namespace zorv::transfer {

// Limits for a server that anyone on the same Wi-Fi can reach. When every slot is taken, a new
// connection takes the slot of the one that has waited longest for a request; only when all are
// being answered do new ones wait in the listen backlog.
struct ServerLimits {
    std::size_t max_header_bytes = 8 * 1024;
    std::size_t max_connections = 64;
    std::size_t max_per_address = 16;  // one host cannot take every slot
    // From the connection's start to its first complete request header.
    std::chrono::milliseconds header_timeout{10'000};
    // From the end of a response, once the client has acknowledged all of it, to the next
    // complete request header.
    std::chrono::milliseconds keep_alive_timeout{5'000};
    // A response whose client takes nothing for this long is given up, also after its last
    // byte is written while the client's system has not acknowledged it.
    std::chrono::milliseconds write_timeout{15'000};
    // When the session ends, how long the responses being written may take to finish.
    std::chrono::milliseconds finish_grace{3'000};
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
