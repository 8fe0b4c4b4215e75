// The COM base of the Direct3D interfaces: GUIDs and IUnknown.
#pragma once

#include "platform/win32/com.h"
