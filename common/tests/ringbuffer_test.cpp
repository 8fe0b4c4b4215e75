// Ring buffers: block mechanics, record framings, and the shared message buffer between processes.
#include "common/include/RingBuffer.h"

#include "common/include/dprintf.h"
#include "platform/win32/sharedmem.h"
#include "tools/testing/ForeignSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
uint32_t word(const void* block, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const char*>(block) + offset, 4);
    return v;
}

void setWord(void* block, uint32_t offset, uint32_t v)
{
    std::memcpy(static_cast<char*>(block) + offset, &v, 4);
}

// A name of this process only: ctest runs tests in parallel processes.
std::string uniqueName(const char* what)
{
    return std::string("test-") + std::to_string(::getpid()) + "-" + what;
}

// A second view of a section that a buffer holds open.
std::unique_ptr<platform::SharedSection> rawView(const std::string& name)
{
    bool created = true;
    auto view = platform::SharedSection::open(name, 1, nullptr, &created);
    EXPECT_FALSE(created);
    return view;
}

std::vector<std::string> diagnostics;
struct DiagnosticsCapture
{
    DPrintOutputProc previous = pDPrintOutputProc;
    DiagnosticsCapture()
    {
        diagnostics.clear();
        pDPrintOutputProc = [](const char* text) { diagnostics.emplace_back(text); };
    }
    ~DiagnosticsCapture() { pDPrintOutputProc = previous; }
};

std::string nextMessage(CRingMessageBuffer& buffer, int* result = nullptr)
{
    uint32_t a = 1, b = 1, c = 1;
    int32_t t = 0;
    char text[256] = "untouched";
    int r = buffer.GetMessageA(a, b, c, t, text, sizeof text);
    if (result) *result = r;
    return r ? std::string(text) : std::string("<none>");
}
} // namespace

TEST(RingBuffer, RecordsWrapAndTheOldestAreDiscarded)
{
    // 44-byte header, 60 data bytes: records of 4 + L bytes.
    std::vector<char> block(104);
    CRingBuffer ring;
    ASSERT_EQ(ring.Init(block.data(), 104), 1);
    EXPECT_EQ(word(block.data(), RingHeader::headerSize), 44u);
    EXPECT_EQ(word(block.data(), RingHeader::dataSize), 60u);

    auto push = [&](const std::string& data) {
        if (!ring.PushStart(static_cast<uint32_t>(data.size()))) return false;
        ring.PushData(data.data(), static_cast<uint32_t>(data.size()));
        return ring.PushStop() == 1;
    };
    CRingBuffer reader(ring);   // a second reader over the same block
    ASSERT_TRUE(push(std::string(26, 'a')));   // 30 bytes: 44..74
    ASSERT_TRUE(push(std::string(26, 'b')));   // needs 30 < free 30? no: discards 'a', ends exactly at dataEnd
    EXPECT_EQ(word(block.data(), RingHeader::writeOffset), 44u);
    EXPECT_EQ(word(block.data(), RingHeader::writeCounter), 1u);
    EXPECT_EQ(ring.GetTotalCount(), 1u);
    EXPECT_EQ(ring.GetAddCount(), 2u);
    EXPECT_EQ(ring.GetDelCount(), 1u);
    ASSERT_TRUE(push(std::string(10, 'c')));   // 14 bytes: 44..58, 'b' stays
    ASSERT_TRUE(push(std::string(36, 'd')));   // 40 bytes: 'b' goes, 58..98
    ASSERT_TRUE(push(std::string(10, 'e')));   // 14 bytes: 'c' goes, split over dataEnd
    EXPECT_EQ(word(block.data(), RingHeader::writeOffset), 52u);
    EXPECT_EQ(word(block.data(), RingHeader::writeCounter), 2u);
    EXPECT_EQ(word(block.data(), RingHeader::oldestOffset), 58u);
    EXPECT_EQ(ring.GetTotalCount(), 2u);

    int overwritten = -1;
    uint32_t length = reader.PopStart(&overwritten);
    EXPECT_EQ(overwritten, 1);   // lapped: it resumes at the oldest record
    ASSERT_EQ(length, 36u);
    char out[40] = {};
    EXPECT_EQ(reader.PopData(out, 8, 36), 1);   // only 8 bytes copied
    EXPECT_EQ(std::string(out, 8), std::string(8, 'd'));
    reader.PopStop();
    length = reader.PopStart(&overwritten);
    EXPECT_EQ(overwritten, 0);
    ASSERT_EQ(length, 10u);
    EXPECT_EQ(reader.PopData(out, sizeof out, 4), 1);
    EXPECT_EQ(reader.PopData(out + 4, sizeof out, 10), 0);   // only 6 were left
    EXPECT_EQ(std::string(out, 10), std::string(10, 'e'));
    reader.PopStop();
    EXPECT_EQ(reader.PopStart(), 0u);
    EXPECT_EQ(reader.GetBusySize(), 0u);
}

