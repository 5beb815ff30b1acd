// The one adapter for paths crossing between Qt and the page: drops, paths opened with the app,
// the folder picker's answer and the page's selections all go through it, so a path keeps its
// exact bytes whichever way it came (page_path.h says how they travel as text).
#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/result.h"

namespace zorv::app {

inline constexpr const char* kPathsArgumentError =
    "Invalid argument `paths` for command `prepare_selection`: expected an array of strings.";

// The texts the page gets for paths.
QString path_to_page(const std::filesystem::path& path);
QStringList paths_to_page(const std::vector<std::filesystem::path>& paths);

// What the page sent as a selection: an array of path texts. Failure: kPathsArgumentError, or
// the message for the first text that names no path on this computer.
Result<std::vector<std::filesystem::path>> selection_from_page(const QJsonValue& value);

// A file: URL of a drop or of the system: the exact local path, or nothing for anything else.
std::optional<std::filesystem::path> path_from_url(const QUrl& url);

// The folder picker's answer. A picker that answers with a file: URL (the desktop portal's) keeps
// the exact bytes; Qt's own picker answers with text, which has lost the bytes of a name that is
// not UTF-8, so such a name is found again on disk. Failure: a sentence.
Result<std::filesystem::path> path_from_picker(const QUrl& url);

}  // namespace zorv::app
