#include "transfer/serve.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <vector>

#include "transfer/connection_slots.h"
#include "transfer/pairing_link.h"
#include "transfer/phone_tally.h"
#include "transfer/request_answer.h"
#include "transfer/routes.h"
#include "transfer/send_queue.h"
#include "transfer/server_impl.h"

namespace zorv::transfer {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;
using ConnectionId = ConnectionSlots::Id;

// After answering a request whose body we did not read, how long to drain it before closing:
// closing with unread data sends a reset that can destroy the answer at the client.
constexpr std::chrono::seconds kLingerTime{1};
// After the system runs out of descriptors or memory, wait this long before accepting again.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// An image is sent in pieces of this size, so a connection's memory stays bounded and one
// response never holds the loop for long, however large the file on disk has become.
constexpr std::size_t kPiece = 256 * 1024;
// An image counts for a phone once the phone has acknowledged its last byte. While bytes of a
// response are unacknowledged, the connection looks again after this wait, doubled each time
// up to the last one: that is also how a phone slowly taking a large image is seen progressing.
constexpr std::chrono::milliseconds kFirstRecheck{5};
constexpr std::chrono::milliseconds kLastRecheck{200};
// Images written to one connection since the phone last asked for more. A phone asks for the
// next one after receiving the last, so one is the rule; only a client that pipelines small
// images can get further ahead, and what does not fit is not counted.
constexpr std::size_t kMaxUnconfirmed = 16;

// The client's IPv4 address in host order; 0 when the system no longer knows it.
std::uint32_t peer_address(const tcp::socket& socket) {
    error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error || !peer.address().is_v4()) return 0;
    return peer.address().to_v4().to_uint();
}

// Appends the response's start line and fields as they go on the wire.
void append_header(std::string& out, http::response<http::empty_body>& head) {
    http::response_serializer<http::empty_body> serializer(head);
    serializer.split(true);
    error_code error;
    while (!error && !serializer.is_header_done()) {
        serializer.next(error, [&](error_code&, const auto& buffers) {
            std::size_t used = 0;
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                out.append(static_cast<const char*>(buffer.data()), buffer.size());
                used += buffer.size();
            }
            serializer.consume(used);
        });
    }
}

class Connection;

class ServeLoop {
  public:
    ServeLoop(Server::Impl& server, Routes routes, Clock::time_point deadline,
              std::shared_ptr<ActivityLog> activity)
        : server_(server),
          routes_(std::move(routes)),
          deadline_(deadline),
          slots_(server.limits.max_connections, server.limits.max_per_address) {
        retry_timer_.emplace(server_.io);
        if (activity) tally_.emplace(std::move(activity), routes_.image_count());
    }

    void run(const std::atomic<bool>& stop);
    // Lets the responses being written finish within the grace, then closes everything.
    void finish();
    void close_all();

    const ServerLimits& limits() const { return server_.limits; }
    bool finishing() const { return finishing_; }

    std::optional<RequestAnswer> answer(const error_code& error, const RequestParser& parser) {
        answered_at_ = Clock::now();
        auto result = answer_head(error, parser, routes_, answered_at_ >= deadline_);
        if (result && result->answer.ends_session) ++ending_answers_in_flight_;
        return result;
    }
    // When the latest request was answered.
    Clock::time_point answered_at() const { return answered_at_; }
    // Nothing when the session keeps no activity log.
    PhoneTally* tally() { return tally_ ? &*tally_ : nullptr; }

    void writing(ConnectionId id) {
        ++writing_;
        slots_.busy(id);
    }

    // Sent or failed: either way the request is done with.
    void answered(bool ended_session) {
        --writing_;
        ++answered_;
        if (ended_session) {
            --ending_answers_in_flight_;
            finished_ = true;
            // Before this connection closes: a client that sees the close finds no listener.
            stop_listening();
        }
    }

