// Fuzz target: arbitrary bytes as the persistor lists "Config\Persistors.cfg" and, after the first
// zero byte, "Config\Localizer.cfg", read by a new persistors manager; every name it lists answers
// its own path, and names it does not list answer themselves.
#include "common/include/PersistorsManager.h"
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "tools/testing/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Brastel::Common::PersistorsManager;

namespace
{
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
void quiet(const char*) {}
void quietAssert(const char*, int, const char*) {}

// The lists are read from a folder of its own, the working directory only while a run reads them:
// libFuzzer reads and writes a corpus named relative to the directory it was started in.
struct Folder
{
    Folder()
    {
        pDPrintOutputProc = quiet;
        platform::setAssertReportHook(quietAssert);
        dir.mkdir("Config");
    }
    testing_support::TempDir dir;
};

Folder& folder()
{
    static Folder f;
    return f;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    const std::string uuid = "uuid = {0x41D1CFF0, 0x4FD01696, 0x0CDA4B9A, 0x71878E5C};\r\n";
    return {
        "early = \"early.stg\";\r\n" + uuid + "Shapes = \"Vudur\\\\Shapes.bin\";\r\nShapeTablesFolder = \"Vudur\";\r\n"
            "ShadowTable = \"shadows.sht\";\r\nblock { x = 1; }\r\nnumber = 5;\r\nuuid = {1, 2};\r\nafter = \"a.stg\";\r\n" +
            std::string(1, '\0') + uuid + "both = \"second.stg\";\r\n",
        uuid + "ShapesTableBin = \"Vudur\\\\Shapes.bin\";\r\nuuid = {1, 2, 3, 4, 5};\r\nx = \"x.stg\";\r\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Folder& f = folder();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    f.dir.write("Config/Persistors.cfg", input.substr(0, zero));
    std::error_code ec;
    if (zero == std::string::npos)
        std::filesystem::remove(f.dir / "Config/Localizer.cfg", ec);
    else
        f.dir.write("Config/Localizer.cfg", input.substr(zero + 1));
    testing_support::ScopedCwd cwd(f.dir.path());
    platform::ComPtr<PersistorsManager> manager(new PersistorsManager);
    for (const auto& [name, entry] : manager->getTable())
        check(manager->isListed(name) && manager->getPath(name) == entry.path);
    for (const char* name : {"ShapesTableBin", "ShadowTable", "unlisted.stg"})
        if (!manager->isListed(name)) check(manager->getPath(name) == name);
    return 0;
}
