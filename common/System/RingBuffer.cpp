// The ring buffers: block mechanics, the three record framings and the shared message buffer.
#include "common/include/RingBuffer.h"

#include "common/include/dprintf.h"
#include "platform/win32/sharedmem.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{
// Marks a reader position not yet taken from a header; CheckReadPosition finds it outside the data
// area and moves it to the oldest record.
constexpr uint32_t kNoPosition = 0xFFFFFFFFu;
// Bytes before each message's text: five 32-bit words, the first holding the text length plus 16
// and the last the time.
constexpr uint32_t kMessageHead = 20;
// Used by CRingMessageBuffer::Open when it is asked for size 0.
constexpr uint32_t kDefaultMessageBufferSize = 20000;
// Milliseconds that Enter waits for the named mutex before giving up.
constexpr uint32_t kMutexWait = 1000;
// Holds the section name plus "_mutex" and a terminator, so names of at most 57 characters fit.
constexpr size_t kMutexNameBuffer = 64;

// (counter, offset) order; counters may wrap, so they are compared by their difference.
bool isNewer(uint32_t counterA, uint32_t offsetA, uint32_t counterB, uint32_t offsetB)
{
    // Example: counterA 0 after a wrap and counterB 0xFFFFFFFF give a difference of 1 as a signed
    // value, so A is newer.
    if (counterA != counterB) return static_cast<int32_t>(counterA - counterB) > 0;
    return offsetA > offsetB;
}
} // namespace

// ---- CBaseRingBuffer ----

CBaseRingBuffer::CBaseRingBuffer()
    : buffer(nullptr), header(nullptr), owned(0), readOffset(kNoPosition), readCounter(kNoPosition)
{
}

// The copy shares the block but owns nothing, so only the original frees a block that came from
// InitNew.
CBaseRingBuffer::CBaseRingBuffer(const CBaseRingBuffer& other)
    : buffer(other.buffer), header(other.header), owned(0), readOffset(other.readOffset),
      readCounter(other.readCounter)
{
}

CBaseRingBuffer& CBaseRingBuffer::operator=(const CBaseRingBuffer& other)
{
    if (this == &other) return *this;
    // A copy of this buffer assigned back (a saved reading position) leaves the block with us.
    if (other.buffer != buffer) Detach();
    buffer = other.buffer;
    header = other.header;
    readOffset = other.readOffset;
    readCounter = other.readCounter;
    return *this;
}

CBaseRingBuffer::~CBaseRingBuffer()
{
    Detach();
}

void CBaseRingBuffer::Detach()
{
    // Only a block allocated by InitNew is freed; blocks passed to Init or Open stay with whoever
    // passed them.
    if (owned) std::free(buffer);
    buffer = nullptr;
    header = nullptr;
    owned = 0;
    readOffset = kNoPosition;
    readCounter = kNoPosition;
}

// Header words are copied with memcpy, so the block needs no particular alignment.
uint32_t CBaseRingBuffer::field(uint32_t offset) const
{
    uint32_t v;
    std::memcpy(&v, buffer + offset, 4);
    return v;
}

void CBaseRingBuffer::setField(uint32_t offset, uint32_t value)
{
    std::memcpy(buffer + offset, &value, 4);
}

uint32_t CBaseRingBuffer::GetHeaderSize()
{
    // 32 bytes, room for the eight 32-bit fields that InitHeader writes.
    return 32;
}

int CBaseRingBuffer::InitNew(uint32_t size)
{
    // The block must be larger than the header so that at least one data byte exists; a failed
    // malloc leaves any block already attached in place.
    if (GetHeaderSize() >= size) return 0;
    char* block = static_cast<char*>(std::malloc(size));
    if (!block) return 0;
    Detach();
    buffer = block;
    header = block;
    owned = 1;
    InitHeader(size);
    // A new buffer is empty, so the reader starts at the oldest position, which equals the write
    // position.
    readOffset = field(RingHeader::oldestOffset);
    readCounter = field(RingHeader::oldestCounter);
    return 1;
}

