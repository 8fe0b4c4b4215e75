// A debug assertion that reports a fixed text in place of the expression's own spelling.
#pragma once

#include "platform/win32/debug.h"

#define WORLD_CHECK(expr, text) \
    (static_cast<bool>(expr) ? true : (::platform::reportAssertion(__FILE__, __LINE__, text), false))
