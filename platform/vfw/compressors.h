// The video compression manager: two installed compressors, uncompressed "DIB " and Motion-JPEG
// "MJPG" (over libjpeg), enumerated, opened and driven by their documented messages.
#pragma once

#include "platform/vfw/avifile.h"
#include "platform/win32/bitmap.h"
#include "platform/win32/types.h"
#include "platform/win32/windows_ui.h"

#include <cstdint>

typedef struct HIC__* HIC;

constexpr DWORD ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');

constexpr UINT ICMODE_COMPRESS = 1;
constexpr UINT ICMODE_DECOMPRESS = 2;
constexpr UINT ICMODE_FASTDECOMPRESS = 3;
constexpr UINT ICMODE_QUERY = 4;
constexpr UINT ICMODE_FASTCOMPRESS = 5;
constexpr UINT ICMODE_DRAW = 8;

constexpr DWORD VIDCF_QUALITY = 0x0001;
constexpr DWORD VIDCF_CRUNCH = 0x0002;
constexpr DWORD VIDCF_TEMPORAL = 0x0004;
constexpr DWORD VIDCF_COMPRESSFRAMES = 0x0008;
constexpr DWORD VIDCF_DRAW = 0x0010;
constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;
constexpr DWORD VIDCF_FASTTEMPORALD = 0x0080;

constexpr DWORD ICQUALITY_LOW = 0;
constexpr DWORD ICQUALITY_HIGH = 10000;
constexpr DWORD ICQUALITY_DEFAULT = 0xFFFFFFFFu;

constexpr UINT ICM_USER = 0x4000;
constexpr UINT ICM_RESERVED = 0x5000;
constexpr UINT ICM_GETINFO = ICM_RESERVED + 2;
constexpr UINT ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
constexpr UINT ICM_COMPRESS = ICM_USER + 8;
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
constexpr UINT ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
constexpr UINT ICM_DECOMPRESS_QUERY = ICM_USER + 11;
constexpr UINT ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
constexpr UINT ICM_DECOMPRESS = ICM_USER + 13;
constexpr UINT ICM_DECOMPRESS_END = ICM_USER + 14;

constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_INTERNAL = -4;
constexpr LRESULT ICERR_BADFLAGS = -5;
constexpr LRESULT ICERR_BADPARAM = -6;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;
constexpr LRESULT ICERR_ERROR = -100;

constexpr DWORD ICCOMPRESS_KEYFRAME = 0x00000001;

struct ICINFO
{
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    char16_t szName[16];
    char16_t szDescription[128];
    char16_t szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);

// ICM_COMPRESS: one frame into the output buffer; biSizeImage of the output header receives its size.
struct ICCOMPRESS
{
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPDWORD lpckid;
    LPDWORD lpdwFlags;
    LONG lFrameNum;
    DWORD dwFrameSize;
    DWORD dwQuality;
    LPBITMAPINFOHEADER lpbiPrev;
    LPVOID lpPrev;
};

// ICM_DECOMPRESS: biSizeImage of the input header gives the bytes of the compressed frame.
struct ICDECOMPRESS
{
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    DWORD ckid;
};

// Thread-safe: handles may be opened, used and closed on any thread (one handle on one at a time).

// Information on a compressor of `type` ('vidc', or 0 for any) by handler code, or by its number
// when `handler` is below 256 (0 "DIB ", 1 "MJPG"). TRUE when there is one.
BOOL ICInfo(DWORD type, DWORD handler, ICINFO* info);
// Opens a compressor by handler code (ASCII case ignored); null when there is none or for ICMODE_DRAW.
HIC ICOpen(DWORD type, DWORD handler, UINT mode);
// The messages above, with the documented parameters; ICERR_UNSUPPORTED for any other message and
// ICERR_BADHANDLE for a handle that is not open. Formats are BITMAPINFOHEADERs: uncompressed ones
// BI_RGB with 24 or 32 bits (top-down when the height is negative), compressed ones 'MJPG'.
LRESULT ICSendMessage(HIC hic, UINT message, DWORD_PTR param1, DWORD_PTR param2);
// Copies min(size, sizeof(ICINFO)) bytes of the compressor's information; returns the bytes copied.
LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD size);
// Closes the handle; ICERR_BADHANDLE when it is not open.
LRESULT ICClose(HIC hic);
