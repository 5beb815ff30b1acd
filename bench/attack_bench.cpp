// The phone's worst latency while strangers on the network try to keep it from its gallery:
//   attack_bench [seconds-per-attack] [--same-address]
// Starts a session on 127.0.0.1 (through the StartOptions seam) over a one-image gallery in a
// temporary folder. For each attack, the attackers connect from 127.0.0.3 (or from 127.0.0.1,
// the phone's own address, with --same-address) and reopen every connection the server closes;
// meanwhile the "phone" fetches the manifest and the image on a fresh connection from
// 127.0.0.2 (or 127.0.0.1) every 100 ms. Prints the phone's worst and median latency per attack.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_connect.h"
#include "support/socket_flags.h"
#include "transfer/start_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kConnectTimeoutS = 2;  // a connect into a full backlog must not hang the bench

void send_text(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), zorv::test::kSendFlags | MSG_DONTWAIT);
}

enum class Outcome { Answered, Refused, ClosedBeforeAnswer, TimedOut };

// One GET on a fresh connection, read to the end of its Content-Length; the time it took, or
// `limit` when it did not complete within it.
Clock::duration phone_get(const std::string& source, std::uint16_t port, const std::string& target,
                          Clock::duration limit, Outcome& outcome) {
    const auto start = Clock::now();
    outcome = Outcome::Refused;
    const int fd = zorv::bench::connect_from(source, port, kConnectTimeoutS);
    if (fd < 0) return limit;
    outcome = Outcome::TimedOut;
    send_text(fd, "GET " + target + " HTTP/1.1\r\nHost: phone\r\n\r\n");
    std::string received;
    char chunk[65536];
    std::size_t wanted = std::string::npos;
    while (Clock::now() - start < limit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            outcome = Outcome::ClosedBeforeAnswer;
            break;
        }
        received.append(chunk, static_cast<std::size_t>(got));
        const auto end = received.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
            const auto length = received.find("Content-Length: ");
            if (length == std::string::npos) break;
            wanted = end + 4 + std::stoull(received.substr(length + 16));
        }
        if (received.size() >= wanted) {
            ::close(fd);
            outcome = Outcome::Answered;
            return received.starts_with("HTTP/1.1 200") ? Clock::now() - start : limit;
        }
    }
    ::close(fd);
    return limit;
}

struct Attacker {
    int fd = -1;
    Clock::time_point next_send;
};

// What one attacking connection sends: once when it opens, and then every `interval`.
struct Attack {
    const char* name;
    std::size_t connections;
    std::string on_open;
    std::string repeated;
    Clock::duration interval;
};

void run_attack(const Attack& attack, const std::string& source, std::uint16_t port,
                const std::atomic<bool>& done) {
    std::vector<Attacker> attackers(attack.connections);
    auto reopen = [&](Attacker& a) {
        if (a.fd >= 0) ::close(a.fd);
        a.fd = zorv::bench::connect_from(source, port, kConnectTimeoutS);
        if (a.fd >= 0 && !attack.on_open.empty()) send_text(a.fd, attack.on_open);
        a.next_send = Clock::now() + attack.interval;
    };
    for (auto& a : attackers)
        reopen(a);
    std::vector<pollfd> polled(attackers.size());
    char sink[4096];
    while (!done.load()) {
        for (std::size_t i = 0; i < attackers.size(); ++i)
            polled[i] = {attackers[i].fd, POLLIN, 0};
        ::poll(polled.data(), polled.size(), 20);
        const auto now = Clock::now();
        for (std::size_t i = 0; i < attackers.size(); ++i) {
            Attacker& a = attackers[i];
            if (a.fd < 0) {
                reopen(a);
                continue;
            }
            if (polled[i].revents != 0) {
                const ssize_t got = ::recv(a.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN)) {
                    reopen(a);  // the server let go: take the slot again at once
                    continue;
                }
            }
            if (!attack.repeated.empty() && now >= a.next_send) {
                send_text(a.fd, attack.repeated);
                a.next_send = now + attack.interval;
            }
        }
    }
    for (auto& a : attackers)
        if (a.fd >= 0) ::close(a.fd);
}

fs::path write_gallery() {
    const fs::path dir = fs::temp_directory_path() / ("attack_bench." + std::to_string(::getpid()));
    fs::create_directories(dir / "images");
    std::ofstream(dir / "images" / "a.jpg") << std::string(200 * 1024, 'x');
    std::ofstream(dir / "manifest.json")
        << R"({"images":[{"id":"9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a04","filename":"a.jpg"}]})";
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 25;
    const bool same_address = argc > 2 && std::string(argv[2]) == "--same-address";
    const std::string attacker_source = same_address ? "127.0.0.1" : "127.0.0.3";
    const std::string phone_source = same_address ? "127.0.0.1" : "127.0.0.2";

    const fs::path gallery = write_gallery();
    zorv::transfer::TransferState state;
    zorv::transfer::StartOptions options{
        [] {
            return zorv::Result<std::array<std::uint8_t, 4>>({127, 0, 0, 1});
        },
        3600s, std::make_shared<zorv::transfer::ActivityLog>()};  // counting, as the app does
    const auto started = zorv::transfer::start_session(gallery, state, options);
    if (!started) {
        std::cerr << started.error() << '\n';
        return 1;
    }
    const std::string base = started->base_url.substr(started->base_url.find("/transfer/"));
    const auto port = static_cast<std::uint16_t>(
        std::stoi(started->base_url.substr(started->base_url.rfind(':') + 1)));
    const std::string header_start = "GET / HTTP/1.1\r\nHost: x\r\n";

    const Attack attacks[] = {
        {"none", 0, "", "", 1s},
        {"64 x GET / every 10 s", 64, header_start + "\r\n", header_start + "\r\n", 10s},
        {"64 silent", 64, "", "", 1s},
        {"200 silent", 200, "", "", 1s},
        {"64 slowloris (a header line every 1 s)", 64, header_start, "X-a: b\r\n", 1s},
    };
    std::printf("attackers from %s, phone from %s, %ld s per attack, a request given up at 30 s\n",
                attacker_source.c_str(), phone_source.c_str(), seconds);
    for (const Attack& attack : attacks) {
        std::atomic<bool> done = false;
        std::thread attackers([&] { run_attack(attack, attacker_source, port, done); });
        std::this_thread::sleep_for(500ms);  // the attack is in place before the phone comes
        std::vector<double> latencies;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        std::size_t refused = 0, closed = 0, timed_out = 0;
        for (int i = 0; Clock::now() < end; ++i) {
            const std::string target =
                base +
                (i % 2 == 0 ? "manifest.json" : "images/9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a04.jpg");
            Outcome outcome{};
            const auto took = phone_get(phone_source, port, target, 30s, outcome);
            refused += outcome == Outcome::Refused;
            closed += outcome == Outcome::ClosedBeforeAnswer;
            timed_out += outcome == Outcome::TimedOut;
            latencies.push_back(std::chrono::duration<double, std::milli>(took).count());
            std::this_thread::sleep_for(100ms);
        }
        done = true;
        attackers.join();
        std::sort(latencies.begin(), latencies.end());
        std::printf(
            "%-40s phone requests %4zu  worst %8.1f ms  median %6.1f ms  failed: %zu not "
            "connected, %zu closed unanswered, %zu over 30 s\n",
            attack.name, latencies.size(), latencies.back(), latencies[latencies.size() / 2],
            refused, closed, timed_out);
        std::fflush(stdout);
    }
    fs::remove_all(gallery);
    return 0;
}
