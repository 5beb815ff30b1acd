// Many phones at once against one session, every body checked against its file:
//   load_bench [--seconds N] [--clients N] [--images N] [--overload-clients N]
//              [--overload-seconds N] [--trickle-clients N] [--no-trickle]
// Starts a session on 127.0.0.1 (through the StartOptions seam, its server thread in this
// process) over a gallery of generated previews (100-300 KB) in a temporary folder; the clients
// run in a forked process, so the RSS reported is the server's alone. The phases:
//   keep-alive: --clients keep-alive clients (default 64, the connection cap) fetch the manifest
//     and then every image, again and again, for --seconds (default 60);
//   overload:   --overload-clients (default 200) do the same for --overload-seconds (default 20):
//     the excess waits in the backlog or is closed, and comes back on a new connection;
//   trickle:    one client sends one header byte per second while --trickle-clients (default 16)
//     fetch; it must be cut by the header timeout (10 s) while the others go on.
// Clients connect from 127.0.1.x, eight to an address (one address may hold only 16 slots).
// Each body is hashed and compared with its file's hash; a wrong body's bytes are counted
// against the file. Latency is from sending the request to the body's last byte.
// Exit status 1 when any body was wrong, any request failed in a way a phone could not recover
// from (a wrong status, a cut body, no answer in 30 s; in the keep-alive run also a close before
// the answer), or the trickling client was not cut within 15 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/uuid.h"
#include "loopback_connect.h"
#include "support/socket_flags.h"
#include "transfer/package.h"
#include "transfer/start_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAnswerLimit = 30s;

struct Options {
    long seconds = 60;
    std::size_t clients = 64;
    std::size_t images = 200;
    std::size_t overload_clients = 200;
    long overload_seconds = 20;
    std::size_t trickle_clients = 16;
    bool trickle = true;
};

struct Resource {
    std::string target;
    fs::path file;
    std::size_t size = 0;
    std::size_t hash = 0;
    std::string bytes;  // read by the clients' process before it starts, to count wrong bytes
};

std::size_t hash_of(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes);
}

// Previews of 100-300 KB of noise behind a JPEG start marker: the server does not look inside.
std::vector<Resource> write_gallery(const fs::path& dir, std::size_t count) {
    fs::create_directories(dir / "images");
    std::mt19937_64 random(7);
    std::vector<Resource> images;
    std::string manifest = R"({"version":1,"images":[)";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = zorv::to_hyphenated(*zorv::new_uuid_v4());
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
        const std::size_t size = 100 * 1024 + random() % (200 * 1024);
        std::string bytes = "\xFF\xD8\xFF\xE0";
        while (bytes.size() < size) {
            const std::uint64_t value = random();
            bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        bytes.resize(size);
        std::ofstream(dir / "images" / name, std::ios::binary) << bytes;
        if (i > 0) manifest += ',';
        manifest += R"({"id":")" + id + R"(","filename":")" + name + R"("})";
        images.push_back(
            {"images/" + id + ".jpg", dir / "images" / name, size, hash_of(bytes), {}});
    }
    std::ofstream(dir / "manifest.json") << manifest + "]}";
    return images;
}

std::size_t rss_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::strtoul(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return 0;
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Bytes into `out`; 0 on close or reset, -1 when nothing came before `until`.
ssize_t receive(int fd, char* out, std::size_t size, Clock::time_point until) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000))) <= 0) continue;
        const ssize_t got = ::recv(fd, out, size, 0);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? 0 : got;
    }
}

struct Tally {
    std::size_t ok = 0;
    std::size_t bytes = 0;
    std::size_t refused = 0;            // connect failed
    std::size_t closed_unanswered = 0;  // closed before any byte of the response
    std::size_t bad_status = 0;
    std::size_t cut_bodies = 0;
    std::size_t timeouts = 0;
    std::size_t wrong_bodies = 0;
    std::size_t wrong_bytes = 0;
    std::size_t connections = 0;
    std::vector<double> latencies_ms;  // of the correct answers
    // Of the first correct answer on each connection: the wait in the listen backlog shows here.
    std::vector<double> first_latencies_ms;

    void add(const Tally& other) {
        ok += other.ok;
        bytes += other.bytes;
        refused += other.refused;
        closed_unanswered += other.closed_unanswered;
        bad_status += other.bad_status;
        cut_bodies += other.cut_bodies;
        timeouts += other.timeouts;
        wrong_bodies += other.wrong_bodies;
        wrong_bytes += other.wrong_bytes;
        connections += other.connections;
        latencies_ms.insert(latencies_ms.end(), other.latencies_ms.begin(),
                            other.latencies_ms.end());
        first_latencies_ms.insert(first_latencies_ms.end(), other.first_latencies_ms.begin(),
                                  other.first_latencies_ms.end());
    }
    std::size_t failures(bool closes_allowed) const {
        return bad_status + cut_bodies + timeouts + wrong_bodies +
               (closes_allowed ? 0 : closed_unanswered);
    }
};

