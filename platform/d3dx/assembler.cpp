// The shader assembler: vertex shader 1.0/1.1 and pixel shader 1.0 to 1.4 text into Direct3D 8 tokens.
#include "platform/d3dx/d3dx8core.h"
#include "platform/win32/paths.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Bit layout of the tokens built below: parameter tokens carry paramBit, instruction tokens may
// carry coissueBit, write masks sit at bit 16 (fullMask covers all four components), swizzles at
// bits 16 to 23, modifiers at bit 24 and register types at bit 28.
constexpr DWORD paramBit = 0x80000000u;
constexpr DWORD coissueBit = 0x40000000u;
constexpr DWORD endToken = 0x0000FFFFu;
constexpr DWORD saturateBit = 1u << 20;
constexpr DWORD relativeBit = 1u << 13;
constexpr DWORD fullMask = 0xFu << 16;
// 0xE4 packs the components 0, 1, 2 and 3 at two bits each (0 | 1<<2 | 2<<4 | 3<<6 = 228), so each
// component reads itself.
constexpr DWORD identitySwizzle = 0xE4u << 16;

// Register type field, shifted to bit 28 of parameter tokens. Type 3 stands for a0 in vertex
// shaders and for the t registers in pixel shaders, as registerName maps them.
enum RegType : DWORD
{
    Temp = 0,
    Input = 1,
    Const = 2,
    AddrOrTexture = 3,
    RastOut = 4,
    AttrOut = 5,
    TexCrdOut = 6
};

// Source modifier field at bit 24 of a source token. source() picks the value from a leading '-',
// a leading "1-" and the "_suffix".
enum Modifier : DWORD
{
    ModNone = 0,
    ModNeg = 1,
    ModBias = 2,
    ModBiasNeg = 3,
    ModSign = 4,
    ModSignNeg = 5,
    ModComp = 6,
    ModX2 = 7,
    ModX2Neg = 8,
    ModDz = 9,
    ModDw = 10
};

// Which operands an instruction takes in which shader kinds.
struct OpInfo
{
    // Written as the instruction token, with coissueBit added for lines that start with '+'.
    DWORD opcode;
    int sources;      // source operands after the destination
    bool dest;        // has a destination operand
    bool vs;          // allowed in vertex shaders
    DWORD psMin;      // lowest pixel shader minor version (0xFF: none)
    DWORD psMax;      // highest pixel shader minor version
    bool texture;     // counts as a texture instruction in pixel shaders
};