    // The connection waits for its next request, or is closing: its slot can be given up.
    void waiting(ConnectionId id) {
        slots_.waiting(id, Clock::now());
        accept();
    }
    void closing(ConnectionId id) {
        slots_.closing(id);
        accept();
    }

    void opened(ConnectionId id, std::uint32_t address, Connection* connection) {
        open_.emplace(id, connection);
        slots_.add(id, address, Clock::now());
    }
    void closed(ConnectionId id) {
        open_.erase(id);
        slots_.remove(id);
        accept();  // resumes accepting if every slot had been busy
    }

  private:
    void accept();
    void take_up(tcp::socket socket);
    void stop_listening();
    void on_accept(const error_code& error, tcp::socket socket);
    // Runs handlers until `until` or `done`; a failure inside one request ends that request only.
    template <class Done>
    void run_until(Clock::time_point until, Done done);

    Server::Impl& server_;
    Routes routes_;
    Clock::time_point deadline_;
    Clock::time_point answered_at_;
    std::optional<PhoneTally> tally_;
    std::optional<asio::steady_timer> retry_timer_;
    ConnectionSlots slots_;
    std::unordered_map<ConnectionId, Connection*> open_;
    ConnectionId next_id_ = 0;
    std::size_t answered_ = 0;
    std::size_t writing_ = 0;
    std::size_t ending_answers_in_flight_ = 0;
    bool accepting_ = false;
    bool closing_ = false;    // the listener is closed
    bool finishing_ = false;  // no request is read any more
    bool finished_ = false;
    bool listener_failed_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, std::uint32_t address, ConnectionId id, ServeLoop& loop)
        : stream_(std::move(socket)), loop_(loop), id_(id), address_(address) {
        loop_.opened(id_, address, this);
    }
    ~Connection() {
        if (writing_) end_response(true);  // a handler failed while it was writing
        settle();
        loop_.closed(id_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() { read_request(loop_.limits().header_timeout); }

    bool writing() const { return writing_; }

    // What the client has sent of its next request while it waits.
    ConnectionSlots::Input input() const {
        error_code error;
        if (stream_.socket().available(error) > 0 && !error) return ConnectionSlots::Input::Unread;
        // An incomplete header stays in the buffer until its end arrives.
        return buffer_.size() > 0 ? ConnectionSlots::Input::Partial
                                  : ConnectionSlots::Input::Nothing;
    }

    void close() {
        settle();
        idle_limit_ = {};
        if (watch_) watch_->cancel();
        watch_at_ = Clock::time_point::max();
        error_code ignored;
        stream_.socket().close(ignored);
    }

  private:
    // The whole header must arrive within `timeout`, however slowly it trickles in; without
    // one, the watch keeps the time (after a response, see idle()).
    void read_request(std::optional<std::chrono::milliseconds> timeout) {
        parser_.emplace();
        prepare_parser(*parser_, loop_.limits().max_header_bytes);
        if (timeout) {
            stream_.expires_after(*timeout);
        } else {
            stream_.expires_never();
        }
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](error_code error, std::size_t) {
                                    self->on_request(error);
                                });
    }

    void on_request(const error_code& error) {
        idle_limit_ = {};
        if (reset_by_peer(error)) withdraw();
        std::optional<RequestAnswer> answer = loop_.answer(error, *parser_);
        if (!answer) return close();
        progress_at_ = loop_.answered_at();
        if (unconfirmed_count_ > 0) {
            // A phone's next request carries its acknowledgement of the previous response; sent
            // after that response had arrived, it shows the phone took it.
            look(progress_at_);
            if (!next_request_waiting_) drop_counted();
        }
        next_request_waiting_ = false;
        if (answer->answer.asked != Asked::Nothing) note(answer->answer);
        unread_input_ = answer->unread_input;
        respond(std::move(answer->answer), answer->version, answer->keep_alive, answer->head_only);
    }

    void respond(Answer answer, unsigned version, bool keep_alive, bool head_only) {
        http::response<http::empty_body> head;
        head.version(version);
        head.result(answer.status);
        head.set(http::field::content_type,
                 beast::string_view(answer.content_type.data(), answer.content_type.size()));
        head.set(http::field::cache_control, "no-store");
        head.set("Referrer-Policy", "no-referrer");
        head.set("X-Content-Type-Options", "nosniff");
        head.content_length(answer.image ? answer.image->size : answer.body.size());
        head.keep_alive(keep_alive);

        out_.clear();
        sent_ = 0;
        append_header(out_, head);
        image_.reset();
        if (!head_only && answer.image) {
            image_.emplace(std::move(*answer.image));
            image_offset_ = 0;
        } else if (!head_only) {
            out_.append(answer.body);
        }
        ends_session_ = answer.ends_session;
        keep_alive_ = keep_alive;
        writing_ = true;
        loop_.writing(id_);
        if (image_ && !fill()) return end_response(true);
        write_some();
    }

    // Appends the next piece of the image; false when the file ends early or cannot be read.
    bool fill() {
        const std::uint64_t left = image_->size - image_offset_;
        if (left == 0) return true;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
        const std::size_t start = out_.size();
        out_.resize(start + want);
        std::size_t filled = 0;
        while (filled < want) {
            const ssize_t got = ::pread(image_->fd.get(), out_.data() + start + filled,
                                        want - filled, static_cast<off_t>(image_offset_ + filled));
            if (got < 0 && errno == EINTR) continue;
            // The file shrank or failed under us: the announced length can no longer be kept.
            if (got <= 0) return false;
            filled += static_cast<std::size_t>(got);
        }
        image_offset_ += want;
        return true;
    }

    // The write limit counts from the last progress, not from the start of the response.
    void write_some() {
        if ((counting_ || unconfirmed_count_ > 0) && (!image_ || image_offset_ == image_->size)) {
            // Before the response's last bytes go out: a request already here was sent before
            // the client could have had them.
            next_request_waiting_ = input() != ConnectionSlots::Input::Nothing;
        }
        stream_.expires_after(loop_.limits().write_timeout);
        stream_.async_write_some(
            asio::buffer(out_.data() + sent_, out_.size() - sent_),
            [self = shared_from_this()](error_code error, std::size_t written) {
                self->on_written(error, written);
            });
    }

    void on_written(const error_code& error, std::size_t written) {
        written_ += written;
        if (error) {
            if (reset_by_peer(error)) withdraw();
            return end_response(true);
        }
        // Once the system's buffer is full, it takes more only as the client acknowledges.
        if (phone_) loop_.tally()->progressed(*phone_, Clock::now());
        sent_ += written;
        if (sent_ < out_.size()) return write_some();
        if (image_ && image_offset_ < image_->size) {
            out_.clear();
            sent_ = 0;
            if (!fill()) return end_response(true);
            return write_some();
        }
        end_response(false);
    }

    void end_response(bool failed) {
        writing_ = false;
        if (counting_) {
            // Every byte of the image is written, none of it known to be received. A response
            // that failed on this side never counts.
            if (!failed && image_) await_acknowledgement(*counting_);
            counting_.reset();
        }
        image_.reset();
        // A manifest can be large; do not hold it while the connection idles.
        if (out_.capacity() > 2 * kPiece) {
            out_ = {};
        } else {
            out_.clear();
        }
        loop_.answered(ends_session_);
        if (failed) {
            close();
        } else if (loop_.finishing()) {
            error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            close();
        } else if (!keep_alive_) {
            linger();
        } else {
            loop_.waiting(id_);
            idle(loop_.limits().keep_alive_timeout);
            read_request(std::nullopt);
        }
    }

    void linger() {
        loop_.closing(id_);
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_never();
        idle(kLingerTime);
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(drain_buffer_),
                                [self = shared_from_this()](error_code error, std::size_t) {
                                    if (!error) return self->drain();
                                    if (reset_by_peer(error)) self->withdraw();
                                });
    }

    // A request under "/transfer/": with the token, the phone asked, and an image it lacks may
    // count once sent; with another token, someone holds an old code.
    void note(const Answer& answer) {
        PhoneTally* tally = loop_.tally();
        if (tally == nullptr) return;
        tally->reached(answer.asked == Asked::OldCode);
        if (answer.asked == Asked::OldCode || address_ == 0) return;
        const Clock::time_point now = loop_.answered_at();
        if (!phone_known_) {
            phone_ = tally->phone(address_, now);
            phone_known_ = true;
        }
        if (!phone_) return;
        tally->progressed(*phone_, now);
        if (answer.asked == Asked::Manifest) tally->connected(*phone_);
        if (answer.asked == Asked::Image && !tally->has(*phone_, answer.image_index)) {
            counting_ = answer.image_index;
        }
    }

    // The image ends at the connection's current output position.
    void await_acknowledgement(std::size_t image) {
        if (unconfirmed_count_ == kMaxUnconfirmed) return;
        unconfirmed_[unconfirmed_count_++] = {written_, image, false};
        recheck_wait_ = kFirstRecheck;
    }

    // The response is written: the connection waits for the phone to take it, then `limit`
    // for what comes next (a request, or the close after a lingering answer). The watch keeps
    // that time, so that a phone still taking a large image slowly is not cut off.
    void idle(std::chrono::milliseconds limit) {
        const Clock::time_point now = Clock::now();
        idle_limit_ = limit;
        delivering_at_ = now;
        if (unconfirmed_count_ == 0) return watch(now + limit);
        const std::optional<std::size_t> outstanding = look(now);
        schedule(now, outstanding.value_or(0));
    }

    void on_watch() {
        watch_at_ = Clock::time_point::max();
        const Clock::time_point now = Clock::now();
        const std::optional<std::size_t> outstanding = look(now);
        if (!outstanding) return;  // closed, or the system no longer says: the reads end it
        schedule(now, *outstanding);
    }

    // After a look that found `outstanding` bytes unacknowledged: whether a waiting
    // connection's time is up, and when to look next.
    void schedule(Clock::time_point now, std::size_t outstanding) {
        Clock::time_point next = Clock::time_point::max();
        if (idle_limit_ > std::chrono::milliseconds::zero()) {
            Clock::time_point deadline;
            if (outstanding > 0) {
                delivering_at_ = now;
                // As for a write: a client that takes nothing for this long is given up.
                deadline = progress_at_ + loop_.limits().write_timeout;
            } else {
                deadline = delivering_at_ + idle_limit_;
            }
            if (now >= deadline) return close();
            next = deadline;
        }
        if (outstanding > 0 && (idle_limit_ > std::chrono::milliseconds::zero() || writing_)) {
            next = std::min(next, now + recheck_wait_);
            recheck_wait_ = std::min(recheck_wait_ * 2, kLastRecheck);
        }
        if (next != Clock::time_point::max()) watch(next);
    }

    // Looks at the connection at `at`, unless a look is due sooner.
    void watch(Clock::time_point at) {
        if (at >= watch_at_) return;
        if (!watch_) watch_.emplace(stream_.get_executor());
        watch_at_ = at;
        watch_->expires_at(at);
        // The wait does not keep the connection alive: its end releases everything.
        watch_->async_wait([weak = weak_from_this()](error_code error) {
            if (error) return;  // a sooner look replaced it, or the connection closes
            if (const std::shared_ptr<Connection> self = weak.lock()) self->on_watch();
        });
    }

    // What the client's system has acknowledged: the images whose last byte it has count, and
    // newly acknowledged bytes are the phone's progress. The bytes still unacknowledged, or
    // nothing when the system no longer says.
    std::optional<std::size_t> look(Clock::time_point now) {
        if (!stream_.socket().is_open()) return std::nullopt;
        const std::optional<std::size_t> outstanding =
            unacknowledged_bytes(stream_.socket().native_handle());
        if (!outstanding) return std::nullopt;
        const std::uint64_t acknowledged =
            written_ - std::min<std::uint64_t>(*outstanding, written_);
        const bool progressed = acknowledged > acknowledged_;
        if (progressed) {
            acknowledged_ = acknowledged;
            progress_at_ = now;
        }
        if (!phone_) return outstanding;
        PhoneTally& tally = *loop_.tally();
        if (progressed) tally.progressed(*phone_, now);
        for (std::size_t i = 0; i < unconfirmed_count_; ++i) {
            Unconfirmed& image = unconfirmed_[i];
            if (image.end > acknowledged_) break;
            if (!image.counted) tally.received(*phone_, image.image);
            image.counted = true;
        }
        return outstanding;
    }

    // The phone asked for more after these images: they stay counted for good.
    void drop_counted() {
        std::size_t counted = 0;
        while (counted < unconfirmed_count_ && unconfirmed_[counted].counted)
            ++counted;
        std::copy(unconfirmed_.begin() + counted, unconfirmed_.begin() + unconfirmed_count_,
                  unconfirmed_.begin());
        unconfirmed_count_ -= counted;
    }

    // The client reset the connection before it asked for anything after these images: its
    // system acknowledged them, but the phone did not take them.
    void withdraw() {
        for (std::size_t i = 0; i < unconfirmed_count_; ++i) {
            if (unconfirmed_[i].counted) loop_.tally()->withdrawn(*phone_, unconfirmed_[i].image);
        }
        unconfirmed_count_ = 0;
    }

    // The connection ends: what is acknowledged by now counts, the rest never will.
    void settle() {
        if (unconfirmed_count_ > 0 && !unconfirmed_[unconfirmed_count_ - 1].counted) {
            look(Clock::now());
        }
        unconfirmed_count_ = 0;
    }

    static bool reset_by_peer(const error_code& error) {
        return error == asio::error::connection_reset || error == asio::error::broken_pipe;
    }

    // An image written to this connection for a phone that did not have it.
    struct Unconfirmed {
        std::uint64_t end;  // output position just after the image's last byte
        std::size_t image;
        bool counted;  // its last byte is acknowledged
    };

    beast::tcp_stream stream_;
    ServeLoop& loop_;
    const ConnectionId id_;
    const std::uint32_t address_;
    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    std::string out_;  // the bytes being written: the header, a small body or a piece of image
    std::size_t sent_ = 0;
    std::optional<OpenImage> image_;
    std::uint64_t image_offset_ = 0;  // how much of the image is in `out_` or sent
    std::array<char, 4096> drain_buffer_{};
    bool unread_input_ = false;  // a body or the rest of a refused header
    bool ends_session_ = false;
    bool keep_alive_ = false;
    bool writing_ = false;
    // What the client has taken. Output positions count the bytes written since it opened.
    std::uint64_t written_ = 0;
    std::uint64_t acknowledged_ = 0;   // as of the latest look
    Clock::time_point progress_at_{};  // the latest request, or look that found more acknowledged
    // Between responses: the response's end, or the latest look that found it still on its way.
    Clock::time_point delivering_at_{};
    // Between responses: how long to wait once the client has everything; zero otherwise.
    std::chrono::milliseconds idle_limit_{};
    std::optional<asio::steady_timer> watch_;
    Clock::time_point watch_at_ = Clock::time_point::max();  // the look due; max when none
    std::chrono::milliseconds recheck_wait_ = kFirstRecheck;
    // Counting, only with an activity log.
    bool phone_known_ = false;
    std::optional<std::size_t> phone_;
    std::optional<std::size_t> counting_;  // the image being written, new to this phone
    // Some of the next request had arrived before the last response's end was written
    // (pipelined): it says nothing of whether the phone took that response.
    bool next_request_waiting_ = false;
    // Images acknowledged or awaited since the phone last asked for more, in order.
    std::array<Unconfirmed, kMaxUnconfirmed> unconfirmed_{};
    std::size_t unconfirmed_count_ = 0;
};

