// Code page 1251 and UTF-8 decoding for narrow names.
#include "platform/win32/codepage.h"

#include <cstdint>

namespace
{
// Code page 1251, bytes 0x80 to 0xBF (0xC0 to 0xFF are U+0410 to U+044F; 0x98 is unassigned and
// kept as U+0098).
const char16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

char16_t cp1251(unsigned char c)
{
    if (c < 0x80) return c;
    // Bytes 0xC0 to 0xFF map in order onto the 64 letters from U+0410, e.g. 0xC6 gives U+0416.
    if (c >= 0xC0) return static_cast<char16_t>(0x0410 + (c - 0xC0));
    return kHigh[c - 0x80];
}

// Strict UTF-8 (no overlong forms, no surrogates, at most U+10FFFF) into UTF-16; false otherwise.
bool decodeUtf8(const std::string& text, std::u16string& out)
{
    out.clear();
    size_t i = 0;
    while (i < text.size())
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t code;
        size_t extra;
        // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and bytes above 0xF4
        // only code points past U+10FFFF, so both fall through to the rejection.
        if (c < 0x80) { code = c; extra = 0; }
        else if (c >= 0xC2 && c <= 0xDF) { code = c & 0x1F; extra = 1; }
        else if (c >= 0xE0 && c <= 0xEF) { code = c & 0x0F; extra = 2; }
        else if (c >= 0xF0 && c <= 0xF4) { code = c & 0x07; extra = 3; }
        else return false;
        // The last continuation byte sits at i + extra, which must lie inside the text; a lone
        // 0xC3 at the end fails here.
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Three-byte forms must reach U+0800 and four-byte forms U+10000, which rejects the
        // overlong forms the lead-byte ranges let through, such as E0 80 80.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000)
        {
            // Example: U+1F600 minus 0x10000 is 0xF600; its top ten bits, 0x3D, give D83D, and its
            // low ten bits, 0x200, give DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        else
        {
            out.push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return true;
}

// Writes one BMP code unit as one to three bytes; cp1251 results are never surrogates, so three
// bytes suffice, e.g. U+0410 becomes D0 90.
void appendUtf8(std::string& out, char16_t c)
{
    if (c < 0x80)
    {
        out.push_back(static_cast<char>(c));
    }
    else if (c < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
} // namespace

namespace platform
{
char16_t cp1251ToUnicode(unsigned char byte)
{
    return cp1251(byte);
}

std::u16string ansiToWide(const std::string& text)
{
    std::u16string out;
    // Plain ASCII is well-formed UTF-8 and always returns here.
    if (decodeUtf8(text, out)) return out;
    // decodeUtf8 may have appended part of the text before it failed, so the buffer is emptied
    // before the byte-by-byte decoding.
    out.clear();
    for (char c : text) out.push_back(cp1251(static_cast<unsigned char>(c)));
    return out;
}

std::string ansiToUtf8(const std::string& text)
{
    std::u16string wide;
    if (decodeUtf8(text, wide)) return text;
    std::string out;
    for (char c : text) appendUtf8(out, cp1251(static_cast<unsigned char>(c)));
    return out;
}

std::string messageToUtf8(const std::string& text)
{
    std::u16string wide;
    if (decodeUtf8(text, wide)) return text;
    std::string out;
    size_t i = 0;
    // Runs of bytes above 127 are cut only at ASCII bytes, so a UTF-8 name and a code page 1251
    // name touching with no ASCII between them form one run, and the whole run decodes as code
    // page 1251.
    while (i < text.size())
    {
        if (static_cast<unsigned char>(text[i]) < 0x80)
        {
            out.push_back(text[i++]);
            continue;
        }
        size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
        const std::string run = text.substr(i, end - i);
        // For example, the run D0 96 stays as it is, while a lone byte C6 becomes D0 96; both then
        // show the same letter, U+0416.
        if (decodeUtf8(run, wide))
            out += run;
        else
            for (char c : run) appendUtf8(out, cp1251(static_cast<unsigned char>(c)));
        i = end;
    }
    return out;
}

std::string ansiToFileName(const std::string& text)
{
    // Part by part: a path joins names from different sources (a UTF-8 folder, a code page 1251
    // name from a data file), and one such name must not turn the others into code page 1251.
    std::string out;
    size_t start = 0;
    // The <= lets an empty text, or one ending in a separator, still process a final empty part,
    // which adds nothing; for "a\" the output is "a\".
    while (start <= text.size())
    {
        size_t end = text.find_first_of("\\/", start);
        if (end == std::string::npos) end = text.size();
        out += ansiToUtf8(text.substr(start, end - start));
        if (end == text.size()) break;
        // Each separator is copied as it is, so a '\' is never changed to '/'.
        out += text[end];
        start = end + 1;
    }
    return out;
}
} // namespace platform
