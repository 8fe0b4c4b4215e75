// The tool's start-up with plug-in libraries that are there but do not load: each is reported with
// the loader's reason for the file that is there, not for the names tried after it.
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using testing_support::runProcess;
using testing_support::TempDir;

namespace
{
// The line reporting a plug-in, without its line end; empty when there is none.
std::string lineOf(const std::string& out, const std::string& library)
{
    const std::string head = "WorldPluginManager: cannot load plug-in " + library + ": ";
    const size_t at = out.find(head);
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}
} // namespace

TEST(PluginStart, ThePluginThatIsThereGivesTheReason)
{
    static TempDir registry;
    setenv("KELVANE_REGISTRY_DIR", registry.path().c_str(), 1);
    TempDir dir;
    dir.write("Config/Persistors.cfg", "");
    dir.write("Config/Localizer.cfg", "");
    // Terrain.so needs libPluginHelper.so, which is not there; bad.so is no library at all.
    std::filesystem::copy_file(HELPER_PLUGIN, dir / "Terrain.so");
    dir.write("bad.so", std::string(4096, 'x'));
    dir.write("Config/World/WorldPluginsD.cfg", "PlugIns\r\n{\r\n    a = \"Terrain.dll\";\r\n    b = \"bad.dll\";\r\n"
                                                "    c = \"Absent.dll\";\r\n}\r\n");
    auto r = runProcess(KELVANE_TOOL, {}, dir.path());
    EXPECT_EQ(r.exitCode, 2) << r.out;

    const std::string terrain = lineOf(r.out, "Terrain.dll");
    EXPECT_NE(terrain.find("libPluginHelper.so: cannot open shared object file"), std::string::npos) << r.out;
    EXPECT_EQ(terrain.find("libTerrain.so"), std::string::npos) << terrain;
    const std::string bad = lineOf(r.out, "bad.dll");
    EXPECT_NE(bad.find("bad.so: "), std::string::npos) << r.out;
    EXPECT_EQ(bad.find("libbad.so"), std::string::npos) << bad;
    // Nothing of that name is anywhere: the loader's word for the last name tried.
    EXPECT_NE(lineOf(r.out, "Absent.dll").find("libAbsent.so: cannot open shared object file"), std::string::npos)
        << r.out;
}
