// A window another program would be: pressing the mouse in it starts a drag of the files given
// on its command line. Lets a test drop files on the app the way a person does.
// With DRAG_SOURCE_READY_FILE set, it creates that file once its window is painted, so a test can
// wait for it instead of for a while.
// For experiments on the source's own timing (drag_repeat.sh), two variables slow it down:
//   DRAG_SOURCE_START_DELAY_MS   the drag starts this long after the press
//   DRAG_SOURCE_ANSWER_DELAY_MS  each request for the drag's data is answered this long late
#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QThread>
#include <QUrl>
#include <QWidget>

namespace {

int milliseconds_from(const char* variable) {
    return qEnvironmentVariableIntValue(variable);
}

// The data of the drag, handed out late when asked to be.
class SlowMimeData : public QMimeData {
  public:
    explicit SlowMimeData(int delay_ms) : delay_ms_(delay_ms) {}

  protected:
    QVariant retrieveData(const QString& type, QMetaType meta_type) const override {
        if (delay_ms_ > 0) QThread::msleep(delay_ms_);
        return QMimeData::retrieveData(type, meta_type);
    }

  private:
    int delay_ms_;
};

class DragSource : public QWidget {
  public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle("drag source");
        setGeometry(620, 120, 160, 160);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (announced_) return;
        announced_ = true;
        const QString ready = qEnvironmentVariable("DRAG_SOURCE_READY_FILE");
        if (!ready.isEmpty()) QFile(ready).open(QIODevice::WriteOnly);
    }

    void mousePressEvent(QMouseEvent*) override {
        if (int delay = milliseconds_from("DRAG_SOURCE_START_DELAY_MS"); delay > 0)
            QThread::msleep(delay);
        auto* data = new SlowMimeData(milliseconds_from("DRAG_SOURCE_ANSWER_DELAY_MS"));
        data->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }

  private:
    QList<QUrl> urls_;
    bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i)
        urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    DragSource source(urls);
    source.show();
    return application.exec();
}
