// Run-time library calls: the floating-point control word, path splitting and name comparison.
#pragma once

#include <cstddef>

// Floating-point control word (the run-time's bit layout).
constexpr unsigned int _MCW_EM = 0x0008001Fu;
constexpr unsigned int _EM_INEXACT = 0x00000001u;
constexpr unsigned int _EM_UNDERFLOW = 0x00000002u;
constexpr unsigned int _EM_OVERFLOW = 0x00000004u;
constexpr unsigned int _EM_ZERODIVIDE = 0x00000008u;
constexpr unsigned int _EM_INVALID = 0x00000010u;
constexpr unsigned int _EM_DENORMAL = 0x00080000u;
constexpr unsigned int _MCW_RC = 0x00000300u;
constexpr unsigned int _RC_NEAR = 0x00000000u;
constexpr unsigned int _RC_DOWN = 0x00000100u;
constexpr unsigned int _RC_UP = 0x00000200u;
constexpr unsigned int _RC_CHOP = 0x00000300u;
constexpr unsigned int _MCW_PC = 0x00030000u;
constexpr unsigned int _PC_64 = 0x00000000u;
constexpr unsigned int _PC_53 = 0x00010000u;
constexpr unsigned int _PC_24 = 0x00020000u;
constexpr unsigned int _MCW_IC = 0x00040000u;
constexpr unsigned int _IC_PROJECTIVE = 0x00000000u;
constexpr unsigned int _IC_AFFINE = 0x00040000u;
// Every exception masked, round to nearest, 53-bit precision.
constexpr unsigned int _CW_DEFAULT = _RC_NEAR | _PC_53 | _EM_INVALID | _EM_ZERODIVIDE | _EM_OVERFLOW | _EM_UNDERFLOW |
                                     _EM_INEXACT | _EM_DENORMAL;

// Returns the control word after setting the bits of `mask` from `newValue` (mask 0 only reads).
// The word is per thread and starts as _CW_DEFAULT (a new thread takes its creator's rounding
// mode, as the C library hands it on). Its rounding field drives the rounding mode of
// the thread's floating-point unit (fesetround), and reads back what that unit does. The exception
// masks, precision and infinity fields are kept in the word only: x86-64 computes in SSE, which has
// no precision or infinity control, and an unmasked exception would end the process with SIGFPE
// rather than raise an exception the caller could handle. Thread-safe.
unsigned int _control87(unsigned int newValue, unsigned int mask);

constexpr size_t _MAX_PATH = 260;
constexpr size_t _MAX_DRIVE = 3;
constexpr size_t _MAX_DIR = 256;
constexpr size_t _MAX_FNAME = 256;
constexpr size_t _MAX_EXT = 256;

// Splits a path into drive ("C:"), folder (up to and including the last '\' or '/'), file name
// and extension (from the last '.' of the name on, dot included). Any output may be null; each
// takes at most its _MAX_ size including the terminating zero, longer parts are cut. A null path
// gives empty parts. Thread-safe.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);

// Compares two zero-terminated texts byte by byte with ASCII letters taken as lower case: less
// than 0, 0 or greater than 0. Bytes above 127 compare by their value. Thread-safe.
int _stricmp(const char* a, const char* b);

// The run-time heap check: TRUE when the heap is intact, FALSE when it is damaged. No heap walker
// exists here (the sanitizer builds check every access instead), so it answers TRUE unless a hook
// answers for it. Thread-safe when the hook is.
int _CrtCheckMemory();

namespace platform
{
// Answers in place of the heap check (TRUE intact, FALSE damaged); for tests.
using HeapCheckHook = int (*)();
// Installs a hook (null: the heap counts as intact); returns the previous one. Thread-safe.
HeapCheckHook setHeapCheckHook(HeapCheckHook hook);
} // namespace platform
