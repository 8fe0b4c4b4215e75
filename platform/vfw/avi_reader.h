// Reads the headers and the frame index of an AVI file, every count, offset and size checked
// against the file. Internal to platform/vfw.
#pragma once

#include "platform/vfw/avi_format.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::vfw::detail
{
// Random access to the bytes of a file or of a memory image.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // False unless all n bytes at offset could be read.
    virtual bool read(uint64_t offset, void* out, size_t n) const = 0;
};
// Null (and errno) when the file cannot be opened.
std::unique_ptr<ByteSource> openFileSource(const std::string& path);
std::unique_ptr<ByteSource> memorySource(const void* data, size_t size);

// A stored chunk: the offset of its 8-byte header and its data size.
struct ChunkRef
{
    uint64_t offset;
    uint32_t size;
};

struct StreamContents
{
    AviStreamHeader header{};
    std::vector<uint8_t> format;   // the 'strf' data
    std::vector<ChunkRef> chunks;  // in stream order
    uint64_t superIndex = 0;       // offset of its 'indx' chunk, 0 when there is none
};

struct AviContents
{
    MainAviHeader main{};
    std::vector<StreamContents> streams;
};

// Streams a file may have: the chunk codes number them with two digits.
constexpr size_t kMaxStreams = 100;
// Largest 'strf' taken (a header with a palette or codec data).
constexpr uint32_t kMaxFormatSize = 1 << 20;

// S_OK, AVIERR_BADFORMAT for anything that is not a sound AVI file, AVIERR_FILEREAD when the
// source fails. The chunk index comes from the OpenDML indexes, else 'idx1', else the movie lists.
HRESULT readAvi(const ByteSource& source, AviContents& out);

// The data of stream `stream`'s chunk after checking that its header still names that stream and
// that size; false otherwise.
bool readChunk(const ByteSource& source, const ChunkRef& chunk, unsigned stream, std::vector<uint8_t>& out);
} // namespace platform::vfw::detail
