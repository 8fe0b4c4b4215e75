// Circular buffers over one block that starts with a header: one writer, any number of readers
// with positions of their own; the writer discards the oldest records when space runs out.
#pragma once

#include "platform/win32/sync.h"

#include <cstdint>
#include <memory>

namespace platform
{
class SharedSection;
class NamedMutex;
} // namespace platform

// Header fields (uint32 each) at these byte offsets from the block's start.
namespace RingHeader
{
constexpr uint32_t totalSize = 0;
constexpr uint32_t headerSize = 4;
constexpr uint32_t dataSize = 8;
constexpr uint32_t dataEnd = 12;
constexpr uint32_t writeOffset = 16;
constexpr uint32_t writeCounter = 20;
constexpr uint32_t oldestOffset = 24;
constexpr uint32_t oldestCounter = 28;
constexpr uint32_t totalCount = 32;   // CRingBuffer only, as the two below
constexpr uint32_t addCount = 36;
constexpr uint32_t delCount = 40;
} // namespace RingHeader

// The block mechanics; knows no records. No locks: a buffer shared between threads needs one of
// its user's own. An object not attached to a block (never, or no longer) answers as an empty
// buffer without room: nothing to read, every write refused.
class CBaseRingBuffer
{
public:
    CBaseRingBuffer();
    // A copy reads the same block from the same position and never owns it. Assigning a copy
    // back to the owner moves the owner's reading position; the block stays owned.
    CBaseRingBuffer(const CBaseRingBuffer& other);
    CBaseRingBuffer& operator=(const CBaseRingBuffer& other);
    virtual ~CBaseRingBuffer();

    virtual uint32_t GetHeaderSize();
    // A new block of `size` bytes on the heap, owned; 0 when the size does not exceed the header.
    virtual int InitNew(uint32_t size);
    // The same over the caller's block (not owned).
    virtual int Init(void* block, uint32_t size);
    // Attaches to a block that holds a header, unchanged; the reader starts at the oldest record.
    // 0 when the header is not consistent with itself.
    virtual int Open(void* block);
    virtual void InitHeader(uint32_t size);
    // Discards the oldest records until more than `size` bytes are free; 0 when that is
    // impossible (the buffer is then empty).
    virtual int TrySearchMemory(uint32_t size);
    virtual int DiscardNextRecord();

    // Writes m bytes at the write position, the first n of them from `source`, wrapping at the
    // end of the data area.
    void PutBlock(const void* source, uint32_t n, uint32_t m);
    // Reads m bytes from a position, copying the first n of them, and advances the position.
    void GetBlock(void* destination, uint32_t n, uint32_t m, uint32_t& position, uint32_t& counter);
    int IsFree();
    uint32_t GetFreeSize();
    uint32_t GetBusySize();
    int IsReadOverwritten();
    void CorrectReadPosition(int* overwritten = nullptr);

protected:
    uint32_t field(uint32_t offset) const;
    void setField(uint32_t offset, uint32_t value);
    // The header's fields agree with each other (and with `blockSize` when it is not 0), and both
    // positions lie inside the data area in the right order.
    bool IsHeaderValid(uint32_t blockSize) const;
    // Bytes from the oldest record to the write position.
    uint32_t GetUsedSize();
    // The oldest record is corrupt: everything kept is dropped.
    void DropAll(const char* why);
    // This reader met a corrupt record: it skips to the write position.
    void SkipToWrite(const char* why);
    // Puts a reader whose position makes no sense (outside the data area, or ahead of the
    // writer, as after the header was made anew) at the oldest record. A lapped reader is left to
    // CorrectReadPosition, which reports it.
    void CheckReadPosition();
    void Detach();

    char* buffer;
    void* header;
    int32_t owned;
    uint32_t readOffset;
    uint32_t readCounter;
};

// Records of any length, written and read in three steps: a uint32 length, then the bytes.
class CRingBuffer : public CBaseRingBuffer
{
public:
    CRingBuffer();
    CRingBuffer(const CRingBuffer& other);
    CRingBuffer& operator=(const CRingBuffer& other);
    ~CRingBuffer() override;

    uint32_t GetHeaderSize() override;
    int Open(void* block) override;
    void InitHeader(uint32_t size) override;
    int DiscardNextRecord() override;

