/* Test stand-in: see fake_apple_frameworks.h. */
#include "../../fake_apple_frameworks.h"
