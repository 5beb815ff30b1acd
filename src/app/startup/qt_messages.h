// Qt's messages while the program runs. Where Qt gives up (no display, no window system), it
// would print its own message twice and abort with a core dump; the program ends instead with
// one line of its own and status 1.
#pragma once

namespace zorv::app {

// How the program's other fatal failures begin on standard error.
inline constexpr const char* kFatalPrefix = "error running ZORV Helper: ";

// Takes Qt's messages for as long as it lives; one at a time (Qt has one handler per process).
class QtMessages {
  public:
    QtMessages();
    ~QtMessages();
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;

    // Around the QApplication's construction. Meanwhile Qt's messages are held back: if the
    // window system fails to start, the process ends with no_desktop_session_message alone;
    // once it has started, what was held is written as usual.
    void window_system_starting();
    void window_system_started();
};

}  // namespace zorv::app
