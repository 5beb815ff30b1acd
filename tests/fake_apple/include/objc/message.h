/* Test stand-in for <objc/message.h>: objc_msgSend without a prototype, as the SDK declares it
 * (callers cast it to the method's type). */
#ifndef ZORV_FAKE_OBJC_MESSAGE_H
#define ZORV_FAKE_OBJC_MESSAGE_H

#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif

void objc_msgSend(void);

#ifdef __cplusplus
}
#endif

#endif
