// Writes an AVI file of one video stream: the headers, the movie list with its 'idx1' index, and
// OpenDML extension segments with 'indx' and 'ix00' indexes once the first segment is full.
// Internal to platform/vfw.
#pragma once

#include "platform/vfw/avi_format.h"
#include "platform/win32/paths.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::vfw::detail
{
uint64_t segmentLimit();

// Super index entries reserved in the header: the most segments a file may have.
constexpr uint32_t kMaxSegments = 256;

class AviWriter
{
public:
    // Starts the file under a temporary name; isOpen() tells whether that worked.
    explicit AviWriter(const std::string& path);
    bool isOpen() const { return file_.isOpen(); }

    // The stream's header as given (its length and buffer size are kept by the writer).
    void setStream(const AviStreamHeader& header) { stream_ = header; }
    const AviStreamHeader& stream() const { return stream_; }
    void setHandler(FOURCC handler) { stream_.handler = handler; }
    // The frame format; the chunks are "00db" for BI_RGB frames, else "00dc".
    void setFormat(const BITMAPINFOHEADER& format);
    bool hasFormat() const { return hasFormat_; }
    const BITMAPINFOHEADER& format() const { return format_; }

    // Appends one frame chunk; AVIERR_FILEWRITE when the file cannot take it.
    HRESULT writeFrame(const void* data, uint32_t size, bool keyFrame);
    uint32_t frames() const { return totalFrames_; }
    uint32_t largestFrame() const { return largest_; }

    // Completes the indexes and headers and moves the file into place; a file without a format,
    // or one whose writing failed, is dropped and leaves the earlier file as it was.
    HRESULT finish();

private:
    struct Entry
    {
        uint64_t offset;   // of the chunk header
        uint32_t size;
        bool key;
    };
    struct Segment
    {
        uint64_t riff;        // offset of its RIFF header
        uint64_t movie;       // offset of its movie list header
        uint32_t frames = 0;
        uint64_t index = 0;   // its 'ix00' chunk
        uint32_t indexSize = 0;
    };

    AtomicFileWriter file_;
    AviStreamHeader stream_{};
    BITMAPINFOHEADER format_{};
    bool hasFormat_ = false;
    bool started_ = false;
    bool finished_ = false;
    bool failed_ = false;
    uint64_t end_ = 0;
    uint32_t totalFrames_ = 0;
    uint32_t largest_ = 0;
    std::vector<Segment> segments_;
    std::vector<Entry> entries_;   // of the open segment

    FOURCC chunkId() const;
    void put(const void* data, size_t size);
    void putAt(uint64_t offset, const void* data, size_t size);
    void putChunk(FOURCC id, const void* data, uint32_t size);
    void start();
    void openSegment();
    void closeSegment(bool withStdIndex);
    void writeHeaders();
};
} // namespace platform::vfw::detail
