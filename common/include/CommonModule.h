// Entry of the common library: makes (reason 1) and releases (reason 0) its singletons.
#pragma once

#include "platform/win32/types.h"

BOOL commonModuleEntry(HMODULE module, DWORD reason, void* reserved);