TEST(RingBuffer, ShortAndEmptyRecordsAndRefusals)
{
    CRingBuffer ring;
    ASSERT_EQ(ring.InitNew(44 + 40), 1);
    EXPECT_EQ(ring.InitNew(44), 0);   // no room beyond the header
    EXPECT_EQ(ring.PushStart(0), 0);  // an empty record: written, and "nothing to send"
    EXPECT_EQ(ring.PushStop(), 1);
    EXPECT_EQ(ring.GetTotalCount(), 1u);
    EXPECT_EQ(ring.PushStart(6), 1);
    EXPECT_EQ(ring.PushData("abcdefgh", 8), 0);   // more than announced: 6 written
    EXPECT_EQ(ring.PushStop(), 1);
    EXPECT_EQ(ring.PushStart(10), 1);
    EXPECT_EQ(ring.PushData("xy", 2), 1);
    EXPECT_EQ(ring.PushStop(), 0);   // short: still counted, keeps its length
    EXPECT_EQ(ring.GetTotalCount(), 3u);

    EXPECT_EQ(ring.PushStart(36), 0);   // 40 bytes never fit in 40: the buffer is emptied
    EXPECT_TRUE(ring.IsFree());
    EXPECT_EQ(ring.PushStop(), 0);   // nothing to count
    EXPECT_EQ(ring.GetTotalCount(), 0u);
    EXPECT_EQ(ring.GetDelCount(), 3u);
}

TEST(RingBuffer, ReaderSeesRecordsInOrder)
{
    CRingBuffer writer;
    ASSERT_EQ(writer.InitNew(44 + 64), 1);
    for (char c : std::string("ABC"))
    {
        ASSERT_EQ(writer.PushStart(3), 1);
        writer.PushData(std::string(3, c).data(), 3);
        writer.PushStop();
    }
    CRingBuffer later;
    EXPECT_EQ(later.Open(nullptr), 0);
    CRingBuffer copy(writer);
    std::string seen;
    while (uint32_t n = copy.PopStart())
    {
        char data[8];
        copy.PopData(data, sizeof data, n);
        copy.PopStop();
        seen += std::string(data, n);
    }
    EXPECT_EQ(seen, "AAABBBCCC");
}

