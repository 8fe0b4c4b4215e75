// Helpers of the configuration parser tests: CR LF fixtures built in code, parsing from memory.
#pragma once

#include "common/include/ConfigParser.h"

#include <string>

namespace configtest
{
// The text with every "\n" turned into CR LF, the line end of configuration files.
inline std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline bool parseText(ConfigParser& parser, const std::string& text)
{
    return parser.parse(text.c_str(), static_cast<int32_t>(text.size()));
}

// The LF text that save hands back, as a string.
inline std::string savedText(ConfigParser& parser)
{
    char* text = nullptr;
    int32_t length = 0;
    if (!parser.save(&text, length)) return "<save failed>";
    std::string s(text, static_cast<size_t>(length - 1));
    delete[] text;
    return s;
}
} // namespace configtest