int CBaseRingBuffer::Init(void* block, uint32_t size)
{
    // Unlike Open, Init overwrites whatever the block held with a fresh, empty header.
    if (!block || GetHeaderSize() >= size) return 0;
    Detach();
    buffer = static_cast<char*>(block);
    header = block;
    InitHeader(size);
    readOffset = field(RingHeader::oldestOffset);
    readCounter = field(RingHeader::oldestCounter);
    return 1;
}

int CBaseRingBuffer::Open(void* block)
{
    if (!block) return 0;
    Detach();
    buffer = static_cast<char*>(block);
    header = block;
    // The 0 skips the total-size check because the block's real size is unknown here; on failure
    // the pointers are cleared again so the object stays unattached.
    if (!IsHeaderValid(0))
    {
        dprintf("Ring buffer: the block's header is damaged; not attached\n");
        buffer = nullptr;
        header = nullptr;
        return 0;
    }
    readOffset = field(RingHeader::oldestOffset);
    readCounter = field(RingHeader::oldestCounter);
    return 1;
}

void CBaseRingBuffer::InitHeader(uint32_t size)
{
    // Data lies from headerSize up to dataEnd, which equals the total size; the write and oldest
    // positions both start at the first data byte with lap counter 0, the empty state that IsFree
    // tests.
    uint32_t headerSize = GetHeaderSize();
    setField(RingHeader::totalSize, size);
    setField(RingHeader::headerSize, headerSize);
    setField(RingHeader::dataSize, size - headerSize);
    setField(RingHeader::dataEnd, size);
    setField(RingHeader::writeOffset, headerSize);
    setField(RingHeader::writeCounter, 0);
    setField(RingHeader::oldestOffset, headerSize);
    setField(RingHeader::oldestCounter, 0);
}

bool CBaseRingBuffer::IsHeaderValid(uint32_t blockSize) const
{
    if (!buffer) return false;
    uint32_t total = field(RingHeader::totalSize);
    uint32_t headerSize = field(RingHeader::headerSize);
    uint32_t dataSize = field(RingHeader::dataSize);
    uint32_t dataEnd = field(RingHeader::dataEnd);
    uint32_t wo = field(RingHeader::writeOffset), wc = field(RingHeader::writeCounter);
    uint32_t oo = field(RingHeader::oldestOffset), oc = field(RingHeader::oldestCounter);
    if (headerSize != const_cast<CBaseRingBuffer*>(this)->GetHeaderSize()) return false;
    // A blockSize of 0 skips the comparison with the block's real size.
    if (blockSize != 0 && total != blockSize) return false;
    if (total <= headerSize || dataSize != total - headerSize || dataEnd != total) return false;
    if (wo < headerSize || wo >= dataEnd || oo < headerSize || oo >= dataEnd) return false;
    // The oldest record is at most one lap behind the writer, and a full lap never happens.
    return (wc == oc && oo <= wo) || (wc == oc + 1 && oo > wo);
}

// Moves the write position forward by m bytes, copying the first n bytes of source (capped at m)
// and leaving the rest of the span as it was; a span that crosses dataEnd is split, and each
// crossing adds one to the write counter. Example: headerSize 32, dataEnd 100, position 90, m 20:
// 10 bytes go to 90..99, the counter rises, 10 bytes go to 32..41, and the position becomes 42.
void CBaseRingBuffer::PutBlock(const void* source, uint32_t n, uint32_t m)
{
    if (!buffer) return;
    const char* src = static_cast<const char*>(source);
    if (!src) n = 0;
    n = std::min(n, m);
    uint32_t headerSize = field(RingHeader::headerSize);
    uint32_t dataEnd = field(RingHeader::dataEnd);
    uint32_t pos = field(RingHeader::writeOffset);
    if (pos + m > dataEnd)
    {
        uint32_t first = dataEnd - pos;
        uint32_t copy = std::min(n, first);
        if (copy && src) std::memcpy(buffer + pos, src, copy);
        src += copy;
        n -= copy;
        pos = headerSize;
        setField(RingHeader::writeCounter, field(RingHeader::writeCounter) + 1);
        m -= first;
        if (m == 0)
        {
            setField(RingHeader::writeOffset, pos);
            return;
        }
    }
    uint32_t copy = std::min(n, m);
    if (copy && src) std::memcpy(buffer + pos, src, copy);
    pos += m;
    // A span that ends exactly on dataEnd wraps at once, so a stored position never equals
    // dataEnd, which IsHeaderValid requires.
    if (pos == dataEnd)
    {
        pos = headerSize;
        setField(RingHeader::writeCounter, field(RingHeader::writeCounter) + 1);
    }
    setField(RingHeader::writeOffset, pos);
}

