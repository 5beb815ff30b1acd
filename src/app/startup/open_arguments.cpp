#include "app/startup/open_arguments.h"

#include "app/page_link/page_path.h"
#include "common/utf8.h"

namespace zorv::app {
namespace {

std::string refused_url_message(const std::string& argument) {
    return "ZORV Helper cannot open " + lossy_utf8(argument) +
           ": only files and folders on this computer can be opened.";
}

std::string refused_option_message(const std::string& argument) {
    return "ZORV Helper has no option " + lossy_utf8(argument) +
           ". To open a file whose name begins with \"-\", write -- before it.";
}

bool is_option(const std::string& argument) {
    return argument.size() > 1 && argument.front() == '-';
}

#ifdef __APPLE__
// Older Finders add a process serial number when they start an app: not the user's words.
bool is_process_serial_number(const std::string& argument) {
    return argument.rfind("-psn_", 0) == 0;
}
#else
bool is_process_serial_number(const std::string&) {
    return false;
}
#endif

}  // namespace

OpenArguments open_arguments(const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_folder) {
    OpenArguments opened;
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        if (argument.empty()) continue;
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && (argument == "--help" || argument == "--version")) {
            return {argument == "--help" ? StartRequest::Help : StartRequest::Version, {}, {}};
        }
        if (!options_ended && is_option(argument)) {
            if (!is_process_serial_number(argument))
                opened.refused.push_back(refused_option_message(argument));
            continue;
        }
        if (has_file_scheme(argument)) {
            if (auto path = local_file_url_path(argument)) {
                opened.paths.push_back(std::move(*path));
            } else {
                opened.refused.push_back(refused_url_message(argument));
            }
            continue;
        }
        const std::filesystem::path path(argument);
        opened.paths.push_back(path.is_absolute() ? path : working_folder / path);
    }
    return opened;
}

}  // namespace zorv::app