// A copy keeps a reading position; assigning it back to the buffer that owns the block rewinds the
// reader and leaves the block with its owner, for every kind of buffer.
TEST(RingBuffer, AssigningACopyBackKeepsTheOwnedBlock)
{
    CRingBuffer records;
    ASSERT_EQ(records.InitNew(44 + 64), 1);
    for (char c : std::string("AB"))
    {
        ASSERT_EQ(records.PushStart(3), 1);
        records.PushData(std::string(3, c).data(), 3);
        records.PushStop();
    }
    const auto pop = [](CRingBuffer& b) {
        char data[8] = {};
        uint32_t n = b.PopStart();
        if (n == 0 || n > sizeof data) return std::string("<none>");
        b.PopData(data, sizeof data, n);
        b.PopStop();
        return std::string(data, n);
    };
    CRingBuffer mark(records);
    EXPECT_EQ(pop(records), "AAA");
    records = mark;
    EXPECT_EQ(pop(records), "AAA");
    EXPECT_EQ(pop(records), "BBB");
    records = CRingBuffer(records);   // a temporary copy
    ASSERT_EQ(records.PushStart(3), 1);   // the block is still there and still written
    records.PushData("CCC", 3);
    EXPECT_EQ(records.PushStop(), 1);
    EXPECT_EQ(pop(records), "CCC");

    CUNIRingBuffer uni;
    ASSERT_EQ(uni.InitNew(32 + 64), 1);
    const tag_TUNIHeader head{7, 3};
    ASSERT_EQ(uni.Put(&head, "xyz", 3), 1);
    CUNIRingBuffer uniMark(uni);
    char got[8] = {};
    ASSERT_EQ(uni.Get(got, sizeof got), 1);
    uni = uniMark;
    std::memset(got, 0, sizeof got);
    ASSERT_EQ(uni.Get(got, sizeof got), 1);
    EXPECT_EQ(std::string(got + 4, 3), "xyz");
}

TEST(RingBuffer, UniRecords)
{
    CUNIRingBuffer ring;
    ASSERT_EQ(ring.InitNew(32 + 64), 1);
    struct
    {
        tag_TUNIHeader head;
        char extension[2];
    } header = {{0x1234, 2 + 5}, {'e', 'x'}};
    ASSERT_EQ(ring.Put(&header.head, "hello", 5), 1);
    EXPECT_EQ(ring.Put(&header.head, nullptr, 5), 0);
    tag_TUNIHeader bad = {1, 2};
    EXPECT_EQ(ring.Put(&bad, "abc", 3), 0);   // payload larger than the record

    tag_TUNIHeader peek = {}, again = {};
    ASSERT_EQ(ring.ReadHeader(&peek), 1);
    ASSERT_EQ(ring.ReadHeader(&again), 1);
    EXPECT_EQ(peek.tag, 0x1234);
    EXPECT_EQ(peek.size, 7);
    EXPECT_EQ(again.size, 7);
    char out[16] = {};
    ASSERT_EQ(ring.Get(out, sizeof out), 1);
    EXPECT_EQ(std::string(out + 4, 7), "exhello");
    EXPECT_EQ(ring.Get(out, sizeof out), 0);

    ASSERT_EQ(ring.Put(&header.head, "hello", 5), 1);
    EXPECT_EQ(ring.Get(nullptr, 100), 1);   // consumed without copying
    EXPECT_EQ(ring.GetBusySize(), 0u);
}

TEST(RingBuffer, CorruptLengthsStayInsideTheBlock)
{
    DiagnosticsCapture capture;
    std::vector<char> block(44 + 40);
    CRingBuffer ring;
    ASSERT_EQ(ring.Init(block.data(), static_cast<uint32_t>(block.size())), 1);
    ASSERT_EQ(ring.PushStart(4), 1);
    ring.PushData("abcd", 4);
    ring.PushStop();
    CRingBuffer reader(ring);
    setWord(block.data(), 44, 0x7FFFFFFF);   // the record claims two gigabytes
    EXPECT_EQ(reader.PopStart(), 0u);
    EXPECT_EQ(reader.GetBusySize(), 0u);
    // Making room meets the corrupt oldest record: everything kept is dropped, and writing goes on.
    ASSERT_EQ(ring.PushStart(30), 1);
    ring.PushData(std::string(30, 'z').data(), 30);
    EXPECT_EQ(ring.PushStop(), 1);
    EXPECT_EQ(diagnostics.size(), 2u);

    // A header that contradicts itself is not attached.
    setWord(block.data(), RingHeader::dataEnd, 5000);
    CRingBuffer other;
    EXPECT_EQ(other.Open(block.data()), 0);
}

