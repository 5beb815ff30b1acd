#include "support/http_client.h"
#include "support/socket_flags.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zorv::test {
namespace {

namespace http = boost::beast::http;

constexpr int kReadTimeoutMs = 5000;

int connect_to(std::uint16_t port, const ConnectOptions& options) {
    const int fd = open_socket(AF_INET, SOCK_STREAM);
    if (fd < 0) return -errno;
    if (options.receive_buffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer,
                     sizeof options.receive_buffer);
    }
    if (!options.source.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, options.source.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            const int error = errno != 0 ? errno : EINVAL;
            ::close(fd);
            return -error;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1) {
        ::close(fd);
        return -EINVAL;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

// Waits for data; returns what recv returned (0 at EOF), or -1 with errno (ETIMEDOUT on time).
ssize_t receive(int fd, char* data, std::size_t size, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (ready < 0) return -1;
    return ::recv(fd, data, size, 0);
}

}  // namespace

std::string HttpResponse::field(std::string_view name) const {
    for (const auto& [key, value] : fields) {
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) {
            return value;
        }
    }
    return "";
}

namespace {
ConnectOptions to_host(const std::string& host) {
    ConnectOptions options;
    options.host = host;
    return options;
}
}  // namespace

HttpConnection::HttpConnection(std::uint16_t port, const std::string& host)
    : HttpConnection(port, to_host(host)) {}

HttpConnection::HttpConnection(std::uint16_t port, const ConnectOptions& options) {
    fd_ = connect_to(port, options);
    if (fd_ < 0) {
        throw std::runtime_error("cannot connect to " + options.host + ":" + std::to_string(port) +
                                 ": " + std::strerror(-fd_));
    }
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void HttpConnection::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), kSendFlags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

HttpResponse HttpConnection::request(std::string_view method, std::string_view target) {
    std::string text;
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: test\r\n\r\n");
    send_raw(text);
    return read_response(method == "HEAD");
}

HttpResponse HttpConnection::read_response(bool head_request) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.eager(true);
    if (head_request) parser.skip(true);
    char chunk[16384];
    for (;;) {
        while (!pending_.empty() && !parser.is_done()) {
            boost::system::error_code error;
            const std::size_t used =
                parser.put(boost::asio::buffer(pending_.data(), pending_.size()), error);
            pending_.erase(0, used);
            if (error == http::error::need_more || used == 0) break;
            if (error) throw std::runtime_error("bad response: " + error.message());
        }
        if (parser.is_done()) break;
        const ssize_t got = receive(fd_, chunk, sizeof chunk, kReadTimeoutMs);
        if (got < 0) throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
        if (got == 0) {
            if (!parser.got_some()) throw std::runtime_error("closed before a response");
            boost::system::error_code error;
            parser.put_eof(error);
            if (error || !parser.is_done()) throw std::runtime_error("closed mid-response");
            break;
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
    const auto& message = parser.get();
    HttpResponse response;
    response.status = message.result_int();
    for (const auto& field : message) {
        response.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = message.body();
    response.keep_alive = message.keep_alive();
    return response;
}

bool HttpConnection::closed_by_server(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    char chunk[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const ssize_t got = receive(fd_, chunk, sizeof chunk, static_cast<int>(left.count()));
        if (got == 0) return true;
        if (got < 0) return errno != ETIMEDOUT;  // a reset closes it too
    }
}

bool HttpConnection::has_data_within(std::chrono::milliseconds wait) {
    if (!pending_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) != 0;
}

std::string HttpConnection::read_raw(std::size_t count, std::chrono::milliseconds wait) {
    std::string bytes = std::move(pending_);
    pending_.clear();
    std::string chunk(65536, '\0');
    while (bytes.size() < count) {
        const ssize_t got = receive(fd_, chunk.data(), std::min(chunk.size(), count - bytes.size()),
                                    static_cast<int>(wait.count()));
        if (got <= 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string HttpConnection::read_slowly(std::size_t count, std::size_t rate) {
    constexpr std::chrono::milliseconds kStep{50};
    const std::size_t per_step = std::max<std::size_t>(1, rate * kStep.count() / 1000);
    std::string bytes = std::move(pending_);
    pending_.clear();
    auto next = std::chrono::steady_clock::now();
    while (bytes.size() < count) {
        // The pace is the client's behaviour under test, not a wait for the server.
        std::this_thread::sleep_until(next);
        next += kStep;
        std::string chunk(std::min(per_step, count - bytes.size()), '\0');
        const ssize_t got = receive(fd_, chunk.data(), chunk.size(), kReadTimeoutMs);
        if (got < 0) throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
        if (got == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

void HttpConnection::acknowledge_now() {
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void HttpConnection::finish_sending() {
    ::shutdown(fd_, SHUT_WR);
}

void HttpConnection::reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
}

HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target) {
    HttpConnection connection(port);
    return connection.request(method, target);
}

bool can_connect(std::uint16_t port) {
    const int fd = connect_to(port, ConnectOptions{});
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

UrlParts split_url(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (!url.starts_with(kScheme)) throw std::runtime_error("not an http URL");
    url.remove_prefix(kScheme.size());
    const auto slash = url.find('/');
    const std::string_view authority = url.substr(0, slash);
    const auto colon = authority.rfind(':');
    UrlParts parts;
    parts.host = std::string(authority.substr(0, colon));
    parts.port = static_cast<std::uint16_t>(std::stoi(std::string(authority.substr(colon + 1))));
    parts.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    return parts;
}

}  // namespace zorv::test
