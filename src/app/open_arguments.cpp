#include "app/open_arguments.h"

#include "app/page_path.h"
#include "common/utf8.h"

namespace zorv::app {
namespace {

// The options QApplication takes for itself on any platform, with or without a value.
constexpr std::string_view kQtOptionsWithValue[] = {"platform",        "platformpluginpath",
                                                    "platformtheme",   "plugin",
                                                    "qwindowgeometry", "qwindowicon",
                                                    "qwindowtitle",    "session",
                                                    "display",         "name",
                                                    "title",           "style",
                                                    "stylesheet",      "geometry",
                                                    "qmljsdebugger"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

template <std::size_t N>
bool among(std::string_view name, const std::string_view (&names)[N]) {
    for (const std::string_view known : names)
        if (name == known) return true;
    return false;
}

}  // namespace

OpenArguments open_arguments(const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_folder) {
    OpenArguments opened;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty()) continue;
        if (argument.size() > 1 && argument[0] == '-') {
            std::string_view name(argument);
            name.remove_prefix(name.substr(0, 2) == "--" ? 2 : 1);
            const std::size_t equals = name.find('=');
            const bool has_value = equals != std::string_view::npos;
            name = name.substr(0, equals);
            if (among(name, kQtOptionsWithValue)) {
                if (!has_value) ++i;  // its value is the next argument
                continue;
            }
            if (among(name, kQtFlags)) continue;
        }
        if (argument.rfind("file:", 0) == 0) {
            if (auto path = local_file_url_path(argument)) {
                opened.paths.push_back(std::move(*path));
            } else {
                opened.refused.push_back(argument);
            }
            continue;
        }
        const std::filesystem::path path(argument);
        opened.paths.push_back(path.is_absolute() ? path : working_folder / path);
    }
    return opened;
}

std::string refused_argument_message(const std::string& argument) {
    return "ZORV Helper cannot open " + lossy_utf8(argument) +
           ": only files and folders on this computer can be opened.";
}

}  // namespace zorv::app