// Pixel shader 1.4 reuses opcodes 64 and 66 under the names texcrd and texld, each with one
// source, while texcoord and tex take only a destination and stop at ps.1.3. The psMin/psMax
// ranges keep exactly one name valid per version.
const std::map<std::string, OpInfo>& opTable()
{
    static const std::map<std::string, OpInfo> table = {
        {"nop", {0, 0, false, true, 0, 4, false}},
        {"mov", {1, 1, true, true, 0, 4, false}},
        {"add", {2, 2, true, true, 0, 4, false}},
        {"sub", {3, 2, true, true, 0, 4, false}},
        {"mad", {4, 3, true, true, 0, 4, false}},
        {"mul", {5, 2, true, true, 0, 4, false}},
        {"rcp", {6, 1, true, true, 0xFF, 0, false}},
        {"rsq", {7, 1, true, true, 0xFF, 0, false}},
        {"dp3", {8, 2, true, true, 0, 4, false}},
        {"dp4", {9, 2, true, true, 2, 4, false}},
        {"min", {10, 2, true, true, 0xFF, 0, false}},
        {"max", {11, 2, true, true, 0xFF, 0, false}},
        {"slt", {12, 2, true, true, 0xFF, 0, false}},
        {"sge", {13, 2, true, true, 0xFF, 0, false}},
        {"exp", {14, 1, true, true, 0xFF, 0, false}},
        {"log", {15, 1, true, true, 0xFF, 0, false}},
        {"lit", {16, 1, true, true, 0xFF, 0, false}},
        {"dst", {17, 2, true, true, 0xFF, 0, false}},
        {"lrp", {18, 3, true, false, 0, 4, false}},
        {"frc", {19, 1, true, true, 0xFF, 0, false}},
        {"m4x4", {20, 2, true, true, 0xFF, 0, false}},
        {"m4x3", {21, 2, true, true, 0xFF, 0, false}},
        {"m3x4", {22, 2, true, true, 0xFF, 0, false}},
        {"m3x3", {23, 2, true, true, 0xFF, 0, false}},
        {"m3x2", {24, 2, true, true, 0xFF, 0, false}},
        {"texcoord", {64, 0, true, false, 0, 3, true}},
        {"texcrd", {64, 1, true, false, 4, 4, true}},
        {"texkill", {65, 0, true, false, 0, 4, true}},
        {"tex", {66, 0, true, false, 0, 3, true}},
        {"texld", {66, 1, true, false, 4, 4, true}},
        {"texbem", {67, 1, true, false, 0, 3, true}},
        {"texbeml", {68, 1, true, false, 0, 3, true}},
        {"texreg2ar", {69, 1, true, false, 0, 3, true}},
        {"texreg2gb", {70, 1, true, false, 0, 3, true}},
        {"texm3x2pad", {71, 1, true, false, 0, 3, true}},
        {"texm3x2tex", {72, 1, true, false, 0, 3, true}},
        {"texm3x3pad", {73, 1, true, false, 0, 3, true}},
        {"texm3x3tex", {74, 1, true, false, 0, 3, true}},
        {"texm3x3diff", {75, 1, true, false, 0, 0, true}},
        {"texm3x3spec", {76, 2, true, false, 0, 3, true}},
        {"texm3x3vspec", {77, 1, true, false, 0, 3, true}},
        {"expp", {78, 1, true, true, 0xFF, 0, false}},
        {"logp", {79, 1, true, true, 0xFF, 0, false}},
        {"cnd", {80, 3, true, false, 0, 4, false}},
        {"texreg2rgb", {82, 1, true, false, 2, 3, true}},
        {"texdp3tex", {83, 1, true, false, 2, 3, true}},
        {"texm3x2depth", {84, 1, true, false, 3, 3, true}},
        {"texdp3", {85, 1, true, false, 2, 3, true}},
        {"texm3x3", {86, 1, true, false, 2, 3, true}},
        {"texdepth", {87, 0, true, false, 4, 4, true}},
        {"cmp", {88, 3, true, false, 2, 4, false}},
        {"bem", {89, 2, true, false, 4, 4, false}},
    };
    return table;
}

