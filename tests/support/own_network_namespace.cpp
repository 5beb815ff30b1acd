#include "support/own_network_namespace.h"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zorv::test {

std::string in_own_network_namespace(const std::function<void()>& piece) {
    std::string refused;
    std::thread runner([&] {
        // The namespace belongs to this thread alone; the test's other threads stay outside.
        if (::unshare(CLONE_NEWNET) != 0) {
            refused = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        piece();
    });
    runner.join();
    return refused;
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

}  // namespace zorv::test
