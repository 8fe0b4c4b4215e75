// Fuzz target: arbitrary bytes as the block of a ring buffer, as another process may leave it in
// shared memory: the message buffer attaches to a section holding them, and record and tagged
// buffers to a block of exactly their size; each is read to its end and written to. No access
// leaves the block, no record read is longer than the block, and nothing loops.
#include "common/include/RingBuffer.h"
#include "common/include/dprintf.h"
#include "platform/win32/sharedmem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
void check(bool ok)
{
    if (!ok) __builtin_trap();
}

void quiet(const char*) {}

// One section for the whole run, under a name of this process, and a second view to damage it.
struct Section
{
    static constexpr uint32_t size = 4096;
    Section()
    {
        pDPrintOutputProc = quiet;
        name = "fuzz-ring-" + std::to_string(::getpid());
        writer.Open(name.c_str(), size, nullptr);
        bool created = true;
        view = platform::SharedSection::open(name, 1, nullptr, &created);
    }
    std::string name;
    CRingMessageBuffer writer;
    std::unique_ptr<platform::SharedSection> view;
};

Section& section()
{
    static Section s;
    return s;
}

void setWord(void* block, uint32_t offset, uint32_t v)
{
    std::memcpy(static_cast<char*>(block) + offset, &v, 4);
}

template <class Ring>
void drain(Ring& ring, size_t blockSize)
{
    std::vector<char> out(blockSize + 16);
    for (int i = 0; i < 256; ++i)
    {
        if constexpr (std::is_same_v<Ring, CRingBuffer>)
        {
            const uint32_t n = ring.PopStart();
            if (n == 0) break;
            check(n <= blockSize);
            ring.PopData(out.data(), static_cast<uint32_t>(out.size()), n);
            ring.PopStop();
        }
        else
        {
            tag_TUNIHeader head;
            if (!ring.ReadHeader(&head)) break;
            if (!ring.Get(out.data(), static_cast<uint32_t>(out.size()))) break;
        }
    }
}

// The header words of a block of `size` bytes with `used` bytes of records from offset 0.
std::string ringBlock(uint32_t header, uint32_t size, const std::string& records)
{
    std::string b(size, '\0');
    const uint32_t words[] = {size, header, size - header, size, header + static_cast<uint32_t>(records.size()), 0, header, 0};
    std::memcpy(b.data(), words, sizeof words);
    b.replace(header, records.size(), records);
    return b;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    // Record buffers as their writers leave them: some records, then wrapped.
    for (int wraps = 0; wraps < 2; ++wraps)
    {
        std::vector<char> block(44 + 120);
        CRingBuffer ring;
        ring.Init(block.data(), static_cast<uint32_t>(block.size()));
        for (int i = 0; i < 3 + 6 * wraps; ++i)
        {
            const std::string text(static_cast<size_t>(5 + i * 3), static_cast<char>('a' + i));
            ring.PushStart(static_cast<uint32_t>(text.size()));
            ring.PushData(text.data(), static_cast<uint32_t>(text.size()));
            ring.PushStop();
        }
        seeds.emplace_back(block.begin(), block.end());
    }
    std::vector<char> uniBlock(32 + 100);
    CUNIRingBuffer uni;
    uni.Init(uniBlock.data(), static_cast<uint32_t>(uniBlock.size()));
    for (uint16_t i = 0; i < 6; ++i)
    {
        const tag_TUNIHeader head{i, static_cast<uint16_t>(3 + i)};
        const std::string payload(3 + i, 'u');
        uni.Put(&head, payload.data(), static_cast<uint16_t>(payload.size()));
    }
    seeds.emplace_back(uniBlock.begin(), uniBlock.end());
    // A message section with a few messages.
    Section& s = section();
    if (s.view)
    {
        for (int i = 0; i < 5; ++i) s.writer.AddMessage(("message " + std::to_string(i)).c_str());
        seeds.emplace_back(static_cast<const char*>(s.view->data()), Section::size);
    }
    seeds.push_back(ringBlock(32, 64, std::string("\x04\x00\x00\x00" "abcd", 8)));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 65536) return 0;
    // Record and tagged buffers trust the size word of their block: it is the block's own.
    for (int kind = 0; kind < 2; ++kind)
    {
        std::vector<char> block(data, data + size);
        block.resize(std::max<size_t>(size, 48), '\0');  // a header's room, at least
        setWord(block.data(), RingHeader::totalSize, static_cast<uint32_t>(block.size()));
        if (kind == 0)
        {
            CRingBuffer ring;
            if (!ring.Open(block.data())) continue;
            CRingBuffer second(ring);
            drain(ring, block.size());
            const std::string text(block.size() / 3 + 1, 'w');
            if (ring.PushStart(static_cast<uint32_t>(text.size())))
            {
                ring.PushData(text.data(), static_cast<uint32_t>(text.size()));
                ring.PushStop();
            }
            drain(second, block.size());
        }
        else
        {
            CUNIRingBuffer ring;
            if (!ring.Open(block.data())) continue;
            drain(ring, block.size());
            const tag_TUNIHeader head{7, 9};
            ring.Put(&head, "payload!!", 9);
            drain(ring, block.size());
        }
    }
    // The message section takes whatever bytes a damaged writer left, up to its size.
    Section& s = section();
    if (!s.view) return 0;
    std::memset(s.view->data(), 0, Section::size);
    std::memcpy(s.view->data(), data, std::min<size_t>(size, Section::size));
    CRingMessageBuffer reader;
    if (reader.Open(s.name.c_str(), 0, nullptr))
    {
        uint32_t a, b, c;
        int32_t t;
        char text[600];
        for (int i = 0; i < 256 && reader.GetMessageA(a, b, c, t, text, sizeof text); ++i)
            check(std::memchr(text, 0, sizeof text) != nullptr);
        reader.Close(0);
    }
    s.writer.AddMessage("after");
    return 0;
}
