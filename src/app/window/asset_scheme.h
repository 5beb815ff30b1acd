// The page's own origin: zorv://app/, served from the page files compiled into the program.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace zorv::app {

inline constexpr const char* kAssetScheme = "zorv";
inline constexpr const char* kAssetHost = "app";

// Must run before the QApplication exists: the engine reads its schemes once.
void register_asset_scheme();

// zorv://app/ + path.
QUrl asset_url(const QString& path);

// True for URLs of the page's own origin.
bool is_asset_url(const QUrl& url);

// True for the page itself, zorv://app/index.html: the one document that may use the bridge.
bool is_page_url(const QUrl& url);

// Resource path of an embedded page file, or empty when the URL names none.
QString asset_resource(const QUrl& url);

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace zorv::app
