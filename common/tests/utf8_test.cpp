// UTF-8 decoding, encoding and counting.
#include "common/include/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace Brastel::Common;

namespace
{
// Runs f and returns the C string it throws, or an empty string when it throws nothing. Other
// exception types pass through.
std::string thrownBy(void (*f)())
{
    try
    {
        f();
    }
    catch (const char* text)
    {
        return text;
    }
    return "";
}

const unsigned char* bytes(const char* s)
{
    return reinterpret_cast<const unsigned char*>(s);
}
} // namespace

TEST(Utf8, RoundTripsEveryLength)
{
    // Codes on each side of every length boundary (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000), plus
    // the surrogate 0xD800 and 0x1FFFFF, the largest 4-byte value, which lies past 0x10FFFF and
    // still round-trips.
    const uint32_t codes[] = {0, 0x41, 0x7F, 0x80, 0x416, 0x7FF, 0x800, 0xD800, 0xFFFF, 0x10000, 0x10FFFF, 0x1FFFFF};
    const int lengths[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    for (size_t i = 0; i < std::size(codes); ++i)
    {
        SCOPED_TRACE(codes[i]);
        unsigned char buffer[8] = {};
        unsigned char* out = buffer;
        // uni2mb returns the number of bytes written and moves the cursor past them; mb2uni moves
        // its cursor by the same number of bytes.
        EXPECT_EQ(uni2mb(out, codes[i]), lengths[i]);
        EXPECT_EQ(out - buffer, lengths[i]);
        const unsigned char* in = buffer;
        EXPECT_EQ(mb2uni(in), codes[i]);
        EXPECT_EQ(in - buffer, lengths[i]);
    }
}

TEST(Utf8, KnownSequence)
{
    // 0x416 split as 5 and 6 bits: 0x416 >> 6 = 0x10, so 0xC0|0x10 = 0xD0; 0x416 & 0x3F = 0x16, so
    // 0x80|0x16 = 0x96.
    const unsigned char zhe[] = {0xD0, 0x96, 0};
    const unsigned char* in = zhe;
    EXPECT_EQ(mb2uni(in), 0x416u);
    EXPECT_EQ(in, zhe + 2);
    unsigned char out[4];
    unsigned char* cursor = out;
    uni2mb(cursor, 0x416);
    EXPECT_EQ(out[0], 0xD0);
    EXPECT_EQ(out[1], 0x96);
    // Overlong forms decode as they are.
    const unsigned char overlong[] = {0xC1, 0x81, 0};
    in = overlong;
    // 0xC1 0x81 gives (0x01 << 6) | 0x01 = 0x41, with no check for the shortest form.
    EXPECT_EQ(mb2uni(in), 0x41u);
}

TEST(Utf8, IllFormedInputThrows)
{
    struct Case
    {
        const char* name;
        std::string input;
    };
    // The cut cases end at the string's terminator, which the decoder must treat as a missing
    // continuation rather than read past.
    const Case cases[] = {
        {"lone continuation byte", "\x80"},
        {"three-byte head, then no continuation", "\xE2\x82\x41"},
        {"two-byte head cut by the terminator", "\xD0"},
        {"four-byte head cut by the terminator", "\xF0\x9F\x98"},
        {"five-byte head", "\xF8\x88\x80\x80\x80"},
        {"0xFF", "\xFF\x80\x80\x80"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const unsigned char* in = bytes(c.input.c_str());
        try
        {
            mb2uni(in);
            ADD_FAILURE() << "no exception";
        }
        catch (const char* text)
        {
            EXPECT_STREQ(text, "ill formed unicode");
            // On a throw the input cursor is left where it was.
            EXPECT_EQ(in, bytes(c.input.c_str()));   // the cursor has not moved
        }
    }
}

TEST(Utf8, TooLargeValueWritesNothing)
{
    EXPECT_EQ(thrownBy([] {
                  unsigned char out[4] = {};
                  unsigned char* cursor = out;
                  uni2mb(cursor, 0x200000);
              }),
              "too large unicode value");
    unsigned char out[4] = {};
    unsigned char* cursor = out;
    try
    {
        uni2mb(cursor, 0xFFFFFFFF);
    }
    catch (const char*)
    {
    }
    // 0xFFFFFFFF is refused before any byte is written, so both the cursor and the buffer are
    // unchanged.
    EXPECT_EQ(cursor, out);
    EXPECT_EQ(out[0], 0);
}

TEST(Utf8, CountsCodePoints)
{
    EXPECT_EQ(mbstrlen(bytes("")), 0u);
    EXPECT_EQ(mbstrlen(bytes("abc")), 3u);
    // One 1-byte, one 2-byte, one 3-byte and one 4-byte sequence: 10 bytes that count as 4 code
    // points.
    EXPECT_EQ(mbstrlen(bytes("a\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80")), 4u);
    EXPECT_EQ(thrownBy([] { mbstrlen(bytes("\xFF")); }), "ill formed unicode");
    EXPECT_EQ(thrownBy([] { mbstrlen(bytes("a\x80")); }), "ill formed unicode");
    // Cut short by the terminator: nothing past it is read.
    EXPECT_EQ(thrownBy([] { mbstrlen(bytes("ab\xE2\x82")); }), "ill formed unicode");
}
