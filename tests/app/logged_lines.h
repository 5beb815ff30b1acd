// What the app logs in one category while an instance lives: tests read the app's own words.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace zorv::test {

class LoggedLines {
  public:
    explicit LoggedLines(const char* category) : category_(category) {
        active() = this;
        previous_ = qInstallMessageHandler(&LoggedLines::handle);
    }
    ~LoggedLines() {
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;

    const QStringList& lines() const { return lines_; }
    bool contains(const QString& text) const {
        for (const QString& line : lines_)
            if (line.contains(text)) return true;
        return false;
    }

  private:
    // Qt's handler is a plain function: it finds the one live instance here.
    static LoggedLines*& active() {
        static LoggedLines* instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        LoggedLines* self = active();
        if (self == nullptr) return;
        if (self->category_ == context.category) self->lines_ << message;
        if (self->previous_ != nullptr) self->previous_(type, context, message);
    }

    QByteArray category_;
    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

}  // namespace zorv::test
