// The stored records of RIFF AVI files with their OpenDML extensions. Internal to platform/vfw.
#pragma once

#include "platform/vfw/avifile.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::vfw::detail
{
static_assert(std::endian::native == std::endian::little, "the records are stored as laid out in memory");

constexpr FOURCC kRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kList = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC kAvi = mmioFOURCC('A', 'V', 'I', ' ');
constexpr FOURCC kAvix = mmioFOURCC('A', 'V', 'I', 'X');
constexpr FOURCC kHdrl = mmioFOURCC('h', 'd', 'r', 'l');
constexpr FOURCC kAvih = mmioFOURCC('a', 'v', 'i', 'h');
constexpr FOURCC kStrl = mmioFOURCC('s', 't', 'r', 'l');
constexpr FOURCC kStrh = mmioFOURCC('s', 't', 'r', 'h');
constexpr FOURCC kStrf = mmioFOURCC('s', 't', 'r', 'f');
constexpr FOURCC kIndx = mmioFOURCC('i', 'n', 'd', 'x');
constexpr FOURCC kOdml = mmioFOURCC('o', 'd', 'm', 'l');
constexpr FOURCC kDmlh = mmioFOURCC('d', 'm', 'l', 'h');
constexpr FOURCC kMovi = mmioFOURCC('m', 'o', 'v', 'i');
constexpr FOURCC kRec = mmioFOURCC('r', 'e', 'c', ' ');
constexpr FOURCC kIdx1 = mmioFOURCC('i', 'd', 'x', '1');
constexpr FOURCC kJunk = mmioFOURCC('J', 'U', 'N', 'K');

constexpr DWORD AVIF_HASINDEX = 0x00000010;
constexpr DWORD AVIF_ISINTERLEAVED = 0x00000100;

struct ChunkHeader
{
    FOURCC id;
    DWORD size;   // bytes of data after this header; the data is padded to an even size
};
static_assert(sizeof(ChunkHeader) == 8);

// 'avih'
struct MainAviHeader
{
    DWORD microSecPerFrame;
    DWORD maxBytesPerSec;
    DWORD paddingGranularity;
    DWORD flags;
    DWORD totalFrames;   // with OpenDML segments: the frames of the first segment
    DWORD initialFrames;
    DWORD streams;
    DWORD suggestedBufferSize;
    DWORD width;
    DWORD height;
    DWORD reserved[4];
};
static_assert(sizeof(MainAviHeader) == 56);
static_assert(offsetof(MainAviHeader, totalFrames) == 16 && offsetof(MainAviHeader, width) == 32);

// 'strh'; older files end it after `sampleSize` (48 bytes).
struct AviStreamHeader
{
    FOURCC type;
    FOURCC handler;
    DWORD flags;
    WORD priority;
    WORD language;
    DWORD initialFrames;
    DWORD scale;
    DWORD rate;
    DWORD start;
    DWORD length;
    DWORD suggestedBufferSize;
    DWORD quality;
    DWORD sampleSize;
    int16_t frameLeft;
    int16_t frameTop;
    int16_t frameRight;
    int16_t frameBottom;
};
static_assert(sizeof(AviStreamHeader) == 56);
static_assert(offsetof(AviStreamHeader, scale) == 20 && offsetof(AviStreamHeader, length) == 32 &&
              offsetof(AviStreamHeader, frameLeft) == 48);
constexpr size_t kShortStreamHeader = 48;

// 'idx1' entries; offsets count from the 'movi' type code of the first movie list.
struct AviIndexEntry
{
    FOURCC chunkId;
    DWORD flags;
    DWORD offset;
    DWORD size;
};
static_assert(sizeof(AviIndexEntry) == 16);

constexpr BYTE kIndexOfIndexes = 0x00;
constexpr BYTE kIndexOfChunks = 0x01;

// The head of 'indx' (super index) and 'ix##' (standard index) chunks, after the chunk header.
struct IndexHeader
{
    WORD longsPerEntry;
    BYTE subType;
    BYTE type;
    DWORD entriesInUse;
    FOURCC chunkId;
    DWORD baseOffsetLow;    // standard index: chunk offsets count from here; super index: reserved
    DWORD baseOffsetHigh;
    DWORD reserved;
};
static_assert(sizeof(IndexHeader) == 24);
static_assert(offsetof(IndexHeader, chunkId) == 8 && offsetof(IndexHeader, baseOffsetLow) == 12);

struct SuperIndexEntry
{
    uint64_t offset;     // of the standard index chunk's header
    DWORD size;          // of that chunk with its header
    DWORD duration;      // frames it indexes
};
static_assert(sizeof(SuperIndexEntry) == 16);

struct StdIndexEntry
{
    DWORD offset;   // of the chunk's data, from the base offset
    DWORD size;     // bit 31 set: not a key frame
};
static_assert(sizeof(StdIndexEntry) == 8);
constexpr DWORD kNotKeyFrame = 0x80000000u;

// 'dmlh' in LIST 'odml': the total frame count, then reserved space.
constexpr DWORD kDmlhSize = 248;

// "00dc": a stream's chunk code from its number and a two-letter kind.
constexpr FOURCC streamChunkId(unsigned stream, char a, char b)
{
    return mmioFOURCC(static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10), a, b);
}
// The stream number of a chunk code, or -1 when it does not start with two digits.
constexpr int chunkStream(FOURCC id)
{
    const unsigned c0 = id & 0xFF, c1 = (id >> 8) & 0xFF;
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return -1;
    return static_cast<int>((c0 - '0') * 10 + (c1 - '0'));
}
} // namespace platform::vfw::detail
