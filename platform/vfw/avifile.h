// The AVI file services: video streams of RIFF AVI files read and decoded frame by frame, and one
// video stream written (uncompressed or through a compressor), with OpenDML segments and indexes
// once the file outgrows its first RIFF segment.
#pragma once

#include "platform/win32/bitmap.h"
#include "platform/win32/com.h"
#include "platform/win32/rect.h"
#include "platform/win32/types.h"

#include <cstdint>

typedef DWORD FOURCC;
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d)
{
    return static_cast<FOURCC>(static_cast<uint8_t>(a)) | (static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16) | (static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24);
}

constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
constexpr FOURCC comptypeDIB = mmioFOURCC('D', 'I', 'B', ' ');

// Open modes (the share flags are accepted and ignored).
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
constexpr UINT OF_CREATE = 0x1000;

// Index entry flags.
constexpr DWORD AVIIF_LIST = 0x00000001;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;
constexpr DWORD AVIIF_NOTIME = 0x00000100;

// AVIFILEINFO flags and capabilities.
constexpr DWORD AVIFILEINFO_HASINDEX = 0x00000010;
constexpr DWORD AVIFILEINFO_MUSTUSEINDEX = 0x00000020;
constexpr DWORD AVIFILEINFO_ISINTERLEAVED = 0x00000100;
constexpr DWORD AVIFILEINFO_WASCAPTUREFILE = 0x00010000;
constexpr DWORD AVIFILEINFO_COPYRIGHTED = 0x00020000;
constexpr DWORD AVIFILECAPS_CANREAD = 0x00000001;
constexpr DWORD AVIFILECAPS_CANWRITE = 0x00000002;
constexpr DWORD AVIFILECAPS_ALLKEYFRAMES = 0x00000010;
constexpr DWORD AVIFILECAPS_NOCOMPRESSION = 0x00000020;

// AVICOMPRESSOPTIONS flags.
constexpr DWORD AVICOMPRESSF_INTERLEAVE = 0x00000001;
constexpr DWORD AVICOMPRESSF_DATARATE = 0x00000002;
constexpr DWORD AVICOMPRESSF_KEYFRAMES = 0x00000004;
constexpr DWORD AVICOMPRESSF_VALID = 0x00000008;

// Passed as the wanted format of AVIStreamGetFrameOpen: the decoder's own format.
#define AVIGETFRAMEF_BESTDISPLAYFMT (reinterpret_cast<LPBITMAPINFOHEADER>(static_cast<intptr_t>(1)))

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT makeAviError(uint32_t code) { return static_cast<HRESULT>(0x80044000u + code); }
constexpr HRESULT AVIERR_UNSUPPORTED = makeAviError(101);
constexpr HRESULT AVIERR_BADFORMAT = makeAviError(102);
constexpr HRESULT AVIERR_MEMORY = makeAviError(103);
constexpr HRESULT AVIERR_INTERNAL = makeAviError(104);
constexpr HRESULT AVIERR_BADFLAGS = makeAviError(105);
constexpr HRESULT AVIERR_BADPARAM = makeAviError(106);
constexpr HRESULT AVIERR_BADSIZE = makeAviError(107);
constexpr HRESULT AVIERR_BADHANDLE = makeAviError(108);
constexpr HRESULT AVIERR_FILEREAD = makeAviError(109);
constexpr HRESULT AVIERR_FILEWRITE = makeAviError(110);
constexpr HRESULT AVIERR_FILEOPEN = makeAviError(111);
constexpr HRESULT AVIERR_COMPRESSOR = makeAviError(112);
constexpr HRESULT AVIERR_NOCOMPRESSOR = makeAviError(113);
constexpr HRESULT AVIERR_READONLY = makeAviError(114);
constexpr HRESULT AVIERR_NODATA = makeAviError(115);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = makeAviError(116);
constexpr HRESULT AVIERR_CANTCOMPRESS = makeAviError(117);
constexpr HRESULT AVIERR_ERROR = makeAviError(199);

struct AVIFILEINFOA
{
    DWORD dwMaxBytesPerSec;
    DWORD dwFlags;
    DWORD dwCaps;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwScale;   // dwRate / dwScale = frames per second of the first video stream
    DWORD dwRate;
    DWORD dwLength;  // frames of the first video stream
    DWORD dwEditCount;
    char szFileType[64];
};
static_assert(sizeof(AVIFILEINFOA) == 108);

struct AVISTREAMINFOA
{
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140);
static_assert(offsetof(AVISTREAMINFOA, rcFrame) == 52);

struct AVICOMPRESSOPTIONS
{
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwKeyFrameEvery;
    DWORD dwQuality;   // 0 to 10000; 0xFFFFFFFF asks for the compressor's default
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    LPVOID lpFormat;
    DWORD cbFormat;
    LPVOID lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
};

