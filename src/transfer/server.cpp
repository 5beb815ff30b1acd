#include "transfer/server.h"

#include "common/os_error.h"
#include "transfer/server_impl.h"

namespace zorv::transfer {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string describe(const boost::system::error_code& error) {
    if (error.category() == boost::system::system_category()) return os_error_text(error.value());
    return error.message();
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

std::unique_ptr<Server::Impl> release(Server& server) {
    return std::move(server.impl_);
}

Result<Server> Server::listen(const Ipv4Address& address, const ServerLimits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    const tcp::endpoint endpoint(asio::ip::address_v4(address), 0);
    boost::system::error_code error;
    impl->acceptor.open(endpoint.protocol(), error);
    if (!error) impl->acceptor.bind(endpoint, error);
    if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail(describe(error));
    return Server(std::move(impl));
}

Result<ListeningAddress> Server::local_address() const {
    boost::system::error_code error;
    const tcp::endpoint endpoint = impl_->acceptor.local_endpoint(error);
    if (error || !endpoint.address().is_v4()) return fail("Invalid server address.");
    return ListeningAddress{endpoint.address().to_v4().to_bytes(), endpoint.port()};
}

}  // namespace zorv::transfer
