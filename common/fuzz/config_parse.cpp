// Fuzz target: parsing a configuration from memory, walking it, and writing it back.
#include "common/include/ConfigParser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Puts a CR before each LF. The loop stops one byte short because the saved length counts the
// final zero. For example, "a\n" with its zero (length 3) becomes "a\r\n".
std::string crlf(const char* text, int32_t length)
{
    std::string out;
    for (int32_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

// Both levels hold the same items, names and values (reals to ten digits).
bool sameLevel(ConfigParser::iterator a, ConfigParser::iterator aEnd, ConfigParser::iterator b, ConfigParser::iterator bEnd)
{
    // b advances in step with a, and running out of b first means a is longer.
    for (; a != aEnd; ++a, ++b)
    {
        if (b == bEnd) return false;
        if (a.getType() != b.getType() || a.name() != b.name()) return false;
        switch (a.getType())
        {
        case ConfigParser::iterator::Integer:
            if (a.getInt() != b.getInt()) return false;
            break;
        case ConfigParser::iterator::Real:
        {
            double x = a.getDouble(), y = b.getDouble();
            // Values that differ pass if the gap is within 1e-9 of |x|. For example, x = 1.0 and y
            // = 1.0000000005 differ by 5e-10 and match.
            if (x != y && std::fabs(x - y) > 1e-9 * std::fabs(x)) return false;
            break;
        }
        case ConfigParser::iterator::String:
            if (a.getString() != b.getString()) return false;
            break;
        case ConfigParser::iterator::Block:
        case ConfigParser::iterator::List:
            if (!sameLevel(a.begin(), a.end(), b.begin(), b.end())) return false;
            break;
        default: break;
        }
    }
    // Any items left in b after a ends make the levels differ.
    return b == bEnd;
}

void readAll(ConfigParser::iterator first, ConfigParser::iterator last)
{
    for (ConfigParser::iterator it = first; it != last; ++it)
    {
        int32_t i;
        double d;
        std::string s;
        float f;
        // Every getter runs on every item whatever its type, so each conversion path is tried; the
        // results are ignored.
        it.getInt(i);
        it.getDouble(d);
        it.getString(s);
        it.get(f);
        std::vector<int32_t> ints;
        it.getList(ints);
        if (it.getType() == ConfigParser::iterator::Block || it.getType() == ConfigParser::iterator::List)
            readAll(it.begin(), it.end());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 1 MiB are skipped, which also keeps the size within int32_t for parse.
    if (size > (1u << 20)) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    ConfigParser parser;
    if (!parser.parse(input.c_str(), static_cast<int32_t>(input.size())))
    {
        ConfigParser::Error error;
        parser.getLastError(error);
        // A failed parse must report a column inside the input; a column at or past its end
        // aborts, unless the input is empty.
        if (error.column >= static_cast<int32_t>(input.size()) && !input.empty()) std::abort();
        return 0;
    }
    readAll(parser.begin(), parser.end());

    char* text = nullptr;
    int32_t length = 0;
    // A save failure is not a finding; only text that was written must round-trip.
    if (!parser.save(&text, length)) return 0;
    std::string again = crlf(text, length);
    delete[] text;
    ConfigParser reread;
    // what the writer writes must read back with the same items
    if (!reread.parse(again.c_str(), static_cast<int32_t>(again.size())) && !again.empty()) std::abort();
    if (!sameLevel(parser.begin(), parser.end(), reread.begin(), reread.end())) std::abort();
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    // Starting corpus: blocks, nested lists, comments, escapes, hex, arithmetic, an empty block, a
    // missing value and backslashed paths, all with CR LF line ends.
    return {
        "count = 3;\r\nlimits\r\n{\r\n    low = 0.5;\r\n    sizes = {1, 2, {3, 4}};\r\n}\r\n",
        "// comment\r\nname = \"Demo\\tscene\";\r\n/* block */ ch = 'A';\r\nhex = 0x1F;\r\n",
        "a = 2*(3+4) - 7/2.0;\r\nb = -1.5e-3;\r\nflags = {true, false, ''};\r\nempty { }\r\nnone = ;\r\n",
        "ToDo\r\n{\r\n    scene = \"Vudur\\\\Terrain\\\\a.scn\";\r\n    road = \"roads.rn2\";\r\n}\r\nresult = \"out.bsf\";\r\n",
    };
}
