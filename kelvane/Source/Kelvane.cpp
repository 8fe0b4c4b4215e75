// main's flow: module start, banner, command line and the modes.
#include "kelvane/Source/Kelvane.h"

#include "Pendrel/Include/Resourcer/ResourceManager.h"
#include "common/include/CommonModule.h"
#include "common/include/dprintf.h"
#include "world/Source/Plugins/WorldPlugins.h"

#include <cstring>
#include <exception>
#include <string>

namespace kelvane
{
namespace
{
const char* modeName(Mode mode)
{
    switch (mode)
    {
    case Mode::Dump: return "dump";
    case Mode::SurfaceParts: return "surface-parts (-sup)";
    case Mode::HeightCheck: return "height-check (-check)";
    case Mode::Normal: return "normal build";
    }
    return "?";
}

void startModules()
{
    commonModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
    resourcerModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
    worldModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
    aviMakerModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

void printUsage()
{
    dprintf("KelvaneD.exe\n");
    dprintf("Usage: KelvaneD.exe cfgfile\n");
    dprintf("Usage: KelvaneD.exe cfgfile -sup scenefile supfilename\n");
    dprintf("Usage: KelvaneD.exe cfgfile -check outfilename height [-showpos]\n");
    dprintf("   Fill \"ToDo\" section in [cfgfile] file and run it\n\n");
}
} // namespace

Mode modeOf(int argc, const char* const* argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "-dump") == 0) return Mode::Dump;
    if (argc >= 5 && std::strcmp(argv[2], "-sup") == 0) return Mode::SurfaceParts;
    if (argc >= 5 && std::strcmp(argv[2], "-check") == 0) return Mode::HeightCheck;
    return Mode::Normal;
}

int run(int argc, const char* const* argv)
{
    startModules();
    printUsage();
    if (argc < 2)
    {
        dprintf("Error argument!!!\n");
        return ExitBadCommandLine;
    }

    Mode mode = modeOf(argc, argv);
    dprintf("The %s mode is not available in this build\n", modeName(mode));
    return ExitFailed;
}

int guardedRun(int argc, const char* const* argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (const std::exception& e)
    {
        dprintf("Error: %s\n", e.what());
    }
    catch (const char* text)
    {
        dprintf("Error: %s\n", text ? text : "");
    }
    catch (const std::string& text)
    {
        dprintf("Error: %s\n", text.c_str());
    }
    catch (...)
    {
        dprintf("Undefine error!\n");
    }
    return ExitFailed;
}
} // namespace kelvane
