// The letter table of code page 1251.
#include "platform/win32/cp1251.h"

#include <array>

namespace
{
// Bytes above 127 that are letters in code page 1251: the Serbian, Macedonian, Ukrainian and
// Belarusian letters of rows 0x80-0xBF, the micro sign, and the Russian alphabet 0xC0-0xFF.
constexpr unsigned char upperLetters[] = {
    0x80, // CYRILLIC CAPITAL LETTER DJE
    0x81, // CYRILLIC CAPITAL LETTER GJE
    0x83, // CYRILLIC SMALL LETTER GJE
    0x8A, // CYRILLIC CAPITAL LETTER LJE
    0x8C, // CYRILLIC CAPITAL LETTER NJE
    0x8D, // CYRILLIC CAPITAL LETTER KJE
    0x8E, // CYRILLIC CAPITAL LETTER TSHE
    0x8F, // CYRILLIC CAPITAL LETTER DZHE
    0x90, // CYRILLIC SMALL LETTER DJE
    0x9A, // CYRILLIC SMALL LETTER LJE
    0x9C, // CYRILLIC SMALL LETTER NJE
    0x9D, // CYRILLIC SMALL LETTER KJE
    0x9E, // CYRILLIC SMALL LETTER TSHE
    0x9F, // CYRILLIC SMALL LETTER DZHE
    0xA1, // CYRILLIC CAPITAL LETTER SHORT U
    0xA2, // CYRILLIC SMALL LETTER SHORT U
    0xA3, // CYRILLIC CAPITAL LETTER JE
    0xA5, // CYRILLIC CAPITAL LETTER GHE WITH UPTURN
    0xA8, // CYRILLIC CAPITAL LETTER IO
    0xAA, // CYRILLIC CAPITAL LETTER UKRAINIAN IE
    0xAF, // CYRILLIC CAPITAL LETTER YI
    0xB2, // CYRILLIC CAPITAL LETTER BYELORUSSIAN-UKRAINIAN I
    0xB3, // CYRILLIC SMALL LETTER BYELORUSSIAN-UKRAINIAN I
    0xB4, // CYRILLIC SMALL LETTER GHE WITH UPTURN
    0xB5, // MICRO SIGN (a lowercase letter)
    0xB8, // CYRILLIC SMALL LETTER IO
    0xBA, // CYRILLIC SMALL LETTER UKRAINIAN IE
    0xBC, // CYRILLIC SMALL LETTER JE
    0xBD, // CYRILLIC CAPITAL LETTER DZE
    0xBE, // CYRILLIC SMALL LETTER DZE
    0xBF, // CYRILLIC SMALL LETTER YI
};

constexpr std::array<bool, 256> buildTable()
{
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (unsigned char c : upperLetters) t[c] = true;
    for (int c = 0xC0; c <= 0xFF; ++c) t[c] = true; // А..я
    return t;
}

constexpr std::array<bool, 256> letterTable = buildTable();
} // namespace

BOOL IsCharAlphaA(CHAR ch)
{
    return letterTable[static_cast<unsigned char>(ch)] ? TRUE : FALSE;
}