std::string lower(std::string s)
{
    // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
    // accept.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    // A line of only blanks becomes "", which run() then skips.
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Removes comments (";", "//" and "/* */"), keeping the line structure.
std::vector<std::string> sourceLines(const std::string& text)
{
    // Starts with one empty entry so the first text has somewhere to go. Each '\n' opens a new
    // entry, even inside block comments, so entry i always holds source line i + 1 and error
    // messages keep their line numbers.
    std::vector<std::string> lines(1);
    bool block = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '\n')
        {
            lines.emplace_back();
            continue;
        }
        if (block)
        {
            if (c == '*' && i + 1 < text.size() && text[i + 1] == '/')
            {
                block = false;
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*')
        {
            block = true;
            ++i;
            continue;
        }
        // ";" and "//" drop the rest of the line but leave the '\n' for the next pass of the loop,
        // so "mov r0, v0 ; copy" keeps "mov r0, v0 ".
        if (c == ';' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/'))
        {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
            continue;
        }
        lines.back().push_back(c);
    }
    return lines;
}

class Assembler
{
public:
    // Reads the first non-empty line as the version and every later line as an instruction. A bad
    // version stops at once, since every operand rule depends on it. Instruction faults are only
    // recorded, so all of them get reported. The end token is appended even on failure, and
    // success means no error was logged.
    bool run(const std::string& text)
    {
        std::vector<std::string> lines = sourceLines(text);
        bool haveVersion = false;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            // line_ is 1-based and error() reads it for the "(line)" prefix.
            line_ = static_cast<int>(i) + 1;
            std::string l = trim(lines[i]);
            if (l.empty()) continue;
            if (!haveVersion)
            {
                haveVersion = true;
                if (!version(lower(l))) return false;
                continue;
            }
            instruction(l);
        }
        if (!haveVersion)
        {
            line_ = 1;
            error("missing version declaration (vs.1.x or ps.1.x)");
        }
        tokens_.push_back(endToken);
        return errors_.empty();
    }

    std::vector<DWORD> tokens_;
    std::vector<DWORD> constants_;
    std::string errors_;

private:
    void error(const std::string& text)
    {
        // Each fault becomes one line, for example "(7): error: unknown instruction \"foo\"".
        errors_.append(1, '(').append(std::to_string(line_)).append("): error: ").append(text).append(1, '\n');
    }

    bool version(const std::string& l)
    {
        // Underscores count as dots, so "vs_1_1" and "vs.1.1" both pass. The text must then be
        // exactly six characters: "vs.1.x" or "ps.1.x" with a single digit.
        std::string v = l;
        for (char& c : v)
            if (c == '_') c = '.';
        if (v.size() == 6 && (v.compare(0, 3, "vs.") == 0 || v.compare(0, 3, "ps.") == 0) && v[3] == '1' && v[4] == '.' &&
            std::isdigit(static_cast<unsigned char>(v[5])))
        {
            vertex_ = v[0] == 'v';
            minor_ = static_cast<DWORD>(v[5] - '0');
            // Only vs.1.0, vs.1.1 and ps.1.0 to ps.1.4 emit a version token. vertex_ and minor_
            // then steer every later check.
            if ((vertex_ && minor_ <= 1) || (!vertex_ && minor_ <= 4))
            {
                tokens_.push_back(vertex_ ? D3DVS_VERSION(1, minor_) : D3DPS_VERSION(1, minor_));
                return true;
            }
        }
        error("unsupported or missing version \"" + l + "\" (vs.1.0, vs.1.1, ps.1.0 to ps.1.4)");
        return false;
    }

    // Splits "name_mod_mod" and the comma-separated operands.
    void instruction(std::string l)
    {
        bool coissue = false;
        // run() never passes an empty line, so l[0] exists. A leading '+' co-issues this
        // instruction with the one before it.
        if (l[0] == '+')
        {
            coissue = true;
            l = trim(l.substr(1));
            if (vertex_) return error("co-issue '+' is only for pixel shaders");
        }
        size_t space = l.find_first_of(" \t");
        std::string head = lower(l.substr(0, space));
        // Everything after the first blank is operand text, so "mov r0, v0" gives head "mov" and
        // rest "r0, v0".
        std::string rest = space == std::string::npos ? "" : trim(l.substr(space));
        std::vector<std::string> ops;
        if (!rest.empty())
        {
            size_t start = 0;
            for (;;)
            {
                size_t comma = rest.find(',', start);
                // At the last operand, comma is npos and substr takes the rest. "r0, c1,v0" gives
                // "r0", "c1" and "v0".
                ops.push_back(trim(rest.substr(start, comma - start)));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;)
        {
            size_t u = head.find('_', start);
            // A head of "mul_x2_sat" splits into "mul", "x2" and "sat"; the parts after the name
            // are destination modifiers.
            parts.push_back(head.substr(start, u - start));
            if (u == std::string::npos) break;
            start = u + 1;
        }
        const std::string name = parts[0];
        // A second part means def carried a modifier, which def() refuses.
        if (name == "def") return def(ops, parts.size() > 1);
        if (name == "phase")
        {
            // Only one phase is allowed. It restarts the texture and arithmetic counts, so the
            // second phase may again open with texture instructions.
            if (vertex_ || minor_ != 4) return error("phase is only for ps.1.4");
            if (phaseSeen_) return error("a second phase");
            phaseSeen_ = true;
            texCount_ = arithCount_ = 0;
            arithmeticSeen_ = false;
            tokens_.push_back(0x0000FFFDu);
            return;
        }
        auto it = opTable().find(name);
        if (it == opTable().end()) return error("unknown instruction \"" + name + "\"");
        const OpInfo& op = it->second;
        if (vertex_ && !op.vs) return error("\"" + name + "\" is not a vertex shader instruction");
        // A pixel opcode must exist in this minor version. psMin 0xFF marks vertex-only opcodes,
        // and "dp4" for example needs ps.1.2 or later.
        if (!vertex_ && (op.psMin == 0xFF || minor_ < op.psMin || minor_ > op.psMax))
            return error("\"" + name + "\" is not an instruction of ps.1." + std::to_string(minor_));

        DWORD destMods = 0;
        for (size_t i = 1; i < parts.size(); ++i)
        {
            const std::string& m = parts[i];
            // sat sets bit 20 in both shader kinds, but the check after the loop then refuses any
            // modifier in vertex shaders.
            if (m == "sat")
                destMods |= saturateBit;
            else if (!vertex_ && (m == "x2" || m == "x4" || m == "x8" || m == "d2" || m == "d4" || m == "d8"))
            {
                static const std::map<std::string, DWORD> shifts = {{"x2", 1}, {"x4", 2}, {"x8", 3},
                                                                    {"d2", 15}, {"d4", 14}, {"d8", 13}};
                // The scales x8, d4 and d8 exist only in ps.1.4; x2, x4 and d2 work from ps.1.0.
                if ((m == "x8" || m == "d4" || m == "d8") && minor_ < 4)
                    return error("modifier _" + m + " needs ps.1.4");
                // The scale goes into the four bits from bit 24 of the destination token: x2, x4
                // and x8 as 1 to 3, and d2, d4 and d8 as 15 down to 13.
                destMods |= shifts.at(m) << 24;
            }
            else
                return error("unknown instruction modifier \"_" + m + "\"");
        }
        if (vertex_ && destMods) return error("instruction modifiers are only for pixel shaders");

        // mad, for example, takes a destination and three sources, so four operands; texkill takes
        // only its destination.
        const size_t expected = (op.dest ? 1u : 0u) + static_cast<size_t>(op.sources);
        if (ops.size() != expected)
            return error("\"" + name + "\" takes " + std::to_string(expected) + " operands, " +
                         std::to_string(ops.size()) + " given");

        // Pixel shaders 1.0 to 1.3 take every texture instruction before the arithmetic.
        if (!vertex_)
        {
            // In ps.1.4 each phase allows six texture instructions; earlier versions allow four.
            // Arithmetic instructions are capped at eight, and co-issued ones and nop are not
            // counted. Every vertex instruction, nop included, counts towards 128.
            if (op.texture)
            {
                if (arithmeticSeen_ && minor_ < 4) return error("texture instruction after arithmetic instructions");
                if (arithmeticSeen_ && minor_ == 4) return error("texture instruction after arithmetic in this phase");
                if (++texCount_ > (minor_ == 4 ? 6 : 4)) return error("too many texture instructions");
            }
            else if (name != "nop")
            {
                arithmeticSeen_ = true;
                if (!coissue && ++arithCount_ > 8) return error("too many arithmetic instructions");
            }
        }
        else if (++vsCount_ > 128)
            return error("too many instructions (128 at most)");

        // Tokens are gathered in out and appended only after every operand has parsed, so a faulty
        // line leaves tokens_ unchanged.
        std::vector<DWORD> out;
        out.push_back(op.opcode | (coissue ? coissueBit : 0));
        if (op.dest)
        {
            DWORD d;
            if (!destination(ops[0], op, d)) return;
            out.push_back(d | destMods);
        }
        for (int i = 0; i < op.sources; ++i)
        {
            DWORD s;
            // Sources follow the destination in the operand list when the opcode has one.
            if (!source(ops[(op.dest ? 1 : 0) + i], s)) return;
            out.push_back(s);
        }
        tokens_.insert(tokens_.end(), out.begin(), out.end());
    }

    // def is not counted towards any instruction limit.
    void def(const std::vector<std::string>& ops, bool modified)
    {
        if (modified) return error("def takes no modifiers");
        if (ops.size() != 5) return error("def takes a constant register and four values");
        DWORD reg;
        RegType type;
        bool relative;
        // Only a directly numbered constant such as "c5" is accepted. "c[a0.x+5]" parses, but it
        // is refused because its address is relative.
        if (!registerName(ops[0], type, reg, relative) || type != Const || relative)
            return error("def needs a constant register, not \"" + ops[0] + "\"");
        DWORD values[4];
        for (int i = 0; i < 4; ++i)
        {
            const std::string& v = ops[1 + i];
            char* end = nullptr;
            float f = std::strtof(v.c_str(), &end);
            // strtof must consume the whole text, optionally followed by a single 'f'. So "0.5"
            // and "0.5f" pass, while "0.5x" and "" fail.
            if (v.empty() || (*end != 0 && !(end[0] == 'f' && end[1] == 0))) return error("bad value \"" + v + "\"");
            // The float's bits are stored unchanged in a DWORD.
            std::memcpy(&values[i], &f, 4);
        }
        if (vertex_)
        {
            // Vertex shader constants travel in the declaration.
            constants_.push_back(D3DVSD_CONST(reg, 1));
            // Each vertex constant adds D3DVSD_CONST(reg, 1) followed by its four values to
            // constants_, so two defs give ten DWORDs.
            constants_.insert(constants_.end(), values, values + 4);
            return;
        }
        // Pixel shader def stays inline: the token 81, then a constant parameter token with all
        // four mask bits, then the four value bits.
        tokens_.push_back(81);
        tokens_.push_back(paramBit | (static_cast<DWORD>(Const) << 28) | fullMask | reg);
        tokens_.insert(tokens_.end(), values, values + 4);
    }

    // Register names: r, v, c, a, t, oPos, oFog, oPts, oD, oT, and c[a0.x + n] in vertex shaders.
    bool registerName(const std::string& text, RegType& type, DWORD& number, bool& relative)
    {
        relative = false;
        std::string s = lower(text);
        if (s.empty()) return false;
        // Blanks inside the brackets are removed. "c[ a0.x + 3 ]" becomes relative with offset 3,
        // "c[a0.x]" has offset 0, and "c[7]" is a plain c7. The index must be below 96, and a0.x
        // needs vs.1.1.
        if (vertex_ && s[0] == 'c' && s.size() > 2 && s[1] == '[' && s.back() == ']')
        {
            std::string inner;
            for (char ch : s.substr(2, s.size() - 3))
                if (!std::isspace(static_cast<unsigned char>(ch))) inner.push_back(ch);
            type = Const;
            number = 0;
            if (inner.compare(0, 4, "a0.x") == 0)
            {
                if (minor_ < 1) return false;
                relative = true;
                inner = inner.substr(4);
                if (inner.empty()) return true;
                if (inner[0] != '+') return false;
                inner = inner.substr(1);
            }
            if (inner.empty() || inner.find_first_not_of("0123456789") != std::string::npos) return false;
            number = static_cast<DWORD>(std::strtoul(inner.c_str(), nullptr, 10));
            return number < 96;
        }
        struct Named
        {
            const char* name;
            RegType type;
            DWORD number;
        };
        // The three rasterizer outputs have no digits, so they are matched whole before the prefix
        // split.
        if (vertex_)
            for (Named n : {Named{"opos", RastOut, 0}, Named{"ofog", RastOut, 1}, Named{"opts", RastOut, 2}})
                if (s == n.name)
                {
                    type = n.type;
                    number = n.number;
                    return true;
                }
        // "od1" splits into prefix "od" and digits "1". Allowing at most three digits keeps
        // strtoul far from overflow, and a bare "r" or "r1x" fails.
        std::string prefix = s.substr(0, s.find_first_of("0123456789"));
        std::string digits = s.substr(prefix.size());
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        number = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 10));
        DWORD limit;
        // Register counts depend on the shader kind, and the number must be below the limit. Pixel
        // "r2", for example, fails before ps.1.4, where r0 to r5 exist.
        if (vertex_)
        {
            if (prefix == "r") type = Temp, limit = 12;
            else if (prefix == "v") type = Input, limit = 16;
            else if (prefix == "c") type = Const, limit = 96;
            else if (prefix == "a" && minor_ >= 1) type = AddrOrTexture, limit = 1;
            else if (prefix == "od") type = AttrOut, limit = 2;
            else if (prefix == "ot") type = TexCrdOut, limit = 8;
            else return false;
        }
        else
        {
            // Pixel shaders name no output registers here, and t maps to type 3 like the vertex
            // address register.
            if (prefix == "r") type = Temp, limit = minor_ == 4 ? 6 : 2;
            else if (prefix == "v") type = Input, limit = 2;
            else if (prefix == "c") type = Const, limit = 8;
            else if (prefix == "t") type = AddrOrTexture, limit = minor_ == 4 ? 6 : 4;
            else return false;
        }
        return number < limit;
    }

    bool destination(const std::string& text, const OpInfo& op, DWORD& token)
    {
        std::string reg = text, mask;
        // The write mask follows the first '.', as in "r0.xyz".
        size_t dot = text.find('.');
        if (dot != std::string::npos)
        {
            reg = text.substr(0, dot);
            mask = lower(text.substr(dot + 1));
        }
        RegType type;
        DWORD number;
        bool relative;
        if (!registerName(trim(reg), type, number, relative) || relative)
        {
            error("bad destination register \"" + text + "\"");
            return false;
        }
        // Inputs and constants are read-only in both shader kinds.
        if (type == Input || type == Const)
        {
            error("\"" + text + "\" cannot be written");
            return false;
        }
        // Without a mask, all four components are written.
        DWORD bits = 0xF;
        if (!mask.empty())
        {
            bits = 0;
            int last = -1;
            for (char c : mask)
            {
                const char* xyzw = "xyzw";
                const char* rgba = "rgba";
                const char* p = std::strchr(xyzw, c);
                // Each letter maps to 0 to 3 from either xyzw or rgba, and the indices must rise
                // strictly. So ".xz" gives 0x5, while ".zx" and ".xx" fail.
                int idx = p ? static_cast<int>(p - xyzw) : (std::strchr(rgba, c) ? static_cast<int>(std::strchr(rgba, c) - rgba) : -1);
                if (idx < 0 || idx <= last)
                {
                    error("bad write mask \"." + mask + "\"");
                    return false;
                }
                last = idx;
                bits |= 1u << idx;
            }
            // Before ps.1.4, arithmetic may write only rgba (0xF), rgb (0x7) or a (0x8). Texture
            // instructions keep any ordered mask.
            if (!vertex_ && minor_ < 4 && !op.texture && bits != 0xF && bits != 0x7 && bits != 0x8)
            {
                error("write mask \"." + mask + "\" needs ps.1.4 (rgb, a or rgba before it)");
                return false;
            }
        }
        // In vertex shaders type 3 is a0, whose only writable component is x (mask 0x1).
        if (vertex_ && type == AddrOrTexture && bits != 0x1)
        {
            error("the address register is written as a0.x");
            return false;
        }
        // For example, "r1.xy" gives paramBit, type 0, mask 0x3 at bit 16 and number 1.
        token = paramBit | (static_cast<DWORD>(type) << 28) | (bits << 16) | number;
        return true;
    }

    bool source(const std::string& original, DWORD& token)
    {
        std::string text = lower(original);
        Modifier mod = ModNone;
        bool neg = false, comp = false;
        // The prefixes are read in order, '-' then "1-", so "-1-r0" reaches the checks below
        // carrying both.
        if (!text.empty() && text[0] == '-')
        {
            neg = true;
            text = trim(text.substr(1));
        }
        if (text.compare(0, 2, "1-") == 0)
        {
            comp = true;
            text = trim(text.substr(2));
        }
        std::string swizzle;
        size_t dot = text.rfind('.');
        // The last '.' starts the swizzle unless a ']' follows it. So "c[a0.x+2]" keeps its
        // brackets, while "c[a0.x+2].w" splits off "w".
        if (dot != std::string::npos && text.find(']', dot) == std::string::npos)
        {
            swizzle = text.substr(dot + 1);
            text = text.substr(0, dot);
        }
        std::string suffix;
        // The text after the first '_' names the modifier, as in "r0_bx2".
        size_t u = text.find('_');
        if (u != std::string::npos)
        {
            suffix = text.substr(u + 1);
            text = text.substr(0, u);
        }
        // Vertex shaders allow only negation.
        if (vertex_ && (comp || !suffix.empty()))
        {
            error("source modifiers other than '-' are only for pixel shaders: \"" + original + "\"");
            return false;
        }
        // "1-" alone gives the complement; combined with '-' or with any suffix it is rejected.
        if (comp)
            mod = neg ? ModNone : ModComp;
        if (comp && neg)
        {
            error("bad source modifiers \"" + original + "\"");
            return false;
        }
        if (!suffix.empty())
        {
            if (comp)
            {
                error("bad source modifiers \"" + original + "\"");
                return false;
            }
            // Negation folds into bias, bx2 and x2, which become their negated codes. x2 needs
            // ps.1.4; dz/db and dw/da also need ps.1.4 and refuse '-'.
            if (suffix == "bias") mod = neg ? ModBiasNeg : ModBias;
            else if (suffix == "bx2") mod = neg ? ModSignNeg : ModSign;
            else if (suffix == "x2" && minor_ == 4) mod = neg ? ModX2Neg : ModX2;
            else if ((suffix == "dz" || suffix == "db") && minor_ == 4 && !neg) mod = ModDz;
            else if ((suffix == "dw" || suffix == "da") && minor_ == 4 && !neg) mod = ModDw;
            else
            {
                error("unknown source modifier \"_" + suffix + "\"");
                return false;
            }
        }
        else if (neg && !comp)
            mod = ModNeg;

        RegType type;
        DWORD number;
        bool relative;
        if (!registerName(trim(text), type, number, relative))
        {
            error("bad source register \"" + original + "\"");
            return false;
        }
        // Vertex output registers cannot be used as sources.
        if (vertex_ && (type == RastOut || type == AttrOut || type == TexCrdOut))
        {
            error("output register \"" + original + "\" cannot be read");
            return false;
        }
        DWORD sw = identitySwizzle;
        if (!swizzle.empty())
        {
            // Swizzles of one to four letters, taken from xyzw or rgba, are accepted.
            if (swizzle.size() > 4)
            {
                error("bad swizzle \"." + swizzle + "\"");
                return false;
            }
            DWORD comps[4];
            for (size_t i = 0; i < 4; ++i)
            {
                // A short swizzle repeats its last letter. ".x" reads xxxx (all 0), and ".xy"
                // reads xyyy, giving 0 | 1<<2 | 1<<4 | 1<<6 = 0x54 before the shift.
                char c = swizzle[std::min(i, swizzle.size() - 1)];
                const char* p = std::strchr("xyzw", c);
                const char* q = std::strchr("rgba", c);
                if (!c || (!p && !q))
                {
                    error("bad swizzle \"." + swizzle + "\"");
                    return false;
                }
                comps[i] = static_cast<DWORD>(p ? p - "xyzw" : q - "rgba");
            }
            sw = (comps[0] | (comps[1] << 2) | (comps[2] << 4) | (comps[3] << 6)) << 16;
        }
        // relativeBit marks c[a0.x+n] reads, and number then holds n.
        token = paramBit | (static_cast<DWORD>(type) << 28) | sw | (static_cast<DWORD>(mod) << 24) | number |
                (relative ? relativeBit : 0);
        return true;
    }

    // Parse state shared by the methods above. phaseSeen_, arithmeticSeen_, texCount_ and
    // arithCount_ serve the pixel shader ordering rules; vsCount_ serves the vertex limit.
    int line_ = 0;
    bool vertex_ = true;
    DWORD minor_ = 0;
    bool phaseSeen_ = false;
    bool arithmeticSeen_ = false;
    int texCount_ = 0;
    int arithCount_ = 0;
    int vsCount_ = 0;
};

