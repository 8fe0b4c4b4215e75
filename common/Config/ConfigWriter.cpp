// The configuration text writer: items back to text, and the save operations.
#include "common/include/ConfigParser.h"

#include "platform/win32/debug.h"
#include "platform/win32/paths.h"
#include "common/include/ConfigToken.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace config;

namespace config
{
bool escapeText(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        const char* escape = nullptr;
        switch (c)
        {
        case 7: escape = "\\a"; break;
        case 8: escape = "\\b"; break;
        case 12: escape = "\\f"; break;
        case 10: escape = "\\n"; break;
        case 13: escape = "\\r"; break;
        case 9: escape = "\\t"; break;
        case 11: escape = "\\v"; break;
        case '\'': escape = "\\'"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '?': escape = "\\?"; break;
        default: break;
        }
        if (escape) out += escape;
        else out += c;
    }
    text.swap(out);
    return true;
}
} // namespace config

namespace
{
// The text of a real that reads back as a real, or false when there is none.
bool realText(double v, std::string& text)
{
    if (!std::isfinite(v)) return false;
    text = formatReal(v, 10);
    // Ten digits before the point come out without a point and would read back as an integer.
    if (text.find_first_of(".e") == std::string::npos) text += ".";
    // Rounding to ten digits can carry past the largest double.
    return std::isfinite(std::strtod(text.c_str(), nullptr));
}

std::string integerText(int32_t v)
{
    // "-2147483648" reads back as 0 minus a saturated 2147483647; the hexadecimal form is exact.
    if (v == INT32_MIN) return "0x80000000";
    return formatInteger(v);
}
} // namespace

void ConfigParser::appendBuffer(std::string& text, const std::string& piece, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) text += "    ";
    text += piece;
}

bool ConfigParser::saveValue(std::string& text, iterator item, int32_t& depth)
{
    switch (item.getType())
    {
    case iterator::Integer:
        text += integerText(item.getInt());
        return true;
    case iterator::Real:
    {
        std::string real;
        if (!realText(item.getDouble(), real)) return false;
        text += real;
        return true;
    }
    case iterator::String:
    {
        std::string s = item.getString();
        // no escape stands for a zero byte, and the text must not be cut at one
        if (s.find('\0') != std::string::npos) return false;
        escapeText(s);
        text += "\"" + s + "\"";
        return true;
    }
    case iterator::List:
    {
        text += "{";
        iterator last = item.end();
        for (iterator e = item.begin(); e != last; ++e)
        {
            if (!saveItem(text, e, depth)) return false;
            if (!e.isLast()) text += ", ";
        }
        text += "}";
        return true;
    }
    default:
        return false;
    }
}

bool ConfigParser::saveItem(std::string& text, iterator item, int32_t& depth)
{
    iterator::Type type = item.getType();
    if (!item.named_) return type != iterator::None && type != iterator::Block && saveValue(text, item, depth);
    if (type == iterator::Block)
    {
        appendBuffer(text, item.name() + "\n", depth);
        appendBuffer(text, "{\n", depth);
        ++depth;
        iterator last = item.end();
        for (iterator c = item.begin(); c != last; ++c)
            if (!saveItem(text, c, depth)) return false;
        --depth;
        appendBuffer(text, "}\n", depth);
        return true;
    }
    if (type == iterator::None) return false;
    appendBuffer(text, item.name() + " = ", depth);
    if (!saveValue(text, item, depth)) return false;
    text += ";\n";
    return true;
}

bool ConfigParser::save(char** text, int32_t& length)
{
    if (!DEBUG_CHECK(text != nullptr)) return false;
    *text = nullptr;
    std::string built;
    iterator last = end();
    for (iterator it = begin(); it != last; ++it)
    {
        int32_t depth = 0;
        if (!saveItem(built, it, depth)) return false;
    }
    if (built.size() >= static_cast<size_t>(INT32_MAX)) return false;
    length = static_cast<int32_t>(built.size() + 1);
    *text = new char[built.size() + 1];
    std::memcpy(*text, built.c_str(), built.size() + 1);
    return true;
}

bool ConfigParser::save(const std::string& path)
{
    char* text = nullptr;
    int32_t length = 0;
    if (!save(&text, length)) return false;
    std::string file;
    file.reserve(static_cast<size_t>(length) + static_cast<size_t>(length) / 16);
    for (int32_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] == '\n') file += '\r';
        file += text[i];
    }
    delete[] text;
    // the whole text goes to a temporary file first: a failed write leaves the old file intact
    return platform::writeFileAtomic(path, file.data(), file.size());
}

bool ConfigParser::save()
{
    if (!initialized_ || path_.empty()) return false;
    return save(path_);
}
