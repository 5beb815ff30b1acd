// Serves a prepared gallery from a transfer session on 127.0.0.1 for load tests:
//   serve_gallery <gallery-dir> [lifetime-seconds]
// Prints the session base URL on one line, then serves until SIGINT/SIGTERM or the lifetime
// ends, counting what the clients take as the app does. The URL holds the session token: this
// tool exists for throwaway loopback sessions.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "transfer/start_session.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: serve_gallery <gallery-dir> [lifetime-seconds]\n";
        return 2;
    }
    const long lifetime = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 600;

    // Blocked before the server thread exists, so only sigtimedwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    zorv::transfer::TransferState state;
    zorv::transfer::StartOptions options{
        [] {
            return zorv::Result<std::array<std::uint8_t, 4>>({127, 0, 0, 1});
        },
        std::chrono::seconds(lifetime), std::make_shared<zorv::transfer::ActivityLog>()};
    const auto started = zorv::transfer::start_session(argv[1], state, options);
    if (!started) {
        std::cerr << started.error() << '\n';
        return 1;
    }
    std::cout << started->base_url << std::endl;

    const timespec wait{lifetime, 0};
    sigtimedwait(&signals, nullptr, &wait);
    return 0;  // destroying the state stops and joins the server
}
