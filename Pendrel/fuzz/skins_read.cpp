// Reads arbitrary bytes as a level-of-detail model's .skins file, then loads and unloads its levels.
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Source/Modeler/LOD_Model.h"
#include "Pendrel/tests/ModelTestSupport.h"
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Every material requested comes back as a fresh fake, whatever its name.
Resource* makeMaterial(int, const std::string&)
{
    return new modeltest::FakeMaterial;
}

void prepare()
{
    // Runs once per process, on the first input.
    static bool ready = [] {
        pDPrintOutputProc = nullptr;
        // Assertion reports from bad input are swallowed instead of stopping the run.
        platform::setAssertReportHook([](const char*, int, const char*) {});
        static ResourceManagerImpl manager;
        resourcer = &manager;
        manager.initialize();
        manager.registerKind(resourceMaterial, "Standart", makeMaterial);
        return true;
    }();
    (void)ready;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    // The seeds are a full file with models and an argument block holding a skin, one with a
    // negative argument, and one with an out-of-range lod number, the largest int argument and a
    // nan value.
    return {"models\r\n{\r\n    lod = {\"a.cmd\", 100};\r\n    collision = \"b.lom\";\r\n}\r\n"
            "argument\r\n{\r\n    argument = 3;\r\n    skin\r\n    {\r\n        value = 0.5;\r\n"
            "        material = {\"wall\", \"Standart\", \"red.tga\"};\r\n    }\r\n}\r\n",
            "argument\r\n{\r\n    argument = -1;\r\n}\r\n",
            "models\r\n{\r\n    lod = {\"a.cmd\", -1e39};\r\n}\r\n"
            "argument\r\n{\r\n    argument = 2147483647;\r\n    skin { value = nan; material = {\"a\", \"b\", \"c\"}; }\r\n}\r\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    prepare();
    const std::string path = "fuzz_skins_read.skins";
    // The reader takes a path, so the bytes go to a scratch file, and the input is skipped if that
    // fails.
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    Graphics::LOD_Model model;
    model.Init("fuzz");
    model.ReadSkinsFile(path, nullptr);
    // Loads up to GetMaxStep, whatever the skins file set, then unloads to step 0.
    model.LoadToStep(model.GetMaxStep());
    model.Unload(0);
    return 0;
}