// Works like PutBlock but moves a position and counter that the caller holds, copying at most n of
// the m bytes out; a null destination only skips m bytes, which is how records are discarded and
// how PopStop skips.
void CBaseRingBuffer::GetBlock(void* destination, uint32_t n, uint32_t m, uint32_t& position, uint32_t& counter)
{
    if (!buffer) return;
    char* dst = static_cast<char*>(destination);
    if (!dst) n = 0;
    n = std::min(n, m);
    uint32_t headerSize = field(RingHeader::headerSize);
    uint32_t dataEnd = field(RingHeader::dataEnd);
    uint32_t pos = position;
    if (pos + m > dataEnd)
    {
        uint32_t first = dataEnd - pos;
        uint32_t copy = std::min(n, first);
        if (copy && dst) std::memcpy(dst, buffer + pos, copy);
        dst += copy;
        n -= copy;
        pos = headerSize;
        ++counter;
        m -= first;
        if (m == 0)
        {
            position = pos;
            return;
        }
    }
    uint32_t copy = std::min(n, m);
    if (copy && dst) std::memcpy(dst, buffer + pos, copy);
    pos += m;
    if (pos == dataEnd)
    {
        pos = headerSize;
        ++counter;
    }
    position = pos;
}

// An object that is not attached to a block holds nothing and has no room.
int CBaseRingBuffer::IsFree()
{
    if (!buffer) return 1;
    // Equal write and oldest positions mean empty. TrySearchMemory keeps free space larger than
    // each request, so a write never brings the write position back onto the oldest one.
    return field(RingHeader::writeOffset) == field(RingHeader::oldestOffset) ? 1 : 0;
}

uint32_t CBaseRingBuffer::GetFreeSize()
{
    if (!buffer) return 0;
    uint32_t dataSize = field(RingHeader::dataSize);
    if (IsFree()) return dataSize;
    uint32_t wo = field(RingHeader::writeOffset), oo = field(RingHeader::oldestOffset);
    // Example: data size 68, write at 50, oldest at 40: free is 68 + 40 - 50 = 58 bytes, running
    // from 50 round to 40.
    return oo >= wo ? oo - wo : dataSize + oo - wo;
}

uint32_t CBaseRingBuffer::GetUsedSize()
{
    if (!buffer) return 0;
    return field(RingHeader::dataSize) - GetFreeSize();
}

uint32_t CBaseRingBuffer::GetBusySize()
{
    // Measured from this reader's position to the write position, so it shrinks as this reader
    // reads, unlike GetUsedSize, which measures from the oldest record.
    if (IsFree()) return 0;
    uint32_t wo = field(RingHeader::writeOffset);
    return wo >= readOffset ? wo - readOffset : field(RingHeader::dataSize) + wo - readOffset;
}

int CBaseRingBuffer::IsReadOverwritten()
{
    if (!buffer) return 0;
    uint32_t oc = field(RingHeader::oldestCounter), oo = field(RingHeader::oldestOffset);
    // Example: oldest record at lap 3, offset 40, and the reader at lap 3, offset 36: the reader's
    // record was discarded, so 1 is returned.
    if (oc < readCounter || (oc == readCounter && readOffset >= oo)) return 0;
    return 1;
}

void CBaseRingBuffer::CorrectReadPosition(int* overwritten)
{
    if (IsReadOverwritten())
    {
        // The reader moves to the oldest kept record, and anything it had not yet read before that
        // point is lost.
        readOffset = field(RingHeader::oldestOffset);
        readCounter = field(RingHeader::oldestCounter);
        if (overwritten) *overwritten = 1;
    }
    else if (overwritten)
    {
        *overwritten = 0;
    }
}

