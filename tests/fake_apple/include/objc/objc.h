/* Test stand-in for <objc/objc.h>: the runtime's basic types, as the Intel macOS SDK declares
 * them for C and C++ (BOOL is signed char there; IMP without its old prototype). */
#ifndef ZORV_FAKE_OBJC_OBJC_H
#define ZORV_FAKE_OBJC_OBJC_H

typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
typedef void (*IMP)(void);
typedef signed char BOOL;

#endif
