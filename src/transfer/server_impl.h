// The Asio objects behind Server. Heavy headers: included by the server's .cpp files only.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "transfer/server.h"

namespace zorv::transfer {

struct Server::Impl {
    boost::asio::io_context io{1};  // run by one thread only
    boost::asio::ip::tcp::acceptor acceptor{io};
    ServerLimits limits;
};

}  // namespace zorv::transfer