void CBaseRingBuffer::CheckReadPosition()
{
    if (!buffer) return;
    uint32_t headerSize = field(RingHeader::headerSize), dataEnd = field(RingHeader::dataEnd);
    bool outside = readOffset < headerSize || readOffset >= dataEnd;
    // A position outside the data area, or one ahead of the writer, cannot be a record start, so
    // it is moved to the oldest record; this covers kNoPosition and a buffer whose header was
    // rewritten under the reader.
    if (outside || isNewer(readCounter, readOffset, field(RingHeader::writeCounter), field(RingHeader::writeOffset)))
    {
        readOffset = field(RingHeader::oldestOffset);
        readCounter = field(RingHeader::oldestCounter);
    }
}

int CBaseRingBuffer::TrySearchMemory(uint32_t size)
{
    if (!buffer) return 0;
    // Discards the oldest records until more than size bytes are free. The base DiscardNextRecord
    // removes nothing, so a base buffer succeeds only when it already has the room.
    while (size >= GetFreeSize())
        if (!DiscardNextRecord()) return 0;
    return 1;
}

int CBaseRingBuffer::DiscardNextRecord()
{
    return 0;
}

void CBaseRingBuffer::DropAll(const char* why)
{
    dprintf("Ring buffer: %s; the records kept are dropped\n", why);
    // Setting the oldest position to the write position empties the buffer without touching the
    // data bytes.
    setField(RingHeader::oldestOffset, field(RingHeader::writeOffset));
    setField(RingHeader::oldestCounter, field(RingHeader::writeCounter));
}

void CBaseRingBuffer::SkipToWrite(const char* why)
{
    dprintf("Ring buffer: %s; the reader skips to the newest position\n", why);
    // Unread records, if any, are skipped along with the damaged one.
    readOffset = field(RingHeader::writeOffset);
    readCounter = field(RingHeader::writeCounter);
}

// ---- CRingBuffer ----

CRingBuffer::CRingBuffer() : recordHeader(nullptr), remaining(0), pushing(false) {}

// pushing is not copied, so a copy cannot finish or count a record that the original started.
CRingBuffer::CRingBuffer(const CRingBuffer& other)
    : CBaseRingBuffer(other), recordHeader(other.recordHeader), remaining(other.remaining), pushing(false)
{
}

CRingBuffer& CRingBuffer::operator=(const CRingBuffer& other)
{
    CBaseRingBuffer::operator=(other);
    recordHeader = other.recordHeader;
    remaining = other.remaining;
    pushing = false;
    return *this;
}

CRingBuffer::~CRingBuffer() = default;

uint32_t CRingBuffer::GetHeaderSize()
{
    // The base header's 32 bytes plus the total, added and deleted record counters.
    return 44;
}

int CRingBuffer::Open(void* block)
{
    if (!CBaseRingBuffer::Open(block)) return 0;
    recordHeader = buffer;
    return 1;
}

void CRingBuffer::InitHeader(uint32_t size)
{
    CBaseRingBuffer::InitHeader(size);
    recordHeader = buffer;
    setField(RingHeader::totalCount, 0);
    setField(RingHeader::addCount, 0);
    setField(RingHeader::delCount, 0);
}

int CRingBuffer::DiscardNextRecord()
{
    if (IsFree()) return 0;
    uint32_t offset = field(RingHeader::oldestOffset), counter = field(RingHeader::oldestCounter);
    uint32_t length = 0;
    uint32_t used = GetUsedSize();
    if (used < 4)
    {
        DropAll("a record head is cut short");
        return 1;
    }
    // Each record is a 32-bit length followed by that many bytes; the length is checked against
    // the used space before the skip, so a damaged length cannot move the oldest position past the
    // writer.
    GetBlock(&length, 4, 4, offset, counter);
    if (length > used - 4)
    {
        DropAll("a record length runs past the written data");
        return 1;
    }
    GetBlock(nullptr, 0, length, offset, counter);
    setField(RingHeader::oldestOffset, offset);
    setField(RingHeader::oldestCounter, counter);
    setField(RingHeader::totalCount, field(RingHeader::totalCount) - 1);
    setField(RingHeader::delCount, field(RingHeader::delCount) + 1);
    return 1;
}

