#include "page_script.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <memory>

namespace zorv::test {

QVariant run_script(QWebEnginePage& page, const QString& script) {
    // Shared with the callback: a page whose renderer dies answers only when it is destroyed,
    // long after this call has given up.
    struct Answer {
        QVariant value;
        bool done = false;
        QEventLoop loop;
    };
    auto answer = std::make_shared<Answer>();
    page.runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
        answer->loop.quit();
    });
    QTimer::singleShot(10000, &answer->loop, &QEventLoop::quit);
    if (!answer->done) answer->loop.exec();
    return answer->value;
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
