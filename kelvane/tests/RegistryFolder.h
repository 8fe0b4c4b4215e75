// The registry folder shared by every tool run of a test binary.
#pragma once

#include "tools/testing/TempDir.h"

#include <cstdlib>

namespace kelvanetest
{
// Made on first use, and named to the tool through its environment.
inline const testing_support::TempDir& registryFolder()
{
    static testing_support::TempDir dir;
    static bool set = (setenv("KELVANE_REGISTRY_DIR", dir.path().c_str(), 1), true);
    (void)set;
    return dir;
}
} // namespace kelvanetest
