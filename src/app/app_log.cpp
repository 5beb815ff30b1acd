#include "app/app_log.h"

namespace zorv::app {

Q_LOGGING_CATEGORY(windowLog, "zorv.window", QtInfoMsg)
Q_LOGGING_CATEGORY(pageLog, "zorv.page", QtInfoMsg)

}  // namespace zorv::app
