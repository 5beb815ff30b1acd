#include "transfer/serve.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <unordered_set>

#include "transfer/pairing_link.h"
#include "transfer/routes.h"
#include "transfer/server_impl.h"

namespace zorv::transfer {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// After answering a request whose body we did not read, how long to drain it before closing:
// closing with unread data sends a reset that can destroy the answer at the client.
constexpr std::chrono::seconds kLingerTime{1};
// After the system runs out of descriptors or memory, wait this long before accepting again.
constexpr std::chrono::milliseconds kAcceptRetry{100};

class Connection;

class ServeLoop {
  public:
    ServeLoop(Server::Impl& server, Routes routes, Clock::time_point deadline)
        : server_(server), routes_(std::move(routes)), deadline_(deadline) {
        retry_timer_.emplace(server_.io);
    }

    void run(const std::atomic<bool>& stop);
    void close_all();

    const ServerLimits& limits() const { return server_.limits; }

    Answer answer(bool is_get, std::string_view target) {
        Answer result = routes_.answer(is_get, target, Clock::now() >= deadline_);
        if (result.ends_session) ++ending_answers_in_flight_;
        return result;
    }

    // Sent or failed: either way the request is done with.
    void answered(bool ended_session) {
        ++answered_;
        if (ended_session) {
            --ending_answers_in_flight_;
            finished_ = true;
            // Before this connection closes: a client that sees the close finds no listener.
            stop_listening();
        }
    }

    void opened(Connection* connection) { open_.insert(connection); }
    void closed(Connection* connection) {
        open_.erase(connection);
        accept();  // resumes accepting if the connection limit had paused it
    }

  private:
    void accept();
    void stop_listening();
    void on_accept(const error_code& error, tcp::socket socket);

    Server::Impl& server_;
    Routes routes_;
    Clock::time_point deadline_;
    std::optional<asio::steady_timer> retry_timer_;
    std::unordered_set<Connection*> open_;
    std::size_t answered_ = 0;
    std::size_t ending_answers_in_flight_ = 0;
    bool accepting_ = false;
    bool closing_ = false;
    bool finished_ = false;
    bool listener_failed_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, ServeLoop& loop) : stream_(std::move(socket)), loop_(loop) {
        loop_.opened(this);
    }
    ~Connection() { loop_.closed(this); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void read_request() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(loop_.limits().max_header_bytes));
        // Bodies are never read, so no announced size is too large to answer.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(loop_.limits().idle_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](error_code error, std::size_t) {
                                    self->on_request(error);
                                });
    }

    void close() {
        error_code ignored;
        stream_.socket().close(ignored);
    }

  private:
    void on_request(const error_code& error) {
        if (error == http::error::header_limit) {
            unread_input_ = true;
            send(Routes::header_too_large(), 11, false, false);
        } else if (error == http::error::end_of_stream || error == http::error::partial_message) {
            close();
        } else if (error &&
                   error.category() == http::make_error_code(http::error::bad_target).category()) {
            unread_input_ = true;
            send(Routes::bad_request(), 11, false, false);
        } else if (error) {
            close();  // timed out, reset, or the server is closing
        } else {
            const auto& request = parser_->get();
            // A request body is never read: answer, then drain it and close.
            unread_input_ = !parser_->is_done();
            const auto target = request.target();
            Answer answer = loop_.answer(request.method() == http::verb::get,
                                         std::string_view(target.data(), target.size()));
            const bool keep_alive = request.keep_alive() && !unread_input_ && !answer.ends_session;
            send(std::move(answer), request.version(), keep_alive,
                 request.method() == http::verb::head);
        }
    }

    void send(Answer answer, unsigned version, bool keep_alive, bool head_only) {
        response_ = {};
        response_.version(version);
        response_.result(answer.status);
        response_.set(http::field::content_type,
                      beast::string_view(answer.content_type.data(), answer.content_type.size()));
        response_.set(http::field::cache_control, "no-store");
        response_.set("Referrer-Policy", "no-referrer");
        response_.set("X-Content-Type-Options", "nosniff");
        response_.body() = std::move(answer.body);
        response_.keep_alive(keep_alive);
        response_.prepare_payload();
        ends_session_ = answer.ends_session;
        keep_alive_ = keep_alive;

        stream_.expires_after(loop_.limits().idle_timeout);
        serializer_.emplace(response_);
        auto on_sent = [self = shared_from_this()](error_code error, std::size_t) {
            self->on_sent(error);
        };
        if (head_only) {
            http::async_write_header(stream_, *serializer_, std::move(on_sent));
        } else {
            http::async_write(stream_, *serializer_, std::move(on_sent));
        }
    }

    void on_sent(const error_code& error) {
        loop_.answered(ends_session_);
        serializer_.reset();
        response_ = {};  // an image can be large; do not hold it while the connection idles
        if (error) {
            close();
        } else if (unread_input_) {
            linger();
        } else if (!keep_alive_) {
            error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        } else {
            read_request();
        }
    }

    void linger() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLingerTime);
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(drain_buffer_),
                                [self = shared_from_this()](error_code error, std::size_t) {
                                    if (!error) self->drain();
                                });
    }

    beast::tcp_stream stream_;
    ServeLoop& loop_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> response_;
    std::optional<http::response_serializer<http::string_body>> serializer_;
    std::array<char, 4096> drain_buffer_{};
    bool unread_input_ = false;  // a body or the rest of a refused header
    bool ends_session_ = false;
    bool keep_alive_ = false;
};