int CRingBuffer::PushStart(uint32_t length)
{
    remaining = 0;
    pushing = false;
    // The length plus its 4-byte head must fit in 32 bits.
    if (!buffer || length > 0xFFFFFFFFu - 4) return 0;
    if (TrySearchMemory(length + 4))
    {
        remaining = length;
        PutBlock(&length, 4, 4);
        pushing = true;
    }
    // A zero-length record is still written when there is room but reports 0, since success is
    // read from remaining; PushStop still counts it because pushing is set.
    return remaining != 0;
}

int CRingBuffer::PushData(const void* data, uint32_t n)
{
    if (n == 0) return 0;
    uint32_t before = remaining;
    uint32_t count = std::min(n, remaining);
    if (count) PutBlock(data, count, count);
    remaining -= count;
    // Returns 0 when n is more than the bytes left in the record; the bytes that fit are still
    // written.
    return n <= before;
}

int CRingBuffer::PushStop()
{
    // Counting a record that PushStart refused would make the counters lie about the buffer.
    if (!pushing) return 0;
    int result = 1;
    if (remaining)
    {
        // A record shorter than its declared length is completed by skipping the rest, so the next
        // record still starts where the length says; the skipped bytes keep whatever the buffer
        // held there.
        PutBlock(nullptr, 0, remaining);
        remaining = 0;
        result = 0;
    }
    pushing = false;
    setField(RingHeader::totalCount, field(RingHeader::totalCount) + 1);
    setField(RingHeader::addCount, field(RingHeader::addCount) + 1);
    return result;
}

uint32_t CRingBuffer::PopStart(int* overwritten)
{
    remaining = 0;
    CheckReadPosition();
    CorrectReadPosition(overwritten);
    uint32_t busy = GetBusySize();
    // At least 4 bytes are needed for the length head.
    if (busy <= 3) return 0;
    uint32_t length = 0;
    GetBlock(&length, 4, 4, readOffset, readCounter);
    if (length > busy - 4)
    {
        SkipToWrite("a record length runs past the written data");
        return 0;
    }
    remaining = length;
    return remaining;
}

int CRingBuffer::PopData(void* destination, uint32_t capacity, uint32_t n)
{
    if (n == 0) return 0;
    uint32_t before = remaining;
    uint32_t count = std::min(n, remaining);
    // capacity limits only what is copied; the read position still moves by count, so bytes beyond
    // capacity are lost.
    if (count) GetBlock(destination, std::min(capacity, count), count, readOffset, readCounter);
    remaining -= count;
    return n <= before;
}

void CRingBuffer::PopStop()
{
    // Skips the unread rest of the record, so the next PopStart begins at the following record's
    // length.
    if (remaining) GetBlock(nullptr, 0, remaining, readOffset, readCounter);
    remaining = 0;
}

uint32_t CRingBuffer::GetTotalCount()
{
    return buffer ? field(RingHeader::totalCount) : 0;
}

uint32_t CRingBuffer::GetAddCount()
{
    return buffer ? field(RingHeader::addCount) : 0;
}

uint32_t CRingBuffer::GetDelCount()
{
    return buffer ? field(RingHeader::delCount) : 0;
}

// ---- CUNIRingBuffer ----

CUNIRingBuffer::~CUNIRingBuffer() = default;

int CUNIRingBuffer::DiscardNextRecord()
{
    if (IsFree()) return 0;
    uint32_t offset = field(RingHeader::oldestOffset), counter = field(RingHeader::oldestCounter);
    uint32_t used = GetUsedSize();
    if (used < 4)
    {
        DropAll("a record head is cut short");
        return 1;
    }
    unsigned char head[4];
    GetBlock(head, 4, 4, offset, counter);
    // The body size is the little-endian 16-bit value in bytes 2 and 3 of the 4-byte head, which
    // is not counted in it; bytes 0x10, 0x01 give 272.
    uint32_t size = head[2] | (uint32_t(head[3]) << 8);
    if (size > used - 4)
    {
        DropAll("a record length runs past the written data");
        return 1;
    }
    GetBlock(nullptr, 0, size, offset, counter);
    setField(RingHeader::oldestOffset, offset);
    setField(RingHeader::oldestCounter, counter);
    return 1;
}

