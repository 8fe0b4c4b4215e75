// Start-up and shut-down of the common library's services.
#include "common/include/CommonModule.h"

#include "common/include/AsyncLogFile.h"
#include "common/include/FactoryManager.h"
#include "common/include/FileReader.h"
#include "common/include/PersistorsManager.h"

#include <clocale>

Brastel::Common::IManager* globalFileManager = nullptr;
Brastel::Common::FactoryManager* globalFactoryManager = nullptr;
Brastel::Common::AsyncLogFile* globalLog = nullptr;

namespace
{
bool started = false;
} // namespace

namespace Brastel::Common
{
AsyncLogFile& getSystemLog()
{
    static AsyncLogFile log("Temp\\System.log", true);
    return log;
}
} // namespace Brastel::Common

void CommonStarter::initialize()
{
    if (started) return;
    // configuration and data files always use '.' as the decimal point
    std::setlocale(LC_NUMERIC, "C");
    globalFileManager = new Brastel::Common::Manager;
    globalFactoryManager = new Brastel::Common::FactoryManager;
    globalFactoryManager->AddRef();
    globalPersistorsManager = new Brastel::Common::PersistorsManager;
    globalPersistorsManager->AddRef();
    started = true;
}

void CommonStarter::uninitialize()
{
    if (!started) return;
    delete globalFileManager;
    globalFileManager = nullptr;
    // null first, so that nothing released below reaches a manager that is going
    Brastel::Common::PersistorsManager* persistors = globalPersistorsManager;
    globalPersistorsManager = nullptr;
    persistors->Release();
    Brastel::Common::FactoryManager* factories = globalFactoryManager;
    globalFactoryManager = nullptr;
    factories->Release();
    started = false;
}

BOOL commonModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
        CommonStarter::initialize();
    else if (reason == DLL_PROCESS_DETACH)
        CommonStarter::uninitialize();
    return TRUE;
}