TEST(RingBuffer, UnattachedBuffersAnswerEmpty)
{
    DiagnosticsCapture capture;
    CBaseRingBuffer base;
    CRingBuffer ring;
    CUNIRingBuffer uni;
    CRingMessageBuffer message;
    CRingBuffer refused;   // its block's header is damaged
    char damaged[64] = {};
    EXPECT_EQ(refused.Open(damaged), 0);
    CRingMessageBuffer closed;
    ASSERT_EQ(closed.Open(uniqueName("closed").c_str(), 0, nullptr), 1);
    ASSERT_EQ(closed.AddMessage("gone"), 1);
    closed.Close(0);
    CUNIRingBuffer copied(uni);

    struct Case
    {
        const char* name;
        CBaseRingBuffer* buffer;
    } cases[] = {{"base", &base},         {"records", &ring},    {"uni", &uni},
                 {"message", &message},   {"refused", &refused}, {"closed", &closed},
                 {"copy", &copied}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CBaseRingBuffer& b = *c.buffer;
        EXPECT_EQ(b.IsFree(), 1);
        EXPECT_EQ(b.GetFreeSize(), 0u);
        EXPECT_EQ(b.GetBusySize(), 0u);
        EXPECT_EQ(b.IsReadOverwritten(), 0);
        int flag = -1;
        b.CorrectReadPosition(&flag);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(b.TrySearchMemory(1), 0);
        EXPECT_EQ(b.DiscardNextRecord(), 0);
        b.PutBlock("abcd", 4, 4);
        char out[4] = {'u', 'u', 'u', 'u'};
        uint32_t position = 7, counter = 9;
        b.GetBlock(out, 4, 4, position, counter);
        EXPECT_EQ(std::string(out, 4), "uuuu");
        EXPECT_EQ(position, 7u);
        EXPECT_EQ(counter, 9u);
    }

    for (CRingBuffer* r : {&ring, &refused})
    {
        EXPECT_EQ(r->PushStart(4), 0);
        EXPECT_EQ(r->PushData("abcd", 4), 0);
        EXPECT_EQ(r->PushStop(), 0);
        int flag = -1;
        EXPECT_EQ(r->PopStart(&flag), 0u);
        EXPECT_EQ(flag, 0);
        char out[4];
        EXPECT_EQ(r->PopData(out, 4, 4), 0);
        r->PopStop();
        EXPECT_EQ(r->GetTotalCount(), 0u);
        EXPECT_EQ(r->GetAddCount(), 0u);
        EXPECT_EQ(r->GetDelCount(), 0u);
    }
    tag_TUNIHeader head{1, 2};
    EXPECT_EQ(uni.Put(&head, "ab", 2), 0);
    char record[8];
    int flag = -1;
    EXPECT_EQ(uni.Get(record, sizeof record, &flag), 0);
    EXPECT_EQ(flag, 0);
    flag = -1;
    EXPECT_EQ(uni.ReadHeader(&head, &flag), 0);
    EXPECT_EQ(flag, 0);
    for (CRingMessageBuffer* m : {&message, &closed})
    {
        EXPECT_EQ(m->AddMessage("x"), 0);
        int result = -1;
        EXPECT_EQ(nextMessage(*m, &result), "<none>");
        EXPECT_EQ(result, 0);
    }
}