// Counted objects handed out by the functions below; they are used only through those functions
// (and IUnknown). A stream keeps its file alive, a frame decoder its stream.
struct IAVIFile : IUnknown
{
protected:
    ~IAVIFile() = default;
};
struct IAVIStream : IUnknown
{
protected:
    ~IAVIStream() = default;
};
struct IGetFrame : IUnknown
{
protected:
    ~IGetFrame() = default;
};
typedef IAVIFile* PAVIFILE;
typedef IAVIStream* PAVISTREAM;
typedef IGetFrame* PGETFRAME;

// None of these is thread-safe on one object; different objects may be used on different threads.

// Library start and end; counted, nothing depends on them.
void AVIFileInit();
void AVIFileExit();
// 0x010A0000: the version whose file and compression services these are.
DWORD VideoForWindowsVersion();

// OF_READ: opens an existing file and reads its headers and index (every count, offset and size is
// checked): AVIERR_FILEOPEN when it cannot be opened, AVIERR_BADFORMAT when it is not a sound AVI
// file, AVIERR_FILEREAD on an I/O error. OF_CREATE with OF_WRITE or OF_READWRITE: starts a new file
// under a temporary name that replaces the named file when the last reference is released (a failed
// write leaves the earlier file as it was). Other modes: AVIERR_UNSUPPORTED. The handler is ignored.
HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR name, UINT mode, const CLSID* handler);
// Copies min(size, 108) bytes of the file's information; AVIERR_BADSIZE when size is negative.
HRESULT AVIFileInfoA(PAVIFILE file, AVIFILEINFOA* info, LONG size);
// The index-th stream of a type (0: any type), counted; AVIERR_NODATA when there is none.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index);
// Creates the one video stream of a file opened for writing (scale and rate must be positive);
// AVIERR_READONLY on a file opened for reading, AVIERR_UNSUPPORTED for a second or non-video stream.
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, AVISTREAMINFOA* info);
// Releases one reference; the last one of a written file completes it and moves it into place.
ULONG AVIFileRelease(PAVIFILE file);

// A stream that compresses what is written to it with the compressor of options->fccHandler
// ("DIB " stores frames as they are) and writes the result to `source`, a stream being written.
// AVIERR_NOCOMPRESSOR when no compressor has that handler.
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, AVICOMPRESSOPTIONS* options,
                                CLSID* handler);
// Sets the frame format (a BITMAPINFOHEADER of 40 bytes) once, at position 0, before any frame.
// On a compressed stream it is the uncompressed input format (24 or 32 bits, BI_RGB), and the
// compressor chooses the stored format; on a plain stream it is stored as it is and must be a
// format the reader decodes (BI_RGB at 24 or 32 bits, or Motion-JPEG). AVIERR_BADFORMAT otherwise.
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG formatSize);
// Appends one frame (samples must be 1) at `start`: writing goes at the end only (AVIERR_BADPARAM
// before it); a start past the end first stores empty frames (each repeats the one before) for
// at most 65536 missing positions. A compressed stream takes one whole uncompressed frame and
// stores it as a key frame. AVIERR_FILEWRITE when the file cannot take it.
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize, DWORD flags,
                       LONG* samplesWritten, LONG* bytesWritten);
// Frames of a video stream (samples of any other), -1 for a null stream.
LONG AVIStreamLength(PAVISTREAM stream);
ULONG AVIStreamRelease(PAVISTREAM stream);

// A frame decoder for a video stream being read. `wanted` null or AVIGETFRAMEF_BESTDISPLAYFMT
// gives 24-bit frames at the stream's size; else a BITMAPINFOHEADER of 24 or 32 bits, BI_RGB,
// planes 1 and a positive height, whose size (0 = the stream's) the frames are scaled to. Null when
// the stream's format cannot be decoded or the wanted one cannot be given.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, LPBITMAPINFOHEADER wanted);
// Frame `position` as a packed bitmap (the header, then bottom-up rows padded to 4 bytes), owned by
// the decoder and valid until its next call; an empty frame repeats the one before it (black when
// there is none). Null for a position outside the stream or a frame that cannot be decoded.
LPVOID AVIStreamGetFrame(PGETFRAME decoder, LONG position);
// Releases the decoder.
HRESULT AVIStreamGetFrameClose(PGETFRAME decoder);

namespace platform::vfw
{
// Bytes a RIFF segment of a written file may reach before the next frame starts an OpenDML
// extension segment; 1 GB unless a test lowers it. Returns the previous value. Not thread-safe.
uint64_t setSegmentLimit(uint64_t bytes);
// Largest frame, in pixels, that is decoded or compressed (width and height also at most 32768);
// 2^26 unless a test lowers it. Returns the previous value. Not thread-safe.
uint64_t setMaxFramePixels(uint64_t pixels);
// Opens an AVI file image in memory for reading, as AVIFileOpenA with OF_READ (the bytes are copied).
HRESULT openAviOnMemory(const void* data, size_t size, PAVIFILE* file);
} // namespace platform::vfw
