// Entry of the common library: makes (reason 1) and releases (reason 0) its singletons.
#pragma once

#include "platform/win32/types.h"

namespace Brastel::Common
{
class IManager;
class FactoryManager;
class PersistorsManager;
class AsyncLogFile;

// The system log "Temp\\System.log", made and started on the first call, finished at exit.
AsyncLogFile& getSystemLog();
} // namespace Brastel::Common

// Start-up and shut-down of the library's services; each runs once per start (a second start, or
// a shut-down without a start, does nothing). One thread, before and after other use.
struct CommonStarter
{
    CommonStarter() = default;
    CommonStarter(const CommonStarter&) = default;
    CommonStarter& operator=(const CommonStarter&) { return *this; }

    // Numeric locale "C"; the file manager, the factory manager and the persistors manager (which
    // reads the persistor lists).
    static void initialize();
    // Deletes the file manager and releases the two managers; all three pointers become null.
    static void uninitialize();
};

// Reason 1 starts the library, reason 0 shuts it down, others do nothing; returns 1.
BOOL commonModuleEntry(HMODULE module, DWORD reason, void* reserved);

// The library's services: null before the start and after the shut-down.
extern Brastel::Common::IManager* globalFileManager;
extern Brastel::Common::FactoryManager* globalFactoryManager;
extern Brastel::Common::PersistorsManager* globalPersistorsManager;
// Nothing sets it; it stays null.
extern Brastel::Common::AsyncLogFile* globalLog;