TEST(MessageBuffer, NewSectionAndRecordLayout)
{
    std::string name = uniqueName("layout");
    CRingMessageBuffer* buffer = CRingMessageBuffer::OpenNew(name.c_str(), 0, nullptr);
    ASSERT_NE(buffer, nullptr);
    auto view = rawView(name);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->size(), 20000u);
    const void* block = view->data();
    EXPECT_EQ(word(block, RingHeader::totalSize), 20000u);
    EXPECT_EQ(word(block, RingHeader::headerSize), 32u);
    EXPECT_EQ(word(block, RingHeader::dataSize), 19968u);
    EXPECT_EQ(word(block, RingHeader::dataEnd), 20000u);
    EXPECT_EQ(word(block, RingHeader::writeOffset), 32u);
    EXPECT_EQ(word(block, RingHeader::oldestOffset), 32u);

    int32_t before = static_cast<int32_t>(std::time(nullptr));
    EXPECT_EQ(CRingMessageBuffer::AddFormatMessage(buffer, "%s", "abc"), 1);
    EXPECT_EQ(word(block, RingHeader::writeOffset), 32u + 24);
    EXPECT_EQ(word(block, 32), 20u);
    EXPECT_EQ(word(block, 36), 0u);
    EXPECT_EQ(word(block, 40), 0u);
    EXPECT_EQ(word(block, 44), 0u);
    int32_t stamp = static_cast<int32_t>(word(block, 48));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, static_cast<int32_t>(std::time(nullptr)));
    EXPECT_EQ(std::memcmp(static_cast<const char*>(block) + 52, "abc", 4), 0);
    EXPECT_EQ(CRingMessageBuffer::AddFormatMessage(nullptr, "%d", 1), 0);
    buffer->Close(1);
}

TEST(MessageBuffer, ReadersAndLimits)
{
    std::string name = uniqueName("readers");
    // 32-byte header and 100 data bytes: a message of n text bytes takes 20 + n.
    CRingMessageBuffer writer;
    ASSERT_EQ(writer.Open(name.c_str(), 132, nullptr), 1);
    EXPECT_EQ(writer.Open(name.c_str(), 132, nullptr), 0);   // already open
    ASSERT_EQ(writer.AddMessage(std::string(30, 'a').c_str()), 1);   // 50 bytes
    ASSERT_EQ(writer.AddMessage(std::string(30, 'b').c_str()), 1);   // 50 more: 'a' discarded first
    auto view = rawView(name);
    EXPECT_EQ(word(view->data(), RingHeader::writeOffset), 32u);      // ended exactly at dataEnd
    EXPECT_EQ(word(view->data(), RingHeader::writeCounter), 1u);

    CRingMessageBuffer reader;   // a late reader starts at the oldest message still kept
    ASSERT_EQ(reader.Open(name.c_str(), 0, nullptr), 1);
    ASSERT_EQ(writer.AddMessage("c", 1), 1);
    EXPECT_EQ(nextMessage(reader), std::string(30, 'b'));
    EXPECT_EQ(nextMessage(reader), "c");
    int result = -1;
    nextMessage(reader, &result);
    EXPECT_EQ(result, 0);

    // Capacity: cut and terminated; 0 writes nothing at all.
    ASSERT_EQ(writer.AddMessage("hello"), 1);
    ASSERT_EQ(writer.AddMessage("world"), 1);
    ASSERT_EQ(writer.AddMessage("", 0), 1);
    uint32_t a, b, c;
    int32_t t;
    char small[3] = {'x', 'x', 'x'};
    ASSERT_EQ(reader.GetMessageA(a, b, c, t, small, 3), 1);
    EXPECT_STREQ(small, "he");
    char untouched[4] = {'u', 'u', 'u', 'u'};
    ASSERT_EQ(reader.GetMessageA(a, b, c, t, untouched, 0), 1);
    EXPECT_EQ(std::string(untouched, 4), "uuuu");
    ASSERT_EQ(reader.GetMessageA(a, b, c, t, small, 3), 1);
    EXPECT_EQ(small[0], '\0');

    // Too large for the buffer: refused, after everything older was discarded.
    EXPECT_EQ(writer.AddMessage(std::string(80, 'x').c_str()), 0);
    EXPECT_EQ(word(view->data(), RingHeader::writeOffset), word(view->data(), RingHeader::oldestOffset));

    EXPECT_EQ(writer.AddMessage(nullptr, 3), 0);
    EXPECT_EQ(writer.AddMessage("x", -2), 0);
}

