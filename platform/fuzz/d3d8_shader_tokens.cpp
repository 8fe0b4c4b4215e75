// Fuzz target: any token stream is measured or refused without reading past its end.
#include "platform/d3d8/shader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::string words(std::initializer_list<uint32_t> list)
{
    std::string s;
    for (uint32_t w : list)
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    return s;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    return {words({0xFFFF0104, 0x51, 0xA00F0000, 0x3F7FFFFE, 0x3F7FFFFE, 0x3F7FFFFE, 0x3F7FFFFE, 0x42, 0x800F0000,
                   0xB0E40000, 0xFFFD, 0x1, 0x800F0000, 0xA0E40000, 0xFFFF}),
            words({0xFFFF0101, 0x0002FFFE, 0x1, 0x2, 0x42, 0xB00F0000, 0x40000001, 0x800F0000, 0xB0E40000, 0xFFFF}),
            words({0xFFFE0101, 0x51, 0xA00F0000, 0x3F7FFFFE, 0, 0, 0, 0x14, 0xC00F0000, 0x90E40000, 0xA0E40000,
                   0xFFFF})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each stream in its own block of the exact size, so the sanitizer sees any read past it.
    const size_t count = size / 4;
    std::vector<uint32_t> tokens(count);
    if (count) std::memcpy(tokens.data(), data, count * 4);
    for (bool vertex : {false, true})
    {
        const size_t n = platform::d3d8::detail::shaderTokenCount(tokens.data(), count, vertex);
        if (n > count || (n && tokens[n - 1] != 0xFFFF)) __builtin_trap();
    }
    return 0;
}