// A null out is ignored. *out stays null if the buffer cannot be made, and a size of 0 gives a
// buffer with nothing copied.
void giveBuffer(LPD3DXBUFFER* out, const void* data, size_t size)
{
    if (!out) return;
    *out = nullptr;
    if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(size), out))) return;
    if (size) std::memcpy((*out)->GetBufferPointer(), data, size);
}
} // namespace

// The flags argument is ignored. Out pointers are nulled first, so callers see null on every
// failure path.
HRESULT D3DXAssembleShader(LPCVOID source, UINT sourceLength, DWORD, LPD3DXBUFFER* constants,
                           LPD3DXBUFFER* compiledShader, LPD3DXBUFFER* compilationErrors)
{
    if (constants) *constants = nullptr;
    if (compiledShader) *compiledShader = nullptr;
    if (compilationErrors) *compilationErrors = nullptr;
    if (!source) return D3DERR_INVALIDCALL;
    const char* text = static_cast<const char*>(source);
    // The text may end early with a NUL (shader files are read with spare bytes).
    std::string s(text, strnlen(text, sourceLength));
    Assembler a;
    if (!a.run(s))
    {
        // The error text is handed out with its terminating NUL, hence size + 1.
        giveBuffer(compilationErrors, a.errors_.c_str(), a.errors_.size() + 1);
        return D3DXERR_INVALIDDATA;
    }
    giveBuffer(compiledShader, a.tokens_.data(), a.tokens_.size() * sizeof(DWORD));
    // The constants buffer stays null for pixel shaders and for vertex shaders without def.
    if (!a.constants_.empty()) giveBuffer(constants, a.constants_.data(), a.constants_.size() * sizeof(DWORD));
    return D3D_OK;
}

HRESULT D3DXAssembleShaderFromFileA(LPCSTR file, DWORD flags, LPD3DXBUFFER* constants, LPD3DXBUFFER* compiledShader,
                                    LPD3DXBUFFER* compilationErrors)
{
    if (constants) *constants = nullptr;
    if (compiledShader) *compiledShader = nullptr;
    if (compilationErrors) *compilationErrors = nullptr;
    if (!file) return D3DERR_INVALIDCALL;
    std::string data;
    if (!platform::readWholeFile(platform::resolvePath(file), data))
    {
        const std::string message = std::string("(0): error: cannot read \"") + file + "\"\n";
        giveBuffer(compilationErrors, message.c_str(), message.size() + 1);
        return D3DXERR_INVALIDDATA;
    }
    return D3DXAssembleShader(data.data(), static_cast<UINT>(data.size()), flags, constants, compiledShader,
                              compilationErrors);
}
