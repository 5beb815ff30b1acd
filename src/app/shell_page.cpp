#include "app/shell_page.h"

#include "app/asset_scheme.h"

namespace zorv::app {

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    return is_asset_url(url);
}

}  // namespace zorv::app
