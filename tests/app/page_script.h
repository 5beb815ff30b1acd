// Runs script in the real window's page and waits for its value, also when it is a promise.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>

class QWebEnginePage;

namespace zorv::test {

// The value of a script expression (as runJavaScript gives it).
QVariant run_script(QWebEnginePage& page, const QString& script);

// Waits for a promise-valued expression: {"ok": true, "value": ...} or {"ok": false, "error":
// "..."}. Fails the current QtTest function when nothing settles in time.
QJsonObject await_script(QWebEnginePage& page, const QString& promise_expression,
                         int timeout_ms = 20000);

// The page's own bridge module, for scripts: `${shell}.invoke(...)`.
inline QString shell_module() {
    return QStringLiteral("(await import('zorv://app/assets/shell.js'))");
}

}  // namespace zorv::test
