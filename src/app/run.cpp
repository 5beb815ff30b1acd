#include "app/run.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/identity.h"
#include "app/one_instance/instance_claim.h"
#include "app/one_instance/instance_server.h"
#include "app/startup/help_and_version.h"
#include "app/startup/open_arguments.h"
#include "app/startup/qt_messages.h"
#include "app/startup/quit_signals.h"
#include "app/startup/remote_debugging.h"
#include "app/startup/render_path.h"
#include "app/startup/user_data_folder.h"
#include "app/window/activation_token.h"
#include "app/window/asset_scheme.h"
#include "app/window/desktop_app.h"

namespace zorv::app {
namespace {

// What the command line asks for: every argument is the user's, none is Qt's.
OpenArguments command_line(int argc, char** argv) {
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    if (error) here = "/";
    return argc > 1 ? open_arguments({argv + 1, argv + argc}, here) : OpenArguments{};
}

}  // namespace

void prepare_process() {
    if (const auto refused = refuse_remote_debugging_off_loopback())
        std::fprintf(stderr, "%s\n", refused->c_str());
    register_asset_scheme();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void apply_identity(QApplication& application) {
    QApplication::setApplicationName(kProductName);
    QApplication::setApplicationVersion(kVersion);
    QApplication::setDesktopFileName(kIdentifier);
    // The window gets the sizes a title bar and a task switcher show: the system is handed every
    // size of a window icon, and 1024 x 1024 alone would cost 4 MB per window.
    QIcon icon;
    icon.addFile(":/icon/app-256.png");
    icon.addFile(":/icon/app-64.png");
    application.setWindowIcon(icon);
}

int run(int argc, char** argv) {
    QtMessages qt_messages;
    try {
        const OpenArguments opened = command_line(argc, argv);
        // --help and --version are answered before anything else is touched.
        if (opened.request != StartRequest::Window) return answer_request(opened.request, stdout);
        prepare_process();
        for (const std::string& refused : opened.refused)
            std::fprintf(stderr, "%s\n", refused.c_str());
        const auto data_folder = [] { return app_data_folder(current_user_environment()); };
        // Before the window system starts: a second start only hands its paths over.
        auto instance = claim_instance({opened.paths, activation_token_from_environment()},
                                       runtime_folder_from_environment(), data_folder());
        if (!instance) {
            std::fprintf(stderr, "%s%s\n", kFatalPrefix, instance.error().c_str());
            return 1;
        }
        if (instance->handed_over) return 0;

        // Qt and the web engine read options from the arguments they are given (the engine
        // passes whatever follows --webEngineArgs to Chromium): they get the program's own name.
        std::string program_name = kExecutableName;
        int qt_argc = 1;
        char* qt_argv[] = {program_name.data(), nullptr};
        qt_messages.window_system_starting();
        QApplication application(qt_argc, qt_argv);
        qt_messages.window_system_started();
        apply_identity(application);
        choose_render_path();
        DesktopApp app(data_folder);

        InstanceServer instance_server;
        if (instance->socket) {
            if (auto listening = instance_server.listen(*instance->socket); listening) {
                app.answer_second_starts(instance_server);
            } else {
                // Nobody could reach this one: the next start runs on its own too.
                instance->lock.reset();
                std::fprintf(stderr, "%s; this window runs on its own.\n",
                             listening.error().c_str());
            }
        }
        // Once the window closes, the next start may claim the instance.
        QObject::connect(&app.window(), &MainWindow::closing, &app.window(),
                         [&] { instance->lock.reset(); });

        QuitSignals quit_signals([&app] { app.window().close(); });
        app.window().show();
        if (!opened.paths.empty()) app.open_paths(opened.paths);
        return application.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s%s\n", kFatalPrefix, error.what());
    } catch (...) {
        std::fprintf(stderr, "%sunknown failure\n", kFatalPrefix);
    }
    return 1;
}

}  // namespace zorv::app
