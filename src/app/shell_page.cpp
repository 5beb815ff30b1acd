#include "app/shell_page.h"

#include "app/asset_scheme.h"

namespace zorv::app {

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    return is_main_frame ? is_page_url(url) : is_asset_url(url);
}

}  // namespace zorv::app
