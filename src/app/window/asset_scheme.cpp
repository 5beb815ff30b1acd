#include "app/window/asset_scheme.h"

#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace zorv::app {
namespace {

QByteArray content_type(const QString& resource) {
    const QString suffix = QFileInfo(resource).suffix().toLower();
    if (suffix == "html") return "text/html; charset=utf-8";
    if (suffix == "js" || suffix == "mjs") return "text/javascript; charset=utf-8";
    if (suffix == "css") return "text/css; charset=utf-8";
    if (suffix == "svg") return "image/svg+xml";
    if (suffix == "png") return "image/png";
    return "application/octet-stream";
}

}  // namespace

void register_asset_scheme() {
    QWebEngineUrlScheme scheme(kAssetScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so the page is a secure context; CORS-enabled, so its script module may load.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl asset_url(const QString& path) {
    QUrl url;
    url.setScheme(kAssetScheme);
    url.setHost(kAssetHost);
    url.setPath(path.startsWith('/') ? path : '/' + path);
    return url;
}

bool is_asset_url(const QUrl& url) {
    return url.scheme() == QLatin1String(kAssetScheme) && url.host() == QLatin1String(kAssetHost) &&
           url.port() == -1 && url.userInfo().isEmpty();
}

bool is_page_url(const QUrl& url) {
    return is_asset_url(url) && url.path(QUrl::FullyEncoded) == QLatin1String("/index.html") &&
           !url.hasQuery();
}

QString asset_resource(const QUrl& url) {
    if (!is_asset_url(url)) return {};
    const QString path = url.path(QUrl::FullyDecoded);
    // Only plain names: no "..", no empty or hidden components.
    if (!path.startsWith('/') || path.contains("/.") || path.contains("//") || path.endsWith('/'))
        return {};
    const QString resource = QStringLiteral(":/web") + path;
    if (!QFileInfo(resource).isFile()) return {};
    return resource;
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString resource = asset_resource(job->requestUrl());
    if (resource.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* file = new QFile(resource, job);  // the job owns the device for its lifetime
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    job->reply(content_type(resource), file);
}

}  // namespace zorv::app
