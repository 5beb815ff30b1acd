/* Test stand-in for <objc/runtime.h>: the functions the desktop services call, with the
 * documented signatures; tests/fake_apple/fake_objc_runtime.cpp implements them. */
#ifndef ZORV_FAKE_OBJC_RUNTIME_H
#define ZORV_FAKE_OBJC_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#include <objc/objc.h>

typedef struct objc_object Protocol;
typedef uintptr_t objc_AssociationPolicy;
enum { OBJC_ASSOCIATION_ASSIGN = 0 };

#ifdef __cplusplus
extern "C" {
#endif

Class objc_getClass(const char* name);
SEL sel_registerName(const char* str);
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
void objc_registerClassPair(Class cls);
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
Protocol* objc_getProtocol(const char* name);
BOOL class_addProtocol(Class cls, Protocol* protocol);
void objc_setAssociatedObject(id object, const void* key, id value,
                              objc_AssociationPolicy policy);
id objc_getAssociatedObject(id object, const void* key);

#ifdef __cplusplus
}
#endif

#endif
