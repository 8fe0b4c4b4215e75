// Start-up of the common library.
#include "common/include/CommonModule.h"

#include <clocale>

BOOL commonModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) std::setlocale(LC_NUMERIC, "C");
    return TRUE;
}