int CUNIRingBuffer::Put(const tag_TUNIHeader* header, const void* payload, uint16_t payloadLength)
{
    if (!buffer || !header) return 0;
    // size counts the header bytes after the first 4 plus the payload. Example: size 12 and
    // payloadLength 8 write 4 head bytes, 4 more header bytes and 8 payload bytes, 16 bytes in
    // all.
    uint32_t size = header->size;
    if (size < payloadLength || (!payload && payloadLength > 0)) return 0;
    if (!TrySearchMemory(size + 4)) return 0;
    const unsigned char* head = reinterpret_cast<const unsigned char*>(header);
    PutBlock(head, 4, 4);
    uint32_t extension = size - payloadLength;
    if (extension) PutBlock(head + 4, extension, extension);
    if (payloadLength) PutBlock(payload, payloadLength, payloadLength);
    return 1;
}

int CUNIRingBuffer::Get(void* destination, uint32_t capacity, int* overwritten)
{
    if (!destination) capacity = 0;
    CheckReadPosition();
    CorrectReadPosition(overwritten);
    uint32_t busy = GetBusySize();
    if (busy < 4) return 0;
    unsigned char head[4];
    GetBlock(head, 4, 4, readOffset, readCounter);
    uint32_t size = head[2] | (uint32_t(head[3]) << 8);
    if (size > busy - 4)
    {
        SkipToWrite("a record length runs past the written data");
        return 0;
    }
    unsigned char* dst = static_cast<unsigned char*>(destination);
    // The destination gets the 4-byte head first, then as much of the body as fits; the read
    // position always moves past the whole record.
    uint32_t headCopy = std::min<uint32_t>(capacity, 4);
    if (headCopy) std::memcpy(dst, head, headCopy);
    GetBlock(dst ? dst + headCopy : nullptr, capacity - headCopy, size, readOffset, readCounter);
    return 1;
}

int CUNIRingBuffer::ReadHeader(tag_TUNIHeader* header, int* overwritten)
{
    // Only the 4-byte head is copied, and the saved position is put back, so the next Get reads
    // the same record.
    uint32_t offset = readOffset, counter = readCounter;
    int result = Get(header, 4, overwritten);
    readOffset = offset;
    readCounter = counter;
    return result;
}

// ---- CRingMessageBuffer ----

CRingMessageBuffer::CRingMessageBuffer() = default;

// The copy shares the section and mutex handles with the original; each one is released when its
// last holder drops it.
CRingMessageBuffer::CRingMessageBuffer(const CRingMessageBuffer& other)
    : CBaseRingBuffer(other), mapping(other.mapping), mutex(other.mutex)
{
}

CRingMessageBuffer& CRingMessageBuffer::operator=(const CRingMessageBuffer& other)
{
    if (this == &other) return *this;
    CBaseRingBuffer::operator=(other);
    mapping = other.mapping;
    mutex = other.mutex;
    return *this;
}

CRingMessageBuffer::~CRingMessageBuffer()
{
    // Close(0) lets go of the handles without deleting this object, which is already being
    // destroyed.
    if (mapping) Close(0);
}

CRingMessageBuffer* CRingMessageBuffer::OpenNew(const char* name, uint32_t size, LPSECURITY_ATTRIBUTES security)
{
    // On failure the object deletes itself through Close(1), so the caller gets either an opened
    // buffer or null.
    auto* object = new CRingMessageBuffer;
    if (!object->Open(name, size, security))
    {
        object->Close(1);
        return nullptr;
    }
    return object;
}

