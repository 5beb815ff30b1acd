#include "app/page_link/page_paths.h"

#include <QJsonArray>

#include "app/page_link/page_path.h"

namespace zorv::app {

QString path_to_page(const std::filesystem::path& path) {
    return QString::fromStdString(path_for_page(path));
}

QStringList paths_to_page(const std::vector<std::filesystem::path>& paths) {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(paths.size()));
    for (const auto& path : paths)
        texts << path_to_page(path);
    return texts;
}

Result<std::vector<std::filesystem::path>> selection_from_page(const QJsonValue& value) {
    if (!value.isArray()) return fail(kPathsArgumentError);
    const QJsonArray texts = value.toArray();
    std::vector<std::filesystem::path> paths;
    paths.reserve(static_cast<std::size_t>(texts.size()));
    for (const QJsonValue& text : texts) {
        if (!text.isString()) return fail(kPathsArgumentError);
        auto path = path_from_page(text.toString().toStdString());
        if (!path) return fail(path.error());
        paths.push_back(std::move(*path));
    }
    return paths;
}

std::optional<std::filesystem::path> path_from_url(const QUrl& url) {
    return local_file_url_path(url.toEncoded().toStdString());
}

Result<std::filesystem::path> path_from_picker(const QUrl& url) {
    const auto path = path_from_url(url);
    if (!path) return fail("Only files and folders on this computer can be prepared.");
    return find_path_by_text(path->native());
}

}  // namespace zorv::app
