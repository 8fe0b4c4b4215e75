// UTF-8 decoding, encoding and counting.
#include "common/include/Utf8.h"

namespace Brastel::Common
{
namespace
{
const char* const kIllFormed = "ill formed unicode";

unsigned char continuation(const unsigned char* p)
{
    // A zero terminator fails the 10xxxxxx test too, so a truncated sequence throws instead of
    // reading past the end.
    if ((*p & 0xC0) != 0x80) throw kIllFormed;
    return *p & 0x3F;
}
} // namespace

uint32_t mb2uni(const unsigned char*& cursor)
{
    const unsigned char* p = cursor;
    uint32_t b0 = p[0];
    if (b0 < 0x80)
    {
        cursor = p + 1;
        return b0;
    }
    // Bytes 0x80 to 0xBF are continuation bytes and cannot start a character.
    if (b0 < 0xC0) throw kIllFormed;
    // Each byte is checked before the next is read, so a terminating zero stops the walk.
    uint32_t b1 = continuation(p + 1);
    if (!(b0 & 0x20))
    {
        cursor = p + 2;
        // Two bytes 0xC3 0xA9 give (0x03 << 6) | 0x29 = 0xE9.
        return ((b0 & 0x1F) << 6) | b1;
    }
    uint32_t b2 = continuation(p + 2);
    if (!(b0 & 0x10))
    {
        cursor = p + 3;
        return ((b0 & 0x0F) << 12) | (b1 << 6) | b2;
    }
    uint32_t b3 = continuation(p + 3);
    if (!(b0 & 0x08))
    {
        cursor = p + 4;
        return ((b0 & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
    }
    // Lead bytes 0xF8 and above are rejected, after their three following bytes have been checked.
    throw kIllFormed;
}

int uni2mb(unsigned char*& cursor, uint32_t c)
{
    unsigned char* p = cursor;
    int n;
    if (c < 0x80)
    {
        p[0] = static_cast<unsigned char>(c);
        n = 1;
    }
    else if (c < 0x800)
    {
        // This reverses the decoding example: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    }
    else if (c <= 0xFFFF)
    {
        p[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    }
    else if (c <= 0x1FFFFF)
    {
        // Values up to 0x1FFFFF fit this four-byte form, the lead byte 0xF0 | (c >> 18) being at
        // most 0xF7; larger values throw.
        p[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        p[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        p[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    }
    else
    {
        throw "too large unicode value";
    }
    // The cursor moves past the bytes written; nothing is bounds-checked, so the caller must have
    // room for up to four.
    cursor = p + n;
    return n;
}

size_t mbstrlen(const unsigned char* text)
{
    // Counts characters, not bytes: "a" followed by 0xC3 0xA9 gives 2.
    size_t count = 0;
    const unsigned char* p = text;
    while (*p)
    {
        int length;
        if (*p < 0x80)
            length = 1;
        else if ((*p & 0xE0) == 0xC0)
            length = 2;
        else if ((*p & 0xF0) == 0xE0)
            length = 3;
        else if ((*p & 0xF8) == 0xF0)
            length = 4;
        else
            throw kIllFormed;
        // The skipped bytes are not checked, except that the terminator ends the walk.
        for (int i = 1; i < length; ++i)
            if (p[i] == 0) throw kIllFormed;
        p += length;
        ++count;
    }
    return count;
}
} // namespace Brastel::Common
