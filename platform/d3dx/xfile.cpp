// The X-file check. It follows the reader library's grammar token for token (the same token
// boundaries, the same number reading, the same shared count of a binary number list), so that
// on every file it accepts both see the same values; it refuses what the reader would read past
// the end of the file or use as an unchecked array index.
#include "platform/d3dx/xfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace platform::d3dx
{
namespace
{
// Exception type for every refusal. `checkXFile` catches only this type, so any other exception,
// such as a failed allocation, passes through to its caller.
struct Refused : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Walks the file once, front to back. `p_` is the cursor that every helper moves forward.
// `binary_` picks the tokenizer. `binaryCount_` carries a partly used binary number list across
// separate `readInt`/`readFloat` calls.
class Checker
{
public:
    // Keeps raw pointers into `bytes`, so the string must outlive the `Checker` and stay unchanged
    // while `run` works.
    explicit Checker(const std::string& bytes)
        : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size())
    {
    }

    void run()
    {
        // The header is 16 bytes: a 4-byte magic, 4 bytes this code does not inspect, a 4-byte
        // format tag at offset 8 and a 4-byte float size at offset 12. The length test comes first
        // so that the three `memcmp` calls stay inside the buffer.
        if (end_ - p_ < 16 || std::memcmp(p_, "xof ", 4) != 0) fail("not an X file");
        if (std::memcmp(p_ + 8, "txt ", 4) == 0) binary_ = false;
        else if (std::memcmp(p_ + 8, "bin ", 4) == 0) binary_ = true;
        else if (std::memcmp(p_ + 8, "tzip", 4) == 0 || std::memcmp(p_ + 8, "bzip", 4) == 0)
            fail("compressed X files are not supported");
        else fail("unknown X file format");
        // `floatSize_` is the number of bytes each binary float takes. Text mode never uses it.
        if (std::memcmp(p_ + 12, "0032", 4) == 0) floatSize_ = 4;
        else if (std::memcmp(p_ + 12, "0064", 4) == 0) floatSize_ = 8;
        else fail("unknown float size");
        p_ += 16;
        // In text mode this drops the rest of the header line. In binary mode the tokens start
        // right after the 16 header bytes.
        skipLine();
        for (;;)
        {
            std::string name = token();
            // `token` returns an empty string only at the end of the input, so a file can end
            // between top-level objects. Inside an object, running out is refused.
            if (name.empty()) break;
            if (name == "template") templateObject();
            else if (name == "Frame") frame();
            else if (name == "Mesh") mesh();
            else if (name == "AnimTicksPerSecond")
            {
                head();
                readInt();
                closingBrace();
            }
            else if (name == "AnimationSet") animationSet();
            else if (name == "Material") material();
            else if (name == "}") continue;
            else unknownObject();
        }
    }

private:
    // The message carries the cursor offset from the start of the buffer. For example, a failure
    // after the 16-byte header and one 2-byte token reports "at byte 18".
    [[noreturn]] void fail(const char* why) { throw Refused(std::string(why) + " at byte " + std::to_string(p_ - begin_)); }

    size_t left() const { return static_cast<size_t>(end_ - p_); }
    bool at(char c) const { return p_ < end_ && *p_ == c; }
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Reads a little-endian 16-bit value. For example, bytes 1F 00 give 0x1F, the template token.
    uint32_t word()
    {
        if (left() < 2) fail("unexpected end of file");
        uint32_t v = static_cast<uint8_t>(p_[0]) | static_cast<uint8_t>(p_[1]) << 8;
        p_ += 2;
        return v;
    }
    uint32_t dword()
    {
        if (left() < 4) fail("unexpected end of file");
        uint32_t v = 0;
        // Assembles a little-endian 32-bit value from the highest byte down. For example, bytes 01
        // 02 03 04 give 0x04030201.
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p_[i]);
        p_ += 4;
        return v;
    }
    // Takes a 64-bit count so that a list length times the element size cannot wrap before it is
    // compared with the bytes left.
    void skip(uint64_t bytes)
    {
        if (bytes > left()) fail("unexpected end of file");
        p_ += bytes;
    }

    // Consumes up to and including the first CR or LF. In a CRLF pair the LF is left behind, and
    // the next `skipSpace` eats it.
    void skipLine()
    {
        if (binary_) return;
        while (p_ < end_)
        {
            char c = *p_++;
            if (c == '\n' || c == '\r') return;
        }
    }
    void skipSpace()
    {
        if (binary_) return;
        for (;;)
        {
            while (p_ < end_ && space(*p_)) ++p_;
            if (p_ >= end_) return;
            // Both `#` and `//` start a comment that runs to the end of the line. The loop then
            // skips any whitespace after it.
            if (*p_ == '#' || (*p_ == '/' && p_ + 1 < end_ && p_[1] == '/')) skipLine();
            else return;
        }
    }

    // The next token; empty only at the end of the file.
    std::string token()
    {
        if (binary_)
        {
            if (left() == 0) return {};
            uint32_t t = word();
            switch (t)
            {
            case 1:
            case 2:
            {
                uint32_t length = dword();
                // The length must fit in the remaining bytes before the string is built, so a huge
                // declared length fails instead of reading past `end_`.
                if (length > 0x7FFFFFFF || length > left()) fail("name runs past the end");
                std::string s(p_, length);
                p_ += length;
                // Token 2 carries a trailing terminator word, which must be the comma (0x13) or
                // semicolon (0x14) code.
                if (t == 2)
                {
                    uint32_t terminator = word();
                    if (terminator != 0x13 && terminator != 0x14) fail("string without terminator");
                }
                if (s.empty()) fail("empty name");
                return s;
            }
            case 3: skip(4); return "<integer>";
            case 5: skip(16); return "<guid>";
            // The list payload is skipped whole. A count of 0xFFFFFFFF needs about 16 GiB at 4
            // bytes each, which the 64-bit product reports honestly, so it is refused.
            case 6: skip(uint64_t{dword()} * 4); return "<int_list>";
            case 7: skip(uint64_t{dword()} * floatSize_); return "<flt_list>";
            case 0x0a: return "{";
            case 0x0b: return "}";
            case 0x0c: return "(";
            case 0x0d: return ")";
            case 0x0e: return "[";
            case 0x0f: return "]";
            case 0x10: return "<";
            case 0x11: return ">";
            case 0x12: return ".";
            case 0x13: return ",";
            case 0x14: return ";";
            case 0x1f: return "template";
            default:
                // Type keywords 0x28 to 0x34 carry no payload.
                if (t >= 0x28 && t <= 0x34) return "<type>";
                fail("unknown binary token");
            }
        }
        skipSpace();
        std::string s;
        // A text token is a run of non-space characters cut at `;`, `}`, `{` or `,`. Such a
        // character becomes a token of its own only when nothing came before it. For example,
        // "Mesh{" yields "Mesh" and then "{", and ";;" yields two ";" tokens.
        while (p_ < end_ && !space(*p_))
        {
            char c = *p_;
            if (c == ';' || c == '}' || c == '{' || c == ',')
            {
                if (s.empty())
                {
                    s.push_back(c);
                    ++p_;
                }
                break;
            }
            s.push_back(c);
            ++p_;
        }
        return s;
    }

    void closingBrace()
    {
        if (token() != "}") fail("closing brace expected");
    }
    void semicolon()
    {
        // In binary mode punctuation is not checked here, so these separator helpers consume
        // nothing.
        if (binary_) return;
        if (token() != ";") fail("semicolon expected");
    }
    void separator()
    {
        if (binary_) return;
        std::string t = token();
        if (t != "," && t != ";") fail("separator expected");
    }
    void optionalSeparator()
    {
        if (binary_) return;
        skipSpace();
        // Consumes at most one `;` or `,`, which ends a group such as the extra `;` in "1;2;3;;".
        if (p_ < end_ && (*p_ == ';' || *p_ == ',')) ++p_;
    }
    void head()
    {
        std::string t = token();
        // Accepts "{" either at once or after exactly one token, the object's name. The second
        // `token` call happens only when the first was not "{". For example, "Mesh box {" passes,
        // while "Mesh a b {" fails.
        if (t != "{" && token() != "{") fail("opening brace expected");
    }
    void string()
    {
        if (binary_)
        {
            if (token().empty()) fail("string expected");
            return;
        }
        skipSpace();
        // A text string runs from a quote to the next quote, which must be followed directly by
        // `;`.
        if (!at('"')) fail("string expected");
        ++p_;
        while (p_ < end_ && *p_ != '"') ++p_;
        // `left() < 2` also covers a missing closing quote, where `p_` has reached `end_`.
        if (left() < 2 || p_[1] != ';') fail("unterminated string");
        p_ += 2;
    }

    uint32_t readInt()
    {
        if (binary_)
        {
            // A new token is read only when the current list is used up. An integer list of N
            // values then feeds the next N `readInt` calls, even across different fields. A single
            // integer token counts as a list of one.
            if (binaryCount_ == 0)
            {
                uint32_t t = word();
                if (t == 6) binaryCount_ = dword();
                else if (t == 3) binaryCount_ = 1;
                else fail("integer expected");
            }
            --binaryCount_;
            // `dword` refuses a list whose declared count is larger than the bytes that follow.
            return dword();
        }
        skipSpace();
        bool negative = at('-');
        if (negative) ++p_;
        if (!(p_ < end_ && digit(*p_))) fail("number expected");
        uint32_t n = 0;
        while (p_ < end_ && digit(*p_)) n = n * 10u + static_cast<uint32_t>(*p_++ - '0');
        // Every text integer must be followed by `,` or `;`.
        separator();
        return negative ? 0u - n : n;
    }

    void digits(int limit)
    {
        int count = 0;
        while (p_ < end_ && digit(*p_))
        {
            ++p_;
            // Refuses once more than `limit` digits appear in a row.
            if (++count > limit) fail("number too long");
        }
    }

    void readFloat()
    {
        if (binary_)
        {
            if (binaryCount_ == 0)
            {
                // Binary floats must come from a float list token. Each value takes `floatSize_`
                // bytes, and a short list fails in `skip`.
                if (word() != 7) fail("float list expected");
                binaryCount_ = dword();
            }
            --binaryCount_;
            skip(floatSize_);
            return;
        }
        skipSpace();
        auto startsWith = [&](const char* s) {
            size_t n = std::strlen(s);
            return left() >= n && std::memcmp(p_, s, n) == 0;
        };
        if (startsWith("-1.#IND00") || startsWith("1.#IND00") || startsWith("1.#QNAN0")) fail("special float");
        if (at('-') || at('+')) ++p_;
        auto decimalMark = [&] {
            // A decimal mark is `.` or `,` followed by a digit. For example, "0,5;" reads as a
            // single number rather than two.
            return p_ + 1 < end_ && (*p_ == '.' || *p_ == ',') && digit(p_[1]);
        };
        if (!(p_ < end_ && digit(*p_)) && !decimalMark()) fail("number expected");
        // The integer part may have up to 18 digits. The fraction may have up to 2^20 digits, and
        // a trailing bare "." as in "1." is also accepted.
        if (!at('.') && !at(',')) digits(18);
        if (decimalMark())
        {
            ++p_;
            digits(1 << 20);
        }
        else if (at('.'))
        {
            ++p_;
        }
        if (at('e') || at('E'))
        {
            ++p_;
            if (at('-') || at('+')) ++p_;
            if (!(p_ < end_ && digit(*p_))) fail("exponent expected");
            digits(18);
        }
        separator();
    }
    // Reads `n` separated floats, then at most one extra separator that closes the group.
    void floats(int n)
    {
        for (int i = 0; i < n; ++i) readFloat();
        optionalSeparator();
    }

    void templateObject()
    {
        head();
        // Discards the first token after the brace. Then everything up to the first `}` is
        // skipped, without counting nested braces.
        token();
        for (;;)
        {
            std::string t = token();
            if (t == "}") return;
            if (t.empty()) fail("unexpected end of file in template");
        }
    }

    // Skips tokens up to the first `{`, which also swallows the object's name. It then balances
    // braces, so nested children of any depth are passed over.
    void unknownObject()
    {
        for (;;)
        {
            std::string t = token();
            if (t.empty()) fail("unexpected end of file");
            if (t == "{") break;
        }
        for (unsigned depth = 1; depth > 0;)
        {
            std::string t = token();
            if (t.empty()) fail("unexpected end of file");
            if (t == "{") ++depth;
            else if (t == "}") --depth;
        }
    }

    void frame()
    {
        // The reader descends frames recursively.
        if (++depth_ > 64) fail("frames nested too deeply");
        head();
        for (;;)
        {
            std::string t = token();
            if (t.empty()) fail("unexpected end of file in frame");
            if (t == "}")
            {
                --depth_;
                return;
            }
            if (t == "Frame") frame();
            else if (t == "FrameTransformMatrix")
            {
                head();
                // A transform is 16 separated floats followed by one `;`.
                for (int i = 0; i < 16; ++i) readFloat();
                semicolon();
                closingBrace();
            }
            else if (t == "Mesh") mesh();
            else unknownObject();
        }
    }

    void material()
    {
        head();
        // Four floats, then one float, then two groups of three, each group closed by its optional
        // separator.
        floats(4);
        readFloat();
        floats(3);
        floats(3);
        for (;;)
        {
            std::string t = token();
            if (t.empty()) fail("unexpected end of file in material");
            if (t == "}") return;
            if (t == "TextureFilename" || t == "TextureFileName" || t == "NormalmapFilename" ||
                t == "NormalmapFileName")
            {
                head();
                string();
                closingBrace();
            }
            else unknownObject();
        }
    }

    void mesh()
    {
        head();
        // `vertices` is the bound for every later per-vertex index check in this mesh.
        const uint32_t vertices = readInt();
        for (uint32_t v = 0; v < vertices; ++v) floats(3);
        const uint32_t faces = readInt();
        for (uint32_t f = 0; f < faces; ++f)
        {
            uint32_t corners = readInt();
            for (uint32_t c = 0; c < corners; ++c)
                if (readInt() >= vertices) fail("face corner beyond the vertices");
            optionalSeparator();
        }
        bool normals = false, materials = false;
        int texCoordSets = 0, colorSets = 0;
        for (;;)
        {
            std::string t = token();
            if (t.empty()) fail("unexpected end of file in mesh");
            if (t == "}") return;
            if (t == "MeshNormals")
            {
                // `exchange` returns the old flag, so only the first `MeshNormals` block is
                // allowed.
                if (std::exchange(normals, true)) fail("second normal list");
                head();
                const uint32_t count = readInt();
                for (uint32_t n = 0; n < count; ++n) floats(3);
                // The normal-face list must have exactly as many faces as the mesh, and each index
                // must be below the normal count just read.
                if (readInt() != faces) fail("normal faces differ from faces");
                for (uint32_t f = 0; f < faces; ++f)
                {
                    uint32_t corners = readInt();
                    for (uint32_t c = 0; c < corners; ++c)
                        if (readInt() >= count) fail("normal index beyond the normals");
                    optionalSeparator();
                }
                closingBrace();
            }
            else if (t == "MeshTextureCoords")
            {
                // At most 8 texture coordinate sets and 8 colour sets are allowed per mesh.
                if (++texCoordSets > 8) fail("too many texture coordinate sets");
                head();
                if (readInt() != vertices) fail("texture coordinates differ from vertices");
                for (uint32_t v = 0; v < vertices; ++v) floats(2);
                closingBrace();
            }
            else if (t == "MeshVertexColors")
            {
                if (++colorSets > 8) fail("too many colour sets");
                head();
                const uint32_t count = readInt();
                if (count != vertices) fail("colours differ from vertices");
                for (uint32_t c = 0; c < count; ++c)
                {
                    // Each colour entry is a vertex index below `vertices`, four floats, and in
                    // text mode at most one trailing separator.
                    if (readInt() >= vertices) fail("colour of a missing vertex");
                    floats(4);
                    if (!binary_)
                    {
                        skipSpace();
                        if (at(';') || at(',')) ++p_;
                    }
                }
                closingBrace();
            }
            else if (t == "MeshMaterialList")
            {
                if (std::exchange(materials, true)) fail("second material list");
                materialList(faces);
            }
            else if (t == "XSkinMeshHeader")
            {
                head();
                for (int i = 0; i < 3; ++i) readInt();
                closingBrace();
            }
            else if (t == "SkinWeights")
            {
                head();
                string();
                const uint32_t weights = readInt();
                for (uint32_t w = 0; w < weights; ++w)
                    if (readInt() >= vertices) fail("weight of a missing vertex");
                for (uint32_t w = 0; w < weights; ++w) readFloat();
                for (int i = 0; i < 16; ++i) readFloat();
                semicolon();
                closingBrace();
            }
            else unknownObject();
        }
    }

    // The first integer, the declared material count, is read and ignored. Instead, the materials
    // actually present are counted and compared with the highest face index.
    void materialList(uint32_t faces)
    {
        head();
        readInt();
        const uint32_t indices = readInt();
        // The index count must equal the face count, or be 1 when there is at least one face.
        if (indices != faces && !(indices == 1 && faces > 0)) fail("material indices differ from faces");
        uint32_t highest = 0;
        for (uint32_t i = 0; i < indices; ++i)
        {
            uint32_t m = readInt();
            // Capping `m` below 0x7FFFFFFF keeps `m + 1` from wrapping. For example, indices 0 and
            // 2 give `highest` 3, which then needs at least three entries.
            if (m >= 0x7FFFFFFF) fail("material number out of range");
            highest = std::max(highest, m + 1);
        }
        if (!binary_ && at(';')) ++p_;
        uint32_t entries = 0;
        for (;;)
        {
            std::string t = token();
            if (t.empty()) fail("unexpected end of file in material list");
            if (t == "}") break;
            if (t == "{")
            {
                // A `{ name }` reference counts as one material entry, just like an inline
                // Material.
                token();
                closingBrace();
                ++entries;
            }
            else if (t == "Material")
            {
                material();
                ++entries;
            }
            else if (t == ";") continue;
            else unknownObject();
        }
        // Every face material index must point at an entry that was actually listed.
        if (highest > entries) fail("face material beyond the materials");
    }

    void animationSet()
    {
        head();
        for (;;)
        {
            std::string t = token();
            if (t.empty()) fail("unexpected end of file in animation set");
            if (t == "}") return;
            if (t == "Animation") animation();
            else unknownObject();
        }
    }

    void animation()
    {
        head();
        for (;;)
        {
            std::string t = token();
            if (t.empty()) fail("unexpected end of file in animation");
            if (t == "}") return;
            if (t == "AnimationKey") animationKey();
            else if (t == "AnimationOptions") unknownObject();
            else if (t == "{")
            {
                token();
                closingBrace();
            }
            else unknownObject();
        }
    }

    // Each key is a time integer, a value count and the values, followed by a separator. Type 0
    // needs 4 floats, types 1 and 2 need 3, and types 3 and 4 need 16. Any other type is refused.
    void animationKey()
    {
        head();
        const uint32_t type = readInt();
        const uint32_t keys = readInt();
        for (uint32_t k = 0; k < keys; ++k)
        {
            readInt();
            switch (type)
            {
            case 0:
                // A rotation of 4 floats and a matrix of 16 floats take an explicit `;`, while a
                // vector of 3 floats gets the optional separator from `floats`.
                if (readInt() != 4) fail("bad rotation key");
                for (int i = 0; i < 4; ++i) readFloat();
                semicolon();
                break;
            case 1:
            case 2:
                if (readInt() != 3) fail("bad vector key");
                floats(3);
                break;
            case 3:
            case 4:
                if (readInt() != 16) fail("bad matrix key");
                for (int i = 0; i < 16; ++i) readFloat();
                semicolon();
                break;
            default: fail("unknown key type");
            }
            separator();
        }
        closingBrace();
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    bool binary_ = false;
    uint32_t floatSize_ = 4;
    // Values left in the current binary integer or float list, shared by `readInt` and
    // `readFloat`.
    uint32_t binaryCount_ = 0;
    // Current frame nesting depth.
    int depth_ = 0;
};
} // namespace

// Returns true when the whole file passes. `reason` is written only on refusal and holds the
// message with its byte offset.
bool checkXFile(const std::string& bytes, std::string& reason)
{
    try
    {
        Checker(bytes).run();
        return true;
    }
    catch (const Refused& e)
    {
        reason = e.what();
        return false;
    }
}
} // namespace platform::d3dx
