#include "app/run.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <cstdio>
#include <exception>
#include <string>

#include "app/asset_scheme.h"
#include "app/desktop_app.h"
#include "app/identity.h"
#include "app/render_path.h"
#include "app/user_data_folder.h"

namespace zorv::app {
namespace {

constexpr const char* kFatalPrefix = "error running ZORV Helper: ";

QtMessageHandler qt_default_handler = nullptr;

// Qt ends the process itself when it cannot start (no display, no platform plugin): say so in
// our words first.
void report_fatal_messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) std::fprintf(stderr, "%s%s\n", kFatalPrefix, qPrintable(text));
    if (qt_default_handler != nullptr) qt_default_handler(type, context, text);
}

}  // namespace

void prepare_process() {
    // The engine reports its graphics set-up at every start; the app writes no log.
    QLoggingCategory::setFilterRules("qt.webenginecontext.info=false");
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
    qt_default_handler = qInstallMessageHandler(report_fatal_messages);
    try {
        prepare_process();
        QApplication application(argc, argv);
        apply_identity(application);
        choose_render_path();
        DesktopApp app([] { return app_data_folder(current_user_environment()); });
        app.window().show();
        return application.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s%s\n", kFatalPrefix, error.what());
    } catch (...) {
        std::fprintf(stderr, "%sunknown failure\n", kFatalPrefix);
    }
    return 1;
}

}  // namespace zorv::app