int CRingMessageBuffer::Open(const char* name, uint32_t size, LPSECURITY_ATTRIBUTES)
{
    if (mapping) return 0;
    if (!name || !*name) return 0;
    char mutexName[kMutexNameBuffer];
    int n = std::snprintf(mutexName, sizeof mutexName, "%s_mutex", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof mutexName)
    {
        dprintf("Ring buffer \"%s\": the name is longer than 57 characters\n", name);
        return 0;
    }
    if (size == 0) size = kDefaultMessageBufferSize;
    // A size with no room beyond the header cannot make a section but may still attach to one;
    // asked for 0 bytes, the platform attaches or fails without leaving a section behind.
    size_t makeSize = size > GetHeaderSize() ? size : 0;

    bool created = false;
    auto initialize = [this](void* view, size_t viewSize) { Init(view, static_cast<uint32_t>(viewSize)); };
    // An existing section is joined, whatever its size, when its header tells that size; one that
    // another process made otherwise is refused before any of its pages is given memory, which it
    // would take for nothing.
    size_t untold = 0;
    auto admit = [&untold](size_t sectionSize, const void* head, size_t headSize) {
        uint32_t total = 0;
        if (headSize >= RingHeader::totalSize + sizeof total)
            std::memcpy(&total, static_cast<const char*>(head) + RingHeader::totalSize, sizeof total);
        // The header's total must equal the section's size exactly, and a section larger than 32
        // bits can never match; returning 0 admits the section, while EINVAL refuses it and
        // records its size for the message below.
        if (sectionSize <= 0xFFFFFFFFu && total == sectionSize) return 0;
        untold = sectionSize;
        return EINVAL;
    };
    std::shared_ptr<platform::SharedSection> section =
        platform::SharedSection::open(name, makeSize, initialize, &created, admit);
    if (!section)
    {
        if (untold != 0)
            dprintf("Ring buffer \"%s\": the shared section has %zu bytes, which its header does not tell; "
                    "not opened\n",
                    name, untold);
        return 0;
    }
    std::shared_ptr<platform::NamedMutex> lock = platform::NamedMutex::open(mutexName);
    if (!lock)
    {
        // Detach clears any block pointer that Init set; the section itself is let go when section
        // goes out of scope.
        Detach();
        return 0;
    }
    mapping = std::move(section);
    mutex = std::move(lock);
    if (created) return 1;

    // An existing section is attached only when its header matches the mapping.
    if (mapping->size() < GetHeaderSize() || mapping->size() > 0xFFFFFFFFu)
    {
        dprintf("Ring buffer \"%s\": the shared section has %zu bytes, no room for its header; not opened\n", name,
                mapping->size());
        Close(0);
        return 0;
    }
    // Attaching only points buffer at the view; Enter then checks the header under the mutex
    // before the read position is taken from it.
    buffer = static_cast<char*>(mapping->data());
    header = buffer;
    if (!Enter())
    {
        dprintf("Ring buffer \"%s\": the shared section cannot be used; not opened\n", name);
        Close(0);
        return 0;
    }
    readOffset = field(RingHeader::oldestOffset);
    readCounter = field(RingHeader::oldestCounter);
    Leave();
    return 1;
}

int CRingMessageBuffer::Close(int destroy)
{
    Detach();
    mapping.reset();
    mutex.reset();
    if (destroy) delete this;
    return 1;
}

bool CRingMessageBuffer::Enter()
{
    if (!mapping || !mutex) return false;
    platform::NamedMutex::Wait wait = mutex->lock(kMutexWait);
    // Abandoned still means the mutex is now held, so the checks below run.
    if (wait == platform::NamedMutex::Wait::TimedOut || wait == platform::NamedMutex::Wait::Failed) return false;
    // Let go of below, by another thread of this object or by a call further up this one's stack.
    if (!buffer)
    {
        mutex->unlock();
        return false;
    }
    // The narrowing is exact, because Open refuses sections larger than 32 bits.
    uint32_t mapped = static_cast<uint32_t>(mapping->size());
    // Another process may have cut the section short: an access past its end would end this one.
    // The block is let go under the mutex, and the handles stay until Close: the other threads of
    // this object, and a diagnostics sink that adds to it, may be using them.
    if (!mapping->holdsMappedBytes())
    {
        Detach();
        dprintf("Ring buffer \"%s\": the shared section was cut short of its %u bytes; closed\n",
                mapping->name().c_str(), mapped);
        mutex->unlock();
        return false;
    }
    if (wait == platform::NamedMutex::Wait::Abandoned)
    {
        // The dead owner may have left a record, or the header, half written.
        if (IsHeaderValid(mapped))
        {
            DropAll("a process died holding the buffer's mutex");
        }
        else
        {
            dprintf("Ring buffer \"%s\": a process died holding the mutex; the buffer is made anew\n",
                    mapping->name().c_str());
            // Rewriting the header for the mapped size empties the buffer for every process that
            // uses it.
            CBaseRingBuffer::InitHeader(mapped);
        }
    }
    if (!IsHeaderValid(mapped))
    {
        dprintf("Ring buffer \"%s\": the shared header does not match its section (%u bytes); refused\n",
                mapping->name().c_str(), mapped);
        mutex->unlock();
        return false;
    }
    // Returns holding the mutex; each true result must be matched by a call to Leave.
    return true;
}