void ServeLoop::accept() {
    if (closing_ || accepting_ || listener_failed_ || open_.size() >= limits().max_connections) {
        return;
    }
    accepting_ = true;
    server_.acceptor.async_accept(
        [this](error_code error, tcp::socket socket) { on_accept(error, std::move(socket)); });
}

void ServeLoop::on_accept(const error_code& error, tcp::socket socket) {
    accepting_ = false;
    if (closing_) return;
    if (!error) {
        std::make_shared<Connection>(std::move(socket), *this)->read_request();
        accept();
        return;
    }
    if (error == asio::error::connection_aborted || error == asio::error::interrupted ||
        error == asio::error::would_block || error == asio::error::try_again) {
        accept();  // that one client gave up; the listener is fine
    } else if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
               error == asio::error::no_memory ||
               error.value() == ENFILE) {  // the system is short for now, not the listener broken
        accepting_ = true;
        retry_timer_->expires_after(kAcceptRetry);
        retry_timer_->async_wait([this](error_code) {
            accepting_ = false;
            accept();
        });
    } else {
        listener_failed_ = true;
    }
}

void ServeLoop::run(const std::atomic<bool>& stop) {
    const auto work = asio::make_work_guard(server_.io);
    accept();
    while (!stop.load()) {
        if (finished_ || listener_failed_) break;
        // A 410 being written is still sent before the loop ends.
        if (Clock::now() >= deadline_ && ending_answers_in_flight_ == 0) break;
        // Wait for the next answered request, up to the receive wait.
        const auto wait_end = Clock::now() + kReceiveWait;
        const std::size_t answered_before = answered_;
        while (answered_ == answered_before && !finished_ && !listener_failed_ &&
               Clock::now() < wait_end) {
            server_.io.run_one_until(wait_end);
        }
    }
}

void ServeLoop::stop_listening() {
    closing_ = true;
    error_code ignored;
    server_.acceptor.close(ignored);
    retry_timer_.reset();
}

void ServeLoop::close_all() {
    stop_listening();
    for (Connection* connection : open_)
        connection->close();
}

}  // namespace

void serve(Server server, Package package, std::string token, std::string base_url,
           std::shared_ptr<const std::atomic<bool>> stop, std::chrono::milliseconds lifetime) {
    serve_until(std::move(server), std::move(package), std::move(token), std::move(base_url),
                std::move(stop), Clock::now() + lifetime);
}

void serve_until(Server server, Package package, std::string token, std::string base_url,
                 std::shared_ptr<const std::atomic<bool>> stop, Clock::time_point deadline) {
    std::unique_ptr<Server::Impl> impl = release(server);
    ServeLoop loop(*impl, Routes(std::move(package), token, pairing_link(base_url)), deadline);
    try {
        loop.run(*stop);
    } catch (...) {
        // A failure inside the server ends this session's serving; nothing is reported.
    }
    loop.close_all();
    // Destroying the io_context destroys the pending handlers and with them every connection,
    // which deregister from the loop: the loop must still exist then.
    impl.reset();
}

}  // namespace zorv::transfer
