// Shader token streams: a version token, instructions (an opcode token and its parameter tokens),
// comments that carry their own length, and the end token.
#include "platform/d3d8/shader.h"

namespace platform::d3d8::detail
{
namespace
{
constexpr DWORD endToken = 0x0000FFFFu;
constexpr DWORD commentOpcode = 0xFFFEu;
constexpr DWORD phaseOpcode = 0xFFFDu;
constexpr DWORD defOpcode = 81;
constexpr DWORD paramBit = 0x80000000u;
constexpr DWORD coissueBit = 0x40000000u;
constexpr DWORD none = 0xFF;

struct Op
{
    int params;   // destination and sources; -1: not an opcode
    bool vs;      // in vertex shaders
    DWORD psMin;  // lowest pixel shader minor version, `none` when not in pixel shaders
    DWORD psMax;  // highest pixel shader minor version
};

// Opcodes 0 to 89 of the 1.x shader models.
Op opInfo(DWORD opcode)
{
    switch (opcode)
    {
    case 0: return {0, true, 0, 4};     // nop
    case 1: return {2, true, 0, 4};     // mov
    case 2: return {3, true, 0, 4};     // add
    case 3: return {3, true, 0, 4};     // sub
    case 4: return {4, true, 0, 4};     // mad
    case 5: return {3, true, 0, 4};     // mul
    case 6: return {2, true, none, 0};  // rcp
    case 7: return {2, true, none, 0};  // rsq
    case 8: return {3, true, 0, 4};     // dp3
    case 9: return {3, true, 2, 4};     // dp4
    case 10: return {3, true, none, 0}; // min
    case 11: return {3, true, none, 0}; // max
    case 12: return {3, true, none, 0}; // slt
    case 13: return {3, true, none, 0}; // sge
    case 14: return {2, true, none, 0}; // exp
    case 15: return {2, true, none, 0}; // log
    case 16: return {2, true, none, 0}; // lit
    case 17: return {3, true, none, 0}; // dst
    case 18: return {4, false, 0, 4};   // lrp
    case 19: return {2, true, none, 0}; // frc
    case 20:
    case 21:
    case 22:
    case 23:
    case 24: return {3, true, none, 0}; // m4x4, m4x3, m3x4, m3x3, m3x2
    case 64: return {1, false, 0, 4};   // texcoord (texcrd in 1.4 adds a source)
    case 65: return {1, false, 0, 4};   // texkill
    case 66: return {1, false, 0, 4};   // tex (texld in 1.4 adds a source)
    case 67:
    case 68:
    case 69:
    case 70:
    case 71:
    case 72:
    case 73:
    case 74: return {2, false, 0, 3};   // texbem to texm3x3tex
    case 75: return {2, false, 0, 0};   // texm3x3diff
    case 76: return {3, false, 0, 3};   // texm3x3spec
    case 77: return {2, false, 0, 3};   // texm3x3vspec
    case 78:
    case 79: return {2, true, none, 0}; // expp, logp
    case 80: return {4, false, 0, 4};   // cnd
    case defOpcode: return {5, true, 0, 4};
    case 82:
    case 83: return {2, false, 2, 3};   // texreg2rgb, texdp3tex
    case 84: return {2, false, 3, 3};   // texm3x2depth
    case 85:
    case 86: return {2, false, 2, 3};   // texdp3, texm3x3
    case 87: return {1, false, 4, 4};   // texdepth
    case 88: return {4, false, 2, 4};   // cmp
    case 89: return {3, false, 4, 4};   // bem
    default: return {-1, false, none, 0};
    }
}
} // namespace

size_t shaderTokenCount(const DWORD* tokens, size_t available, bool vertex)
{
    if (!tokens || available == 0) return 0;
    if (available > maxShaderTokens) available = maxShaderTokens;
    const DWORD version = tokens[0];
    if ((version >> 16) != (vertex ? 0xFFFEu : 0xFFFFu) || ((version >> 8) & 0xFF) != 1) return 0;
    const DWORD minor = version & 0xFF;
    if (minor > (vertex ? 1u : 4u)) return 0;
    bool phaseSeen = false;
    for (size_t i = 1; i < available;)
    {
        const DWORD t = tokens[i];
        if (t == endToken) return i + 1;
        if (t & paramBit) return 0; // a parameter where an instruction belongs
        const DWORD opcode = t & 0xFFFF;
        if (opcode == commentOpcode)
        {
            const size_t length = (t >> 16) & 0x7FFF;
            if (length >= available - i) return 0;
            i += 1 + length;
            continue;
        }
        if ((t & coissueBit) && vertex) return 0;
        if (opcode == phaseOpcode)
        {
            if (vertex || minor != 4 || phaseSeen) return 0;
            phaseSeen = true;
            ++i;
            continue;
        }
        Op op = opInfo(opcode);
        if (op.params < 0) return 0;
        if (vertex ? !op.vs : (op.psMin == none || minor < op.psMin || minor > op.psMax)) return 0;
        size_t params = static_cast<size_t>(op.params);
        if (!vertex && minor == 4 && (opcode == 64 || opcode == 66)) ++params;
        if (params >= available - i) return 0;
        // The four values of a constant definition are raw floats; everything else is a register.
        const size_t registers = opcode == defOpcode ? 1 : params;
        for (size_t p = 1; p <= registers; ++p)
            if (!(tokens[i + p] & paramBit)) return 0;
        i += 1 + params;
    }
    return 0;
}
} // namespace platform::d3d8::detail
