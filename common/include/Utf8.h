// Stepping through UTF-8 text one code point at a time. Malformed input throws a character
// string: "ill formed unicode" or "too large unicode value".
#pragma once

#include <cstddef>
#include <cstdint>

namespace Brastel::Common
{
// Decodes the sequence at the cursor and moves the cursor past it. Overlong forms and surrogates
// decode as they are.
uint32_t mb2uni(const unsigned char*& cursor);
// Writes the 1 to 4 bytes of `code` (at most 0x1FFFFF) at the cursor, moves it past them and
// returns their number; nothing is written for a larger value.
int uni2mb(unsigned char*& cursor, uint32_t code);
// Code points before the terminating zero. A sequence cut short by the zero throws; nothing past
// the zero is read.
size_t mbstrlen(const unsigned char* text);
} // namespace Brastel::Common
