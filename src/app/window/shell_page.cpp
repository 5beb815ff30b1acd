#include "app/window/shell_page.h"

#include "app/app_log.h"
#include "app/window/asset_scheme.h"

namespace zorv::app {

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (!is_main_frame) return is_asset_url(url);
    if (is_page_url(url)) return true;
    qCInfo(windowLog).noquote() << "refused to leave the page for a" << url.scheme() << "address";
    emit navigationRefused(url);
    return false;
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                         const QString& message, int line, const QString& source) {
    const QString where = source + ':' + QString::number(line);
    switch (level) {
        case ErrorMessageLevel:
        case WarningMessageLevel:
            qCWarning(pageLog).noquote() << where << message;
            break;
        case InfoMessageLevel:
            qCInfo(pageLog).noquote() << where << message;
            break;
    }
}

}  // namespace zorv::app