// Bytes of `body` that differ from the file, the length difference included.
std::size_t count_wrong_bytes(const Resource& resource, std::string_view body) {
    const std::string& file = resource.bytes;
    std::size_t wrong = std::max(body.size(), file.size()) - std::min(body.size(), file.size());
    for (std::size_t i = 0; i < std::min(body.size(), file.size()); ++i)
        wrong += body[i] != file[i];
    return wrong;
}

enum class Got { Ok, Failed, Reconnect };

// One GET on an open keep-alive connection, read and checked; `keep` says whether the
// connection may be used again.
Got fetch(int fd, const std::string& base, const Resource& resource, std::string& buffer,
          Tally& tally, bool& keep) {
    keep = false;
    const std::string request =
        "GET " + base + resource.target + " HTTP/1.1\r\nHost: phone\r\n\r\n";
    const auto start = Clock::now();
    if (::send(fd, request.data(), request.size(), zorv::test::kSendFlags) !=
        static_cast<ssize_t>(request.size())) {
        ++tally.closed_unanswered;
        return Got::Reconnect;
    }
    const auto until = start + kAnswerLimit;
    buffer.clear();
    char chunk[65536];
    std::size_t head_end = std::string::npos, length = 0;
    for (;;) {
        if (head_end != std::string::npos && buffer.size() >= head_end + length) break;
        const ssize_t got = receive(fd, chunk, sizeof chunk, until);
        if (got < 0) {
            ++tally.timeouts;
            return Got::Failed;
        }
        if (got == 0) {
            if (buffer.empty()) {
                ++tally.closed_unanswered;
                return Got::Reconnect;
            }
            ++tally.cut_bodies;
            return Got::Failed;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        if (head_end == std::string::npos) {
            const auto end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            head_end = end + 4;
            std::string head = buffer.substr(0, head_end);
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const auto field = head.find("\r\ncontent-length:");
            if (!head.starts_with("http/1.1 200 ") || field == std::string::npos) {
                ++tally.bad_status;
                return Got::Failed;
            }
            length = std::stoull(head.substr(field + 17));
            keep = head.find("\r\nconnection: close") == std::string::npos;
        }
    }
    const auto took = Clock::now() - start;
    const std::string_view body = std::string_view(buffer).substr(head_end, length);
    const bool right = body.size() == resource.size && hash_of(body) == resource.hash;
    if (!right || buffer.size() != head_end + length) {
        ++tally.wrong_bodies;
        tally.wrong_bytes +=
            count_wrong_bytes(resource, body) + (buffer.size() - head_end - length);
        return Got::Failed;
    }
    ++tally.ok;
    tally.bytes += length;
    tally.latencies_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    return Got::Ok;
}

// One phone: the manifest, then every image from its own starting point, until `end`.
Tally run_client(std::size_t index, std::uint16_t port, const std::string& base,
                 const std::vector<Resource>& resources, Clock::time_point end) {
    const std::string source = "127.0.1." + std::to_string(1 + index / 8);
    Tally tally;
    std::string buffer;
    std::size_t next = 0;
    const std::size_t images = resources.size() - 1;
    int fd = -1;
    bool first = false;
    while (Clock::now() < end) {
        if (fd < 0) {
            fd = zorv::bench::connect_from(source, port);
            if (fd < 0) {
                ++tally.refused;
                std::this_thread::sleep_for(50ms);
                continue;
            }
            ++tally.connections;
            first = true;
        }
        // resources[0] is the manifest; each pass starts there.
        const std::size_t pick = next % (images + 1) == 0 ? 0 : 1 + (index + next) % images;
        ++next;
        bool keep = false;
        const Got got = fetch(fd, base, resources[pick], buffer, tally, keep);
        if (got == Got::Ok && first) {
            tally.first_latencies_ms.push_back(tally.latencies_ms.back());
            first = false;
        }
        if (got != Got::Ok || !keep) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    return tally;
}

Tally run_clients(std::size_t count, std::uint16_t port, const std::string& base,
                  const std::vector<Resource>& resources, Clock::time_point end) {
    std::vector<Tally> tallies(count);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] { tallies[i] = run_client(i, port, base, resources, end); });
    }
    Tally total;
    for (std::size_t i = 0; i < count; ++i) {
        threads[i].join();
        total.add(tallies[i]);
    }
    return total;
}

double percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

void report(const char* phase, std::size_t clients, double seconds, Tally& tally) {
    const std::size_t all = tally.ok + tally.failures(true) + tally.closed_unanswered;
    const double p50 = percentile(tally.latencies_ms, 0.5);
    const double p99 = percentile(tally.latencies_ms, 0.99);
    const double worst = percentile(tally.latencies_ms, 1.0);
    const double first_p50 = percentile(tally.first_latencies_ms, 0.5);
    const double first_worst = percentile(tally.first_latencies_ms, 1.0);
    std::printf(
        "%-10s %3zu clients %5.1f s: %zu requests, %zu correct (%.0f req/s, %.0f MB/s), latency "
        "p50 %.1f ms p99 %.1f ms max %.1f ms; %zu connections (first answer p50 %.1f ms max %.1f "
        "ms), refused connects %zu, closed unanswered %zu; wrong bodies %zu (%zu wrong bytes), "
        "bad status %zu, cut bodies %zu, timeouts %zu\n",
        phase, clients, seconds, all, tally.ok, static_cast<double>(tally.ok) / seconds,
        static_cast<double>(tally.bytes) / seconds / 1e6, p50, p99, worst, tally.connections,
        first_p50, first_worst, tally.refused, tally.closed_unanswered, tally.wrong_bodies,
        tally.wrong_bytes, tally.bad_status, tally.cut_bodies, tally.timeouts);
    std::fflush(stdout);
}

// Sends one header byte a second from its own address until the server lets go; how long the
// connection lived, or nothing when it was still open after `limit`.
std::optional<Clock::duration> trickle(std::uint16_t port, Clock::duration limit) {
    const int fd = zorv::bench::connect_from("127.0.2.1", port);
    if (fd < 0) return std::nullopt;
    const auto start = Clock::now();
    const std::string header = "GET / HTTP/1.1\r\nHost: phone\r\nX-Slow: " + std::string(64, 'a');
    for (std::size_t i = 0; Clock::now() - start < limit; ++i) {
        if (::send(fd, header.data() + i % header.size(), 1, zorv::test::kSendFlags) != 1) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) {
            char sink[256];
            if (::recv(fd, sink, sizeof sink, 0) <= 0) break;  // closed or reset
        }
    }
    const auto lived = Clock::now() - start;
    ::close(fd);
    if (lived >= limit) return std::nullopt;
    return lived;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-trickle") {
            options.trickle = false;
            continue;
        }
        if (i + 1 >= argc) return false;
        const long value = std::strtol(argv[++i], nullptr, 10);
        if (value < 0) return false;
        const auto count = static_cast<std::size_t>(value);
        if (arg == "--seconds")
            options.seconds = value;
        else if (arg == "--clients")
            options.clients = count;
        else if (arg == "--images")
            options.images = std::max<std::size_t>(count, 1);
        else if (arg == "--overload-clients")
            options.overload_clients = count;
        else if (arg == "--overload-seconds")
            options.overload_seconds = value;
        else if (arg == "--trickle-clients")
            options.trickle_clients = count;
        else
            return false;
    }
    return true;
}

}  // namespace

// The clients' side: every phase against the session at `port`; 0 when all went right.
int run_phases(const Options& options, std::uint16_t port, const std::string& base,
               const std::vector<Resource>& resources) {
    int status = 0;
    if (options.seconds > 0 && options.clients > 0) {
        const auto begin = Clock::now();
        Tally tally = run_clients(options.clients, port, base, resources,
                                  begin + std::chrono::seconds(options.seconds));
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        report("keep-alive", options.clients, took, tally);
        if (tally.failures(false) > 0 || tally.ok == 0) status = 1;
    }
    if (options.overload_seconds > 0 && options.overload_clients > 0) {
        const auto begin = Clock::now();
        Tally tally = run_clients(options.overload_clients, port, base, resources,
                                  begin + std::chrono::seconds(options.overload_seconds));
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        report("overload", options.overload_clients, took, tally);
        if (tally.failures(true) > 0 || tally.ok == 0) status = 1;
    }
    if (options.trickle) {
        std::atomic<bool> cut_done = false;
        std::optional<Clock::duration> lived;
        const auto begin = Clock::now();
        std::thread trickler([&] {
            lived = trickle(port, 15s);
            cut_done = true;
        });
        // The others fetch in rounds of a second while it trickles, until it is let go.
        std::this_thread::sleep_for(200ms);
        Tally tally;
        while (!cut_done.load() && Clock::now() - begin < 16s) {
            Tally round =
                run_clients(options.trickle_clients, port, base, resources, Clock::now() + 1s);
            tally.add(round);
        }
        trickler.join();
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        report("trickle", options.trickle_clients, took, tally);
        if (lived) {
            std::printf(
                "trickle    the client sending a header byte a second was cut after %.1f s\n",
                std::chrono::duration<double>(*lived).count());
        } else {
            std::printf(
                "trickle    the client sending a header byte a second was NOT cut within "
                "15 s\n");
        }
        if (!lived || tally.failures(false) > 0 || tally.ok == 0) status = 1;
    }
    return status;
}

