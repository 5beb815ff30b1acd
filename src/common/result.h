// The one error type of the project: a value or one message meant for the user.
#pragma once

#include <string>
#include <tl/expected.hpp>

namespace zorv {

template <class T>
using Result = tl::expected<T, std::string>;

// Shorthand for the failure branch: `return fail("Message.");`
inline tl::unexpected<std::string> fail(std::string message) {
    return tl::unexpected<std::string>(std::move(message));
}

}  // namespace zorv
