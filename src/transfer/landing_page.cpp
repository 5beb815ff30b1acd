#include "transfer/landing_page.h"

namespace zorv::transfer {

std::string landing_page(std::string_view deep_link) {
    std::string page =
        "<!doctype html>"
        "<html lang=\"en\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
        "<title>ZORV</title>"
        "<style>"
        "body{background:#0e0f10;color:#e9eaec;font:16px -apple-system,sans-serif;"
        "text-align:center;padding:20vh 24px}"
        "h1{font-size:22px}"
        "a{display:inline-block;color:#0e0f10;background:#4c8dff;padding:14px 24px;"
        "border-radius:8px;text-decoration:none}"
        "p{color:#8b8d92;font-size:14px}"
        "</style>"
        "<h1>Your ZORV Gallery is ready</h1>"
        "<p>Keep your Mac\xE2\x80\x99s helper open.</p>"
        "<a href=\"";
    page += deep_link;
    page +=
        "\">Open ZORV</a>"
        "<p>Requires a ZORV build with helper import support.</p>"
        "</html>";
    return page;
}

}  // namespace zorv::transfer
