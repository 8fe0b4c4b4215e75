// Fuzz target: the BMP, TGA, DDS and JPEG decoders must refuse bad data without reading outside it.
#include "platform/d3dx/image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    std::string bmp = "BM";
    put32(bmp, 14 + 40 + 8);
    put32(bmp, 0);
    put32(bmp, 54);
    put32(bmp, 40);
    put32(bmp, 2);
    put32(bmp, 1);
    bmp += std::string("\x01\x00\x18\x00", 4);
    for (int i = 0; i < 6; ++i) put32(bmp, 0);
    bmp += std::string(8, '\x7F');
    std::string tga("\x00\x00\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x01\x00\x20\x28", 18);
    tga += std::string("\x81\x01\x02\x03\x04", 5);
    std::string dds = "DDS ";
    put32(dds, 124);
    put32(dds, 0x21007);
    put32(dds, 2);
    put32(dds, 2);
    for (int i = 0; i < 2; ++i) put32(dds, 0);
    put32(dds, 2);
    for (int i = 0; i < 11; ++i) put32(dds, 0);
    put32(dds, 32);
    put32(dds, 0x41);
    put32(dds, 0);
    put32(dds, 32);
    put32(dds, 0xFF0000);
    put32(dds, 0xFF00);
    put32(dds, 0xFF);
    put32(dds, 0xFF000000u);
    for (int i = 0; i < 5; ++i) put32(dds, 0);
    dds += std::string(20, '\x55');
    return {bmp, tga, dds, std::string("\xFF\xD8\xFF\xE0", 4)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::d3dx::Image image;
    std::string reason;
    platform::d3dx::decodeImage(std::string(reinterpret_cast<const char*>(data), size), image, reason);
    return 0;
}
