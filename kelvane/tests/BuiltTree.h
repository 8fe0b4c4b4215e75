// A demo tree whose scene is built once and stored where the next build, "-sup", "-check" and
// "-dump" read it.
#pragma once

#include "kelvane/tests/RegistryFolder.h"
#include "tools/demo/DemoTree.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvanetest
{
inline void builtTree(const testing_support::TempDir& dir)
{
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    registryFolder();
    auto r = testing_support::runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
}
} // namespace kelvanetest
