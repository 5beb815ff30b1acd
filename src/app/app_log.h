// The app's log: Qt's logging, so it reaches standard error on Linux and the unified log on
// macOS. Only what helps explain a problem afterwards is written; nothing personal (no paths,
// no pairing address).
#pragma once

#include <QLoggingCategory>

namespace zorv::app {

Q_DECLARE_LOGGING_CATEGORY(windowLog)  // "zorv.window": drawing, the page's renderer
Q_DECLARE_LOGGING_CATEGORY(pageLog)    // "zorv.page": the page's console

}  // namespace zorv::app
