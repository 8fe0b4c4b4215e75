// A file-backed registry: keys are folders and values are files below one root folder.
#pragma once

#include "platform/win32/files.h"
#include "platform/win32/types.h"

#include <string>

typedef void* HKEY;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
constexpr LONG ERROR_MORE_DATA = 234;

// Creates or opens a key below a root key; ERROR_SUCCESS or a Win32 error code.
LONG RegCreateKeyA(HKEY root, const char* subKey, HKEY* result);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* result);
// Writes a value (replacing the file atomically); ERROR_SUCCESS or a Win32 error code.
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Reads a value; with data null only type and size are returned; ERROR_MORE_DATA when it does not fit.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegCloseKey(HKEY key);

namespace platform
{
// The registry's root folder: $KELVANE_REGISTRY_DIR, else $XDG_CONFIG_HOME/kelvane/registry, else
// ~/.config/kelvane/registry. Read at each call, so tests can point it elsewhere.
std::string registryRoot();
} // namespace platform
