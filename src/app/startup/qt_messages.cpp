#include "app/startup/qt_messages.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/desktop_session.h"

namespace zorv::app {
namespace {

// A context's texts, kept beyond the call (null stays null: Qt's format tells them apart).
class KeptText {
  public:
    explicit KeptText(const char* text)
        : text_(text ? std::optional<std::string>(text) : std::nullopt) {}
    const char* get() const { return text_ ? text_->c_str() : nullptr; }

  private:
    std::optional<std::string> text_;
};

struct HeldMessage {
    QtMsgType type;
    KeptText file, function, category;
    int line;
    QString text;
};

// Qt's handler is a plain function: what it needs lives here, for the one QtMessages.
struct HandlerState {
    std::mutex mutex;
    QtMessageHandler previous = nullptr;
    bool starting = false;
    std::vector<HeldMessage> held;
};

HandlerState& handler_state() {
    static HandlerState state;
    return state;
}

void pass_on(QtMessageHandler previous, QtMsgType type, const QMessageLogContext& context,
             const QString& text) {
    if (previous != nullptr) previous(type, context, text);
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    HandlerState& state = handler_state();
    std::unique_lock lock(state.mutex);
    if (state.starting) {
        if (type == QtFatalMsg) {
            // Qt's own text speaks of reinstalling the application; the cause is the session.
            const std::string line = no_desktop_session_message(current_display_environment());
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
            // Not exit(): Qt is half built, and its static objects must not be torn down now.
            std::_Exit(1);
        }
        state.held.push_back({type, KeptText(context.file), KeptText(context.function),
                              KeptText(context.category), context.line, text});
        return;
    }
    const QtMessageHandler previous = state.previous;
    lock.unlock();
    if (type == QtFatalMsg) {
        // Once: Qt aborts right after, and a fault past the start is worth its core dump.
        std::fprintf(stderr, "%s%s\n", kFatalPrefix, qPrintable(text));
        std::fflush(stderr);
        return;
    }
    pass_on(previous, type, context, text);
}

}  // namespace

QtMessages::QtMessages() {
    HandlerState& state = handler_state();
    const std::lock_guard lock(state.mutex);
    state.starting = false;
    state.held.clear();
    state.previous = qInstallMessageHandler(handle);
}

QtMessages::~QtMessages() {
    window_system_started();
    qInstallMessageHandler(handler_state().previous);
}

void QtMessages::window_system_starting() {
    HandlerState& state = handler_state();
    const std::lock_guard lock(state.mutex);
    state.starting = true;
}

void QtMessages::window_system_started() {
    HandlerState& state = handler_state();
    std::vector<HeldMessage> held;
    QtMessageHandler previous = nullptr;
    {
        const std::lock_guard lock(state.mutex);
        state.starting = false;
        held.swap(state.held);
        previous = state.previous;
    }
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(message.file.get(), message.line, message.function.get(),
                                         message.category.get());
        pass_on(previous, message.type, context, message.text);
    }
}

}  // namespace zorv::app
