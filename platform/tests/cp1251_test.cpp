// The code page 1251 letter table.
#include "platform/win32/cp1251.h"

#include <gtest/gtest.h>

#include <set>

// Each of the 256 byte values is checked. The expected letters are both ASCII cases, every byte
// from 0xC0 to 0xFF, and the listed upper-half bytes.
TEST(Cp1251, LettersAreExactlyTheTable)
{
    std::set<int> letters;
    for (int c = 'A'; c <= 'Z'; ++c) letters.insert(c);
    for (int c = 'a'; c <= 'z'; ++c) letters.insert(c);
    for (int c = 0xC0; c <= 0xFF; ++c) letters.insert(c);
    for (int c : {0x80, 0x81, 0x83, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xA1,
                  0xA2, 0xA3, 0xA5, 0xA8, 0xAA, 0xAF, 0xB2, 0xB3, 0xB4, 0xB5, 0xB8, 0xBA, 0xBC, 0xBD, 0xBE, 0xBF})
        letters.insert(c);
    for (int c = 0; c < 256; ++c)
    {
        SCOPED_TRACE(c);
        // IsCharAlphaA returns a BOOL, so a nonzero result is compared against membership in the
        // set. SCOPED_TRACE prints the byte that disagrees.
        EXPECT_EQ(IsCharAlphaA(static_cast<CHAR>(c)) != 0, letters.count(c) == 1);
    }
}

TEST(Cp1251, PunctuationAndSymbolsOfTheUpperHalfAreNotLetters)
{
    // quotes, dashes, euro, no-break space, section sign, numero sign, guillemets
    for (int c : {0x82, 0x84, 0x85, 0x88, 0x91, 0x96, 0x97, 0x98, 0xA0, 0xA7, 0xAB, 0xB9, 0xBB})
    {
        SCOPED_TRACE(c);
        EXPECT_FALSE(IsCharAlphaA(static_cast<CHAR>(c)));
    }
    EXPECT_FALSE(IsCharAlphaA('0'));
    EXPECT_FALSE(IsCharAlphaA('_'));
    EXPECT_FALSE(IsCharAlphaA('\0'));
}
