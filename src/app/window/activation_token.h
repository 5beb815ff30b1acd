// The token a window system gives a start for bringing a window forward (see activation.h), as
// far as it can be read without Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::app {

// This process's own token, read from the environment: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID; empty when there is none.
std::string activation_token_from_environment();

// The X server time of the user action in an X11 startup id ("..._TIME<milliseconds>").
std::optional<std::uint32_t> startup_id_time(std::string_view startup_id);

}  // namespace zorv::app
