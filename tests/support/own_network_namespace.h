// Runs a piece of a test in a network namespace of its own (needs root): a thread that leaves
// the process's namespace for a new, empty one (loopback only, down). Commands the piece runs
// (`ip link add ...`) act on that namespace, and so does every socket it opens; the namespace
// ends with the thread, so nothing outlives the test, whatever happens in it.
#pragma once

#include <functional>
#include <string>

namespace zorv::test {

// Runs `piece` there and returns "" once it has ended; or why no namespace could be made.
std::string in_own_network_namespace(const std::function<void()>& piece);

// Asks `condition` every 20 ms until it holds (true) or 10 s have passed (false): the kernel
// applies a link change in its own time.
bool eventually(const std::function<bool()>& condition);

// Runs a shell command in the calling thread's namespace; true when it exits with 0.
bool shell(const std::string& command);

}  // namespace zorv::test
