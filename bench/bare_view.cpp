// The yardstick for the app's start and memory: a plain web view showing the same page from the
// same origin, with nothing of the app around it (no channel, no bridge, no drops).
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/run.h"
#include "app/window/asset_scheme.h"

int main(int argc, char** argv) {
    zorv::app::prepare_process();
    QApplication application(argc, argv);
    zorv::app::AssetSchemeHandler assets;
    QWebEngineProfile profile;  // off the record, as the app's
    profile.installUrlSchemeHandler(zorv::app::kAssetScheme, &assets);
    QWebEnginePage page(&profile);
    QWebEngineView view;
    view.setPage(&page);
    view.resize(500, 560);
    page.load(zorv::app::asset_url("/index.html"));
    view.show();
    return application.exec();  // destroyed in reverse: view, page, profile, handler
}