    // Makes room for a record of `length` bytes and writes its length; false when it cannot be
    // made or the length is 0 (an empty record is still written then).
    int PushStart(uint32_t length);
    int PushData(const void* data, uint32_t n);
    // Completes the record (a short one keeps its announced length) and counts it; 0 when bytes
    // were missing.
    int PushStop();
    // The length of the next record for this reader (0: none or empty).
    uint32_t PopStart(int* overwritten = nullptr);
    int PopData(void* destination, uint32_t capacity, uint32_t n);
    void PopStop();
    uint32_t GetTotalCount();
    uint32_t GetAddCount();
    uint32_t GetDelCount();

private:
    void* recordHeader;
    uint32_t remaining;
    // A length word was written by PushStart, so PushStop has a record to count.
    bool pushing;
};

// The head of a CUNIRingBuffer record: bytes 0-1 are carried along, bytes 2-3 hold the number of
// bytes that follow the head (the header's extension and the payload). The extension follows
// this structure in the caller's memory.
struct tag_TUNIHeader
{
    uint16_t tag;
    uint16_t size;
};
static_assert(sizeof(tag_TUNIHeader) == 4);

class CUNIRingBuffer : public CBaseRingBuffer
{
public:
    CUNIRingBuffer() = default;
    ~CUNIRingBuffer() override;
    int DiscardNextRecord() override;

    // The head, the header's extension (size - payloadLength bytes) and the payload.
    int Put(const tag_TUNIHeader* header, const void* payload, uint16_t payloadLength);
    // The next record into `destination`, cut at `capacity`; 0 when there is none.
    int Get(void* destination, uint32_t capacity, int* overwritten = nullptr);
    // The next record's head, without consuming the record.
    int ReadHeader(tag_TUNIHeader* header, int* overwritten = nullptr);
};

// Time-stamped text messages in a named shared-memory section, guarded by the named mutex
// "<name>_mutex", for passing diagnostics to another process. Every add and get runs under the
// mutex; waiting for it is bounded by 1000 ms. Before every access the shared header and the
// record lengths are checked against the mapped size, so a damaged section cannot move an
// access outside the mapping, and a section that another process cut short is let go (the
// buffer answers as one not attached; Close releases its handles, after which it may be opened
// again). The adds and gets of one object may run in several threads at once. The block
// accessors of CBaseRingBuffer take no lock and check neither: on a message buffer they are for
// its own adds and gets.
class CRingMessageBuffer : public CBaseRingBuffer
{
public:
    CRingMessageBuffer();
    // A copy shares the section and the mutex and reads from the source's position; the view
    // is unmapped when the last of them closes.
    CRingMessageBuffer(const CRingMessageBuffer& other);
    CRingMessageBuffer& operator=(const CRingMessageBuffer& other);
    ~CRingMessageBuffer() override;
    int DiscardNextRecord() override;

    // A new object opened on the section `name`; null on failure.
    static CRingMessageBuffer* OpenNew(const char* name, uint32_t size, LPSECURITY_ATTRIBUTES security);
    // Attaches to the section `name` or creates it with `size` bytes (0: 20000); a size with no
    // room beyond the header only attaches. Names are at most 57 characters. 0 on failure, also
    // for a section whose header does not match it.
    int Open(const char* name, uint32_t size, LPSECURITY_ATTRIBUTES security);
    // Detaches; with `destroy` set the object deletes itself. 1.
    int Close(int destroy);
    // One message of `length` bytes (-1: the text's length). 1 on success.
    int AddMessage(const char* text, int length = -1);
    // Formats into 512 characters (cut at 511) and adds the text with its terminating zero.
    // 0 for a null buffer, so users keep working when the buffer could not be opened.
    static int AddFormatMessage(CRingMessageBuffer* buffer, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    // The next message for this reader: its three words, its time and its text (cut to
    // capacity - 1 characters and terminated; nothing is written for a capacity of 0).
    // 0 when no complete message is there or the mutex is not obtained.
    int GetMessageA(uint32_t& word1, uint32_t& word2, uint32_t& word3, int32_t& time, char* destination,
                    uint32_t capacity);

private:
    using CBaseRingBuffer::Open;
    // Takes the mutex and checks the section and its header; false (mutex released) when the
    // buffer cannot be used, let go when the section was cut short.
    bool Enter();
    void Leave();

    std::shared_ptr<platform::SharedSection> mapping;
    std::shared_ptr<platform::NamedMutex> mutex;
};
