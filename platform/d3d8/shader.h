// Direct3D 8 shader token streams, walked instruction by instruction.
#pragma once

#include "platform/d3d8/d3d8types.h"

#include <cstddef>

namespace platform::d3d8::detail
{
// The most tokens a shader function may hold; longer streams are refused.
constexpr size_t maxShaderTokens = 1u << 16;

// Tokens of a vertex or pixel shader function up to and including its end token, reading no
// token at or past `available`. 0 when the stream is malformed: a version of the other kind or
// above 1.1 (vertex) or 1.4 (pixel), an opcode unknown to that version, a parameter token
// without its marker bit, a comment longer than what is left, or no end token in reach.
size_t shaderTokenCount(const DWORD* tokens, size_t available, bool vertex);
} // namespace platform::d3d8::detail
