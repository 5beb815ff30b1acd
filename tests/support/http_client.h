// A small HTTP/1.1 client over plain sockets for talking to the transfer server in tests.
// Loopback or a test's own network namespace only. Every read waits at most a few seconds, so
// a server that never answers fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::test {

struct HttpResponse {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> fields;  // in the order sent
    std::string body;
    bool keep_alive = false;

    // The value of the first field of that name (case-insensitive); "" when absent.
    std::string field(std::string_view name) const;
};

struct ConnectOptions {
    std::string host = "127.0.0.1";
    std::string source;      // a loopback address to connect from, such as "127.0.0.3"
    int receive_buffer = 0;  // SO_RCVBUF before connecting, for clients that read slowly
};

class HttpConnection {
  public:
    // Throws std::runtime_error when the connection cannot be made.
    explicit HttpConnection(std::uint16_t port, const std::string& host = "127.0.0.1");
    HttpConnection(std::uint16_t port, const ConnectOptions& options);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Sends one request (HTTP/1.1, keep-alive) and reads its response.
    HttpResponse request(std::string_view method, std::string_view target);

    void send_raw(std::string_view bytes);
    // Throws when no complete response arrives in time or the server closes first.
    HttpResponse read_response(bool head_request = false);
    // Whether the server closes the connection (EOF or reset) within `wait`, reading and
    // discarding anything it sends first.
    bool closed_by_server(std::chrono::milliseconds wait);
    // Whether anything (data or a close) arrives within `wait`; consumes nothing.
    bool has_data_within(std::chrono::milliseconds wait);
    // Raw bytes until `count` have come, the server closes or nothing comes for `wait`.
    std::string read_raw(std::size_t count, std::chrono::milliseconds wait);
    // Raw bytes until `count` have come or the server closes, at most `rate` bytes a second:
    // a phone on a weak link. Throws when nothing comes for a few seconds.
    std::string read_slowly(std::size_t count, std::size_t rate);
    // Acknowledges everything received so far at once, rather than after the system's short
    // delay (TCP_QUICKACK).
    void acknowledge_now();
    // Sends the end of the client's data (a FIN); reading goes on.
    void finish_sending();
    // Closes at once with a reset (SO_LINGER 0), as a client that drops a connection with
    // data it has not read.
    void reset();

  private:
    int fd_ = -1;
    std::string pending_;  // bytes received beyond the last response
};

// One request on a fresh connection.
HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target);

// Whether a TCP connection to 127.0.0.1:port is accepted by the system (connect succeeds).
bool can_connect(std::uint16_t port);

// "http://127.0.0.1:4711/transfer/abc/" -> {port 4711, target "/transfer/abc/"}.
struct UrlParts {
    std::string host;
    std::uint16_t port = 0;
    std::string target;
};
UrlParts split_url(std::string_view url);

}  // namespace zorv::test