// What the session counted: every client address fetches every image, so each phone should
// show them all.
void print_activity(const zorv::transfer::TransferActivity& activity) {
    std::size_t fewest = activity.image_count, connected = 0;
    for (const auto& phone : activity.phones) {
        fewest = std::min(fewest, phone.images_received);
        if (phone.connected) ++connected;
    }
    std::printf("activity: %zu phones (%zu connected), the least counted %zu of %zu images\n",
                activity.phones.size(), connected, activity.phones.empty() ? 0 : fewest,
                activity.image_count);
}

// The server's side, in the parent: starts the session, hands its address to the clients'
// process through `to_clients` and waits for it, measuring only the server's memory.
int serve_for_clients(const fs::path& dir, int to_clients, pid_t clients) {
    zorv::transfer::TransferState state;
    const auto activity = std::make_shared<zorv::transfer::ActivityLog>();  // as the app counts
    const zorv::transfer::StartOptions start{
        [] {
            return zorv::Result<std::array<std::uint8_t, 4>>({127, 0, 0, 1});
        },
        3600s, activity};
    const auto started = zorv::transfer::start_session(dir, state, start);
    if (!started) {
        std::cerr << started.error() << '\n';
        ::close(to_clients);  // the clients see no address and give up
        ::waitpid(clients, nullptr, 0);
        return 1;
    }
    const std::size_t rss_start = rss_kib("VmRSS:");
    const std::string line = started->base_url + "\n";
    const bool sent =
        ::write(to_clients, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(to_clients);
    int wait_status = 0;
    ::waitpid(clients, &wait_status, 0);
    std::printf(
        "server rss: %zu KiB with the session started, %zu KiB at the end, peak %zu KiB; "
        "load average %s\n",
        rss_start, rss_kib("VmRSS:"), rss_kib("VmHWM:"), load_average().c_str());
    print_activity(activity->snapshot());
    return sent && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
}

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: load_bench [--seconds N] [--clients N] [--images N] "
                     "[--overload-clients N] [--overload-seconds N] [--trickle-clients N] "
                     "[--no-trickle]\n";
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("load_bench." + std::to_string(::getpid()));
    std::vector<Resource> images = write_gallery(dir, options.images);
    // The manifest as the session will serve it, kept beside the gallery to check its answers.
    auto package = zorv::transfer::load_package(dir);
    if (!package) {
        std::cerr << package.error() << '\n';
        fs::remove_all(dir);
        return 1;
    }
    const fs::path served_manifest = dir.string() + ".manifest";
    std::ofstream(served_manifest, std::ios::binary) << package->manifest_json;
    std::vector<Resource> resources{{"manifest.json",
                                     served_manifest,
                                     package->manifest_json.size(),
                                     hash_of(package->manifest_json),
                                     {}}};
    std::size_t total = resources[0].size;
    for (auto& image : images) {
        total += image.size;
        resources.push_back(std::move(image));
    }
    std::printf("gallery: %zu images, %zu bytes in all; load average %s\n", options.images, total,
                load_average().c_str());
    std::fflush(stdout);

    // The clients run in a process of their own, so the server's memory is its own.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    const pid_t clients = ::fork();
    if (clients < 0) return 1;
    if (clients == 0) {
        ::close(pipe_fds[1]);
        std::string url;
        char chunk[256];
        for (ssize_t got; (got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
            url.append(chunk, static_cast<std::size_t>(got));
        if (url.empty() || url.back() != '\n') return 1;
        url.pop_back();
        const std::string base = url.substr(url.find("/transfer/"));
        const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        for (Resource& resource : resources) {
            std::ifstream in(resource.file, std::ios::binary);
            resource.bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const int status = run_phases(options, port, base, resources);
        std::fflush(stdout);
        std::_Exit(status);  // the parent cleans up
    }
    ::close(pipe_fds[0]);
    const int status = serve_for_clients(dir, pipe_fds[1], clients);
    fs::remove_all(dir);
    fs::remove(served_manifest);
    std::printf("%s\n", status == 0 ? "PASS" : "FAIL");
    return status;
}
