// The program: the application with its identity, one transfer state, the window, the event
// loop. Split so a test can build the real window without entering the loop.
#pragma once

class QApplication;

namespace zorv::app {

// Before the QApplication: what the engine must know from the start.
void prepare_process();

// Name, version, identifier and icon of the running application.
void apply_identity(QApplication& application);

// Builds and runs the application; returns the exit status. A failure to build or run it
// writes "error running ZORV Helper: " and its description to standard error; with no desktop
// session to open the window in, the one line of no_desktop_session_message, and status 1.
int run(int argc, char** argv);

}  // namespace zorv::app
