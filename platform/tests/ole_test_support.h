// Test helpers of the compound-file tests: an owning interface pointer and stream shortcuts.
#pragma once

#include "platform/ole/storage.h"
#include "platform/tests/ComRef.h"

#include <string>
#include <vector>

namespace ole_test
{
using com_test::Ref;

inline std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Bytes that differ from position to position, so misplaced sectors show.
inline std::string pattern(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

inline HRESULT writeAll(IStream* s, const std::string& bytes)
{
    ULONG written = 0;
    HRESULT hr = s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    return SUCCEEDED(hr) && written != bytes.size() ? E_FAIL : hr;
}

// Everything from the seek pointer to the end.
inline std::string readAll(IStream* s)
{
    std::string out;
    char buf[1000];
    for (;;)
    {
        ULONG n = 0;
        if (FAILED(s->Read(buf, sizeof buf, &n)) || n == 0) break;
        out.append(buf, n);
    }
    return out;
}

inline const DWORD kWriteMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
inline const DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;

inline HRESULT putStream(IStorage* stg, const std::string& name, const std::string& bytes)
{
    Ref<IStream> s;
    HRESULT hr = stg->CreateStream(u16(name).c_str(), kWriteMode | STGM_CREATE, 0, 0, s.out());
    if (FAILED(hr)) return hr;
    return writeAll(s.get(), bytes);
}

// The whole stream, or the error code of the opening as text.
inline std::string getStream(IStorage* stg, const std::string& name)
{
    Ref<IStream> s;
    HRESULT hr = stg->OpenStream(u16(name).c_str(), nullptr, kReadMode, 0, s.out());
    if (FAILED(hr)) return "error " + std::to_string(static_cast<uint32_t>(hr));
    return readAll(s.get());
}
} // namespace ole_test
