// Run-time library calls over the C library.
#include "platform/win32/runtime.h"

#include <atomic>
#include <cfenv>
#include <cstring>

namespace
{
// Each thread has its own word; only its non-rounding fields are kept here, since the rounding
// field is read back from the floating-point environment on each call.
thread_local unsigned int controlWord = _CW_DEFAULT;

// Maps the current fesetround mode to the word's rounding field; any other mode, round to nearest
// included, gives _RC_NEAR.
unsigned int roundingField()
{
    switch (std::fegetround())
    {
    case FE_DOWNWARD: return _RC_DOWN;
    case FE_UPWARD: return _RC_UP;
    case FE_TOWARDZERO: return _RC_CHOP;
    default: return _RC_NEAR;
    }
}

int roundingMode(unsigned int field)
{
    switch (field & _MCW_RC)
    {
    case _RC_DOWN: return FE_DOWNWARD;
    case _RC_UP: return FE_UPWARD;
    case _RC_CHOP: return FE_TOWARDZERO;
    default: return FE_TONEAREST;
    }
}

// Bits outside these fields are cleared from every mask, so a caller can never set them.
constexpr unsigned int knownBits = _MCW_EM | _MCW_RC | _MCW_PC | _MCW_IC;

// Copies at most size - 1 bytes and always ends with a zero: "C:" fills _MAX_DRIVE (3) exactly; a
// null output is skipped.
void copyPart(char* out, size_t size, const char* from, size_t length)
{
    if (!out) return;
    if (length > size - 1) length = size - 1;
    std::memcpy(out, from, length);
    out[length] = '\0';
}
} // namespace

unsigned int _control87(unsigned int newValue, unsigned int mask)
{
    mask &= knownBits;
    // The rounding field is refreshed before merging, so a mode set directly with fesetround shows
    // in the result.
    unsigned int word = (controlWord & ~_MCW_RC) | roundingField();
    word = (word & ~mask) | (newValue & mask);
    // _control87(_RC_CHOP, _MCW_RC) sets the field to 0x300 and switches to FE_TOWARDZERO; a mask
    // without rounding bits leaves the mode alone.
    if (mask & _MCW_RC) std::fesetround(roundingMode(word));
    controlWord = word;
    return word;
}

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext)
{
    if (!path) path = "";
    const char* rest = path;
    size_t driveLength = 0;
    // Testing rest[0] first keeps an empty path from reading past its zero.
    if (rest[0] != '\0' && rest[1] == ':')
    {
        driveLength = 2;
        rest += 2;
    }
    copyPart(drive, _MAX_DRIVE, path, driveLength);
    const char* name = rest;
    for (const char* p = rest; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    copyPart(dir, _MAX_DIR, rest, static_cast<size_t>(name - rest));
    // The extension starts at the last '.' of the name only: "C:\\a.b\\f.tar.gz" gives "C:",
    // "\\a.b\\", "f.tar" and ".gz".
    const char* dot = std::strrchr(name, '.');
    const size_t nameLength = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    copyPart(fname, _MAX_FNAME, name, nameLength);
    copyPart(ext, _MAX_EXT, name + nameLength, std::strlen(name + nameLength));
}

int _stricmp(const char* a, const char* b)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    for (;; ++a, ++b)
    {
        const unsigned char ca = lower(static_cast<unsigned char>(*a));
        const unsigned char cb = lower(static_cast<unsigned char>(*b));
        // Stops at the first differing byte, or at the end when both texts end together.
        if (ca != cb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

namespace
{
// Atomic, so a hook can be installed on one thread while another thread runs the check.
std::atomic<platform::HeapCheckHook> heapCheckHook{nullptr};
} // namespace

int _CrtCheckMemory()
{
    platform::HeapCheckHook hook = heapCheckHook.load();
    return hook ? hook() : 1;
}

platform::HeapCheckHook platform::setHeapCheckHook(HeapCheckHook hook)
{
    return heapCheckHook.exchange(hook);
}
