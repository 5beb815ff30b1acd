#include "page_script.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

namespace zorv::test {

QVariant run_script(QWebEnginePage& page, const QString& script) {
    QVariant result;
    bool done = false;
    QEventLoop loop;
    page.runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!done) loop.exec();
    return result;
}

QJsonObject await_script(QWebEnginePage& page, const QString& promise_expression, int timeout_ms) {
    static int next_slot = 0;
    const QString slot = QStringLiteral("__settled%1").arg(++next_slot);
    run_script(page, QStringLiteral(
                         "window.%1 = null; (async () => (%2))().then("
                         "v => { window.%1 = JSON.stringify({ok: true, value: v ?? null}); },"
                         "e => { window.%1 = JSON.stringify({ok: false, error: String(e)}); });")
                         .arg(slot, promise_expression));
    QString settled;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        settled = run_script(page, QStringLiteral("window.%1").arg(slot)).toString();
        if (!settled.isEmpty()) break;
        QTest::qWait(50);
    }
    if (settled.isEmpty()) {
        QTest::qFail(qPrintable("nothing settled: " + promise_expression), __FILE__, __LINE__);
        return {};
    }
    return QJsonDocument::fromJson(settled.toUtf8()).object();
}

}  // namespace zorv::test
