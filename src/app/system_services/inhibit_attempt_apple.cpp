// On macOS the assertion is taken at once: no service to wait for.
#include <memory>

#include "app/system_services/awake_assertion_apple.h"
#include "app/system_services/inhibit_attempt.h"

namespace zorv::app {
namespace {

class AppleInhibitAttempt final : public InhibitAttempt {
  public:
    explicit AppleInhibitAttempt(const QString& reason) : reason_(reason) {}

    void start() override {
        auto taken = AwakeAssertion::take(reason_);
        if (!taken) {
            emit unavailable(QString::fromStdString(taken.error()));
            return;
        }
        assertion_ = std::move(*taken);
        emit held();
    }

    void drop() override {
        assertion_.reset();
        deleteLater();
    }

  private:
    const QString reason_;
    std::unique_ptr<AwakeAssertion> assertion_;
};

}  // namespace

std::unique_ptr<InhibitAttempt> make_inhibit_attempt(const QString& reason,
                                                     InhibitWaits /*waits*/) {
    return std::make_unique<AppleInhibitAttempt>(reason);
}

}  // namespace zorv::app