TEST(MessageBuffer, NamesAreCheckedAndCopiesShareTheView)
{
    std::string longest = std::to_string(::getpid());
    longest.resize(57, 'n');   // "<name>_mutex" just fits its 64-character buffer
    CRingMessageBuffer* ok = CRingMessageBuffer::OpenNew(longest.c_str(), 0, nullptr);
    ASSERT_NE(ok, nullptr);
    {
        CRingMessageBuffer copy(*ok);
        ok->Close(1);   // the copy still reads the view
        ASSERT_EQ(copy.AddMessage("still here"), 1);
        EXPECT_EQ(nextMessage(copy), "still here");
    }
    DiagnosticsCapture capture;
    EXPECT_EQ(CRingMessageBuffer::OpenNew((longest + "x").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(CRingMessageBuffer::OpenNew("", 0, nullptr), nullptr);
    EXPECT_EQ(CRingMessageBuffer::OpenNew(uniqueName("tiny").c_str(), 32, nullptr), nullptr);
}

TEST(MessageBuffer, AnySizeAttachesToAnExistingSection)
{
    DiagnosticsCapture capture;
    std::string name = uniqueName("small");
    for (uint32_t size : {1u, 31u, 32u})
    {
        SCOPED_TRACE(size);
        CRingMessageBuffer none;   // nothing to attach to, too small to make: nothing left behind
        EXPECT_EQ(none.Open(name.c_str(), size, nullptr), 0);
        bool created = false;
        auto probe = platform::SharedSection::open(name, 0, nullptr, &created);
        EXPECT_EQ(probe, nullptr);
    }
    // A buffer that another process (or object) made is joined whatever its size, larger than this
    // one would make included (a reader of the messages may make a large one).
    for (uint32_t made : {200u, 65536u})
    {
        const std::string madeName = name + "-" + std::to_string(made);
        CRingMessageBuffer writer;
        ASSERT_EQ(writer.Open(madeName.c_str(), made, nullptr), 1);
        ASSERT_EQ(writer.AddMessage("kept"), 1);
        for (uint32_t size : {1u, 31u, 32u, 0u, 100u})
        {
            SCOPED_TRACE(std::to_string(size) + " joining " + std::to_string(made));
            CRingMessageBuffer reader;
            ASSERT_EQ(reader.Open(madeName.c_str(), size, nullptr), 1);
            EXPECT_EQ(nextMessage(reader), "kept");
            auto view = rawView(madeName);
            EXPECT_EQ(word(view->data(), RingHeader::totalSize), made);   // unchanged
        }
    }
}

TEST(MessageBuffer, DamagedSectionIsRefused)
{
    DiagnosticsCapture capture;
    std::string name = uniqueName("damaged");
    CRingMessageBuffer writer;
    ASSERT_EQ(writer.Open(name.c_str(), 200, nullptr), 1);
    ASSERT_EQ(writer.AddMessage("one"), 1);
    auto view = rawView(name);
    void* block = view->data();

    // A record whose length runs past the written data.
    CRingMessageBuffer reader;
    ASSERT_EQ(reader.Open(name.c_str(), 0, nullptr), 1);
    setWord(block, 32, 0x10000000);
    int result = -1;
    nextMessage(reader, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(writer.AddMessage(std::string(130, 'w').c_str()), 1);   // needs room: the corrupt one is dropped
    EXPECT_EQ(nextMessage(reader), std::string(130, 'w'));

    // A header that does not match the section's size: every access is refused.
    setWord(block, RingHeader::dataEnd, 1u << 30);
    setWord(block, RingHeader::totalSize, 1u << 30);
    setWord(block, RingHeader::dataSize, (1u << 30) - 32);
    size_t before = diagnostics.size();
    EXPECT_EQ(writer.AddMessage("two"), 0);
    nextMessage(reader, &result);
    EXPECT_EQ(result, 0);
    CRingMessageBuffer late;
    EXPECT_EQ(late.Open(name.c_str(), 0, nullptr), 0);
    // The refusals say so; a late opener refuses the section before it maps it.
    EXPECT_EQ(diagnostics.size(), before + 3);
    EXPECT_NE(diagnostics.back().find("which its header does not tell; not opened"), std::string::npos);
}

// A section under the buffer's name that another process of the user made, whose header does not
// tell its size, is refused, with a line, before any of its pages is given memory.
TEST(MessageBuffer, ASectionThatHoldsNoBufferIsRefusedBeforeAnythingIsReserved)
{
    DiagnosticsCapture capture;
    const std::string name = uniqueName("foreign");
    const int other = testing_support::foreignSection(platform::sharedObjectName(name), 16 << 20);
    ASSERT_GE(other, 0);
    CRingMessageBuffer buffer;
    EXPECT_EQ(buffer.Open(name.c_str(), 0, nullptr), 0);
    EXPECT_EQ(testing_support::heldBytes(other), 0);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_NE(diagnostics.back().find("has 16777216 bytes, which its header does not tell; not opened"),
              std::string::npos)
        << diagnostics.back();
    ::close(other);
    ::shm_unlink(platform::sharedObjectName(name).c_str());
}

TEST(MessageBuffer, TwoProcessesPassMessages)
{
    std::string name = uniqueName("procs");
    CRingMessageBuffer parent;
    ASSERT_EQ(parent.Open(name.c_str(), 4096, nullptr), 1);
    ASSERT_EQ(parent.AddMessage("from parent"), 1);
    uint32_t a, b, c;
    int32_t t;
    char text[64];
    ASSERT_EQ(parent.GetMessageA(a, b, c, t, text, sizeof text), 1);   // the parent's reader moves on

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // The child opens the buffer by name, reads what is kept and answers.
        CRingMessageBuffer child;
        int status = 0;
        if (child.Open(name.c_str(), 0, nullptr) != 1) status = 2;
        char got[64] = {};
        if (!status && (child.GetMessageA(a, b, c, t, got, sizeof got) != 1 || std::string(got) != "from parent")) status = 3;
        for (int i = 0; !status && i < 100; ++i)
            if (CRingMessageBuffer::AddFormatMessage(&child, "child %d", i) != 1) status = 4;
        child.Close(0);
        ::_exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(parent.GetMessageA(a, b, c, t, text, sizeof text), 1) << i;
        EXPECT_EQ(std::string(text), "child " + std::to_string(i));
    }
    EXPECT_EQ(parent.GetMessageA(a, b, c, t, text, sizeof text), 0);
}

namespace
{
// A diagnostics sink that also adds each line to a message buffer, not its own lines again.
CRingMessageBuffer* forwardedTo = nullptr;
void forwardingSink(const char* text)
{
    static bool forwarding = false;
    diagnostics.emplace_back(text);
    if (forwarding || !forwardedTo) return;
    forwarding = true;
    forwardedTo->AddMessage(text);
    forwarding = false;
}
} // namespace

// Another process of the user may cut the shared section short while this one has it mapped. The
// buffer's next add or get (its own, a reader's, a copy's, several threads' at once, or one that
// the diagnostics sink makes as the cut is told) finds it under the mutex, says so once and lets
// the section go, so that the buffer answers as one not attached; the process goes on. Each case
// runs in a child process of its own (exit code 0: as it should be).
TEST(MessageBuffer, ASectionCutShortByAnotherProcessIsClosed)
{
    DiagnosticsCapture capture;
    struct Buffers
    {
        CRingMessageBuffer writer;
        CRingMessageBuffer reader;
    };
    const auto add = [](CRingMessageBuffer& b) { return b.AddMessage("after") != 0; };
    const auto get = [](CRingMessageBuffer& b) { return nextMessage(b) != "<none>"; };
    struct Case
    {
        const char* name;
        off_t size;   // what the other process leaves of the 20000 bytes
        std::function<bool(Buffers&)> access;   // true when it used the section
    } cases[] = {
        {"a message added", 0, [&](Buffers& b) { return add(b.writer); }},
        {"a message read", 0, [&](Buffers& b) { return get(b.reader); }},
        {"a formatted message", 0,
         [](Buffers& b) { return CRingMessageBuffer::AddFormatMessage(&b.writer, "%d", 1) != 0; }},
        {"a copy's message", 0,
         [&](Buffers& b) {
             CRingMessageBuffer copy(b.writer);
             return add(copy);
         }},
        {"a message added, the section cut short of its last pages", 8192, [&](Buffers& b) { return add(b.writer); }},
        {"a message added, whose diagnostics are added to the buffer too", 0,
         [&](Buffers& b) {
             const DPrintOutputProc previous = pDPrintOutputProc;
             pDPrintOutputProc = forwardingSink;
             forwardedTo = &b.writer;
             const bool used = add(b.writer);
             forwardedTo = nullptr;
             pDPrintOutputProc = previous;
             return used;
         }},
        {"messages added and read by several threads of one buffer", 0,
         [&](Buffers& b) {
             std::atomic<int> used{0};
             std::vector<std::thread> threads;
             for (int t = 0; t < 4; ++t)
                 threads.emplace_back([&, t] {
                     for (int i = 0; i < 200; ++i)
                         if (t % 2 ? get(b.writer) : add(b.writer)) ++used;
                 });
             for (std::thread& thread : threads) thread.join();
             return used > 0;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = uniqueName("cut");
        Buffers buffers;
        ASSERT_EQ(buffers.writer.Open(name.c_str(), 20000, nullptr), 1);
        ASSERT_EQ(buffers.reader.Open(name.c_str(), 0, nullptr), 1);
        ASSERT_EQ(buffers.writer.AddMessage("before"), 1);
        ASSERT_TRUE(testing_support::cutSection(platform::sharedObjectName(name), c.size));
        diagnostics.clear();
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            int status = 0;
            if (c.access(buffers)) status = 2;
            else if (diagnostics.size() != 1 || diagnostics[0].find("was cut short") == std::string::npos) status = 3;
            else if (add(buffers.writer) || get(buffers.reader)) status = 4;
            // Closed: nothing more reaches the section, and nothing more is said.
            const size_t said = diagnostics.size();
            if (!status && (add(buffers.writer) || get(buffers.reader) || diagnostics.size() != said)) status = 5;
            ::_exit(status);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

TEST(MessageBuffer, MutexOfADeadProcessIsRecovered)
{
    DiagnosticsCapture capture;
    std::string name = uniqueName("dead");
    CRingMessageBuffer buffer;
    ASSERT_EQ(buffer.Open(name.c_str(), 1000, nullptr), 1);
    ASSERT_EQ(buffer.AddMessage("before"), 1);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        auto mutex = platform::NamedMutex::open(name + "_mutex");
        if (!mutex || mutex->lock(1000) != platform::NamedMutex::Wait::Obtained) ::_exit(2);
        ::_exit(0);   // dies holding it
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(buffer.AddMessage("after 1"), 1);
    EXPECT_EQ(buffer.AddMessage("after 2"), 1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // a wait for the dead owner would take the full 1000 ms for each message
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    // What the dead owner may have half written is dropped; the buffer works on.
    EXPECT_EQ(nextMessage(buffer), "after 1");
    EXPECT_EQ(nextMessage(buffer), "after 2");
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_NE(diagnostics.front().find("died"), std::string::npos);
}