void ServeLoop::accept() {
    if (closing_ || accepting_ || listener_failed_ || !slots_.can_take_more()) return;
    accepting_ = true;
    server_.acceptor.async_accept(
        [this](error_code error, tcp::socket socket) { on_accept(error, std::move(socket)); });
}

void ServeLoop::take_up(tcp::socket socket) {
    const std::uint32_t address = peer_address(socket);
    const ConnectionSlots::Admission admission = slots_.admit(address, [this](ConnectionId id) {
        const auto found = open_.find(id);
        return found == open_.end() ? ConnectionSlots::Input::Nothing : found->second->input();
    });
    if (!admission.admitted) return;  // every slot is being answered: the socket closes here
    if (admission.give_up) {
        slots_.remove(*admission.give_up);
        const auto found = open_.find(*admission.give_up);
        if (found != open_.end()) found->second->close();
    }
    std::make_shared<Connection>(std::move(socket), address, next_id_++, *this)->start();
}

void ServeLoop::on_accept(const error_code& error, tcp::socket socket) {
    accepting_ = false;
    if (closing_) return;
    if (!error) {
        take_up(std::move(socket));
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

template <class Done>
void ServeLoop::run_until(Clock::time_point until, Done done) {
    while (!done() && Clock::now() < until) {
        try {
            server_.io.run_one_until(until);
        } catch (...) {
            // The failing handler's connection is released with it; the others go on.
        }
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
        const std::size_t answered_before = answered_;
        run_until(Clock::now() + kReceiveWait,
                  [&] { return answered_ != answered_before || finished_ || listener_failed_; });
    }
}

void ServeLoop::finish() {
    const auto work = asio::make_work_guard(server_.io);
    finishing_ = true;
    stop_listening();
    std::vector<Connection*> idle;
    for (const auto& [id, connection] : open_) {
        if (!connection->writing()) idle.push_back(connection);
    }
    for (Connection* connection : idle)
        connection->close();
    run_until(Clock::now() + limits().finish_grace, [&] { return writing_ == 0; });
    close_all();
}

void ServeLoop::stop_listening() {
    // Once only: connections torn down with the io_context must not reach a closed listener.
    if (closing_) return;
    closing_ = true;
    error_code ignored;
    server_.acceptor.close(ignored);
    retry_timer_.reset();
}

void ServeLoop::close_all() {
    stop_listening();
    for (const auto& [id, connection] : open_)
        connection->close();
}

}  // namespace

void serve(Server server, Package package, std::string token, std::string base_url,
           std::shared_ptr<const std::atomic<bool>> stop, std::chrono::milliseconds lifetime,
           std::shared_ptr<ActivityLog> activity) {
    serve_until(std::move(server), std::move(package), std::move(token), std::move(base_url),
                std::move(stop), Clock::now() + lifetime, std::move(activity));
}

void serve_until(Server server, Package package, std::string token, std::string base_url,
                 std::shared_ptr<const std::atomic<bool>> stop, Clock::time_point deadline,
                 std::shared_ptr<ActivityLog> activity) {
    std::unique_ptr<Server::Impl> impl = release(server);
    ServeLoop loop(*impl, Routes(std::move(package), token, pairing_link(base_url)), deadline,
                   activity);
    try {
        loop.run(*stop);
        loop.finish();
    } catch (...) {
        // Only bookkeeping outside any request can get here; the session ends either way.
    }
    loop.close_all();
    // Destroying the io_context destroys the pending handlers and with them every connection,
    // which deregister from the loop: the loop must still exist then.
    impl.reset();
    if (activity) activity->end();
}

}  // namespace zorv::transfer