void CRingMessageBuffer::Leave()
{
    // Called only after Enter has succeeded.
    mutex->unlock();
}

int CRingMessageBuffer::DiscardNextRecord()
{
    if (IsFree()) return 0;
    uint32_t offset = field(RingHeader::oldestOffset), counter = field(RingHeader::oldestCounter);
    uint32_t used = GetUsedSize();
    if (used < kMessageHead)
    {
        DropAll("a message head is cut short");
        return 1;
    }
    uint32_t head[5];
    GetBlock(head, sizeof head, kMessageHead, offset, counter);
    // The first word counts the text plus 16, so a value under 16 cannot be a message. Example: 30
    // bytes of text give a first word of 46 and a record of 50 bytes.
    if (head[0] < 16 || head[0] - 16 > used - kMessageHead)
    {
        DropAll("a message length runs past the written data");
        return 1;
    }
    GetBlock(nullptr, 0, head[0] - 16, offset, counter);
    setField(RingHeader::oldestOffset, offset);
    setField(RingHeader::oldestCounter, counter);
    return 1;
}

int CRingMessageBuffer::AddMessage(const char* text, int length)
{
    // -1 asks for strlen, and a null text then counts as empty.
    if (length == -1) length = text ? static_cast<int>(std::strlen(text)) : 0;
    if (length < 0 || (!text && length > 0)) return 0;
    if (!Enter()) return 0;
    uint32_t textLength = static_cast<uint32_t>(length);
    if (textLength > 0xFFFFFFFFu - kMessageHead || !TrySearchMemory(textLength + kMessageHead))
    {
        Leave();
        return 0;
    }
    // Words 1 to 3 are written as 0 and come back unchanged from GetMessageA; the time is cut to
    // 32 bits.
    uint32_t head[5] = {textLength + 16, 0, 0, 0, static_cast<uint32_t>(static_cast<int32_t>(std::time(nullptr)))};
    PutBlock(head, kMessageHead, kMessageHead);
    if (textLength) PutBlock(text, textLength, textLength);
    Leave();
    return 1;
}

int CRingMessageBuffer::AddFormatMessage(CRingMessageBuffer* object, const char* format, ...)
{
    if (!object) return 0;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    // The terminating zero is stored with the text; output longer than 511 characters is cut.
    return object->AddMessage(text, static_cast<int>(std::strlen(text)) + 1);
}

int CRingMessageBuffer::GetMessageA(uint32_t& word1, uint32_t& word2, uint32_t& word3, int32_t& time,
                                    char* destination, uint32_t capacity)
{
    if (!Enter()) return 0;
    CheckReadPosition();
    // No overwritten flag is wanted, so records lost to the writer go unreported.
    CorrectReadPosition();
    uint32_t busy = GetBusySize();
    if (busy < kMessageHead)
    {
        Leave();
        return 0;
    }
    uint32_t head[5];
    GetBlock(head, sizeof head, kMessageHead, readOffset, readCounter);
    if (head[0] < 16 || head[0] - 16 > busy - kMessageHead)
    {
        SkipToWrite("a message length runs past the written data");
        Leave();
        return 0;
    }
    word1 = head[1];
    word2 = head[2];
    word3 = head[3];
    time = static_cast<int32_t>(head[4]);
    uint32_t textLength = head[0] - 16;
    if (!destination) capacity = 0;
    // Text beyond capacity is skipped, so each call takes one whole message.
    if (textLength) GetBlock(destination, std::min(capacity, textLength), textLength, readOffset, readCounter);
    // The terminator goes after the text or, when the text fills the buffer, over its last byte.
    // Example: capacity 8 and text 10: 8 bytes are copied and byte 7 is set to 0, leaving 7
    // characters.
    if (capacity > 0) destination[textLength < capacity ? textLength : capacity - 1] = '\0';
    Leave();
    return 1;
}
