// The least of COM that the storage layer needs: GUIDs, IUnknown and task memory.
// Each group sits under a guard of its own so that a fuller COM header can take its place.
#pragma once

#include "platform/win32/types.h"

#include <cstring>

#ifndef PLATFORM_OLE_GUID_DEFINED
#define PLATFORM_OLE_GUID_DEFINED
// 16 bytes, stored as Data1 little-endian, Data2 and Data3 little-endian, then Data4 in order.
struct GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
static_assert(offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8);

typedef GUID IID;
typedef GUID CLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const GUID& REFGUID;

inline bool operator==(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b)
{
    return !(a == b);
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define CLSID_NULL GUID_NULL
#endif

#ifndef PLATFORM_OLE_IUNKNOWN_DEFINED
#define PLATFORM_OLE_IUNKNOWN_DEFINED
// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Objects delete themselves in Release; nobody deletes through this interface.
struct IUnknown
{
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
#endif

#ifndef PLATFORM_OLE_TASKMEM_DEFINED
#define PLATFORM_OLE_TASKMEM_DEFINED
// Memory that a callee hands to its caller (names in STATSTG); null when out of memory. Thread-safe.
void* CoTaskMemAlloc(size_t cb);
// Frees CoTaskMemAlloc memory; null is allowed. Thread-safe.
void CoTaskMemFree(void* pv);
#endif
