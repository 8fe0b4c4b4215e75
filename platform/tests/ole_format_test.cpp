// The compound-file bytes: what the writer lays out, what the reader refuses, and other tools.
#include "ole_test_support.h"

#include "platform/ole/storage.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace ole_test;
using testing_support::TempDir;

namespace
{
// Chain and link markers: kEnd ends a sector chain, kFree marks an unused FAT entry, kFatSect
// marks a sector that holds the FAT itself, and kNone, equal in value to kFree, stands for a
// missing sibling or child id in a directory entry.
constexpr uint32_t kEnd = 0xFFFFFFFEu;
constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Reads little-endian values byte by byte; each char is cast to uint8_t first so a byte such as
// 0xFE is not sign-extended before the shift. get32 joins two halves, so bytes 3E 00 03 00 read as
// 0x0003003E.
uint32_t get16(const std::string& b, size_t at)
{
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t get32(const std::string& b, size_t at)
{
    return get16(b, at) | (get16(b, at + 2) << 16);
}
// Writes little-endian values; the char casts keep only the low eight bits, so put16 drops
// anything above bit 15 and put32 hands it each half in turn.
void put16(std::string& b, size_t at, uint32_t v)
{
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// A version 3 file seen from outside: FAT and directory entries by chain.
struct View
{
    std::string bytes;
    std::vector<uint32_t> fat;
    std::vector<size_t> dirSectors;  // file offsets of the directory sectors

    explicit View(std::string b) : bytes(std::move(b))
    {
        // Offset 44 holds the number of FAT sectors, and the header lists up to 109 of their
        // numbers from offset 76; FAT sectors beyond those are not followed, so View reads only
        // files whose FAT fits in that list.
        uint32_t fatCount = get32(bytes, 44);
        for (uint32_t i = 0; i < fatCount && i < 109; ++i)
        {
            // Sector n starts at (n + 1) * 512 because the header fills the first 512 bytes; each
            // FAT sector holds 128 four-byte entries. In the empty file the FAT is sector 1, at
            // offset 1024.
            size_t at = (get32(bytes, 76 + 4 * i) + 1) * 512ull;
            for (int j = 0; j < 128; ++j) fat.push_back(get32(bytes, at + 4 * j));
        }
        // The directory chain starts at the sector named at offset 48 and follows the FAT to kEnd;
        // the 1000-sector cap stops a looping chain, and fat.at throws on a sector number past the
        // FAT read.
        for (uint32_t s = get32(bytes, 48); s != kEnd && dirSectors.size() < 1000; s = fat.at(s))
            dirSectors.push_back((s + 1) * 512ull);
    }
    // Four 128-byte entries fit in a 512-byte sector, so id 5 is the second entry of the second
    // directory sector.
    size_t entry(uint32_t id) const { return dirSectors.at(id / 4) + (id % 4) * 128; }
    // Uses only the first FAT sector listed at offset 76, so the result is right for sectors below
    // 128.
    size_t fatEntry(uint32_t sector) const { return (get32(bytes, 76) + 1) * 512ull + 4 * sector; }
    std::u16string name(uint32_t id) const
    {
        std::u16string n;
        size_t at = entry(id);
        // The byte length at +64 counts the terminating zero, so the loop reads length / 2 - 1
        // units: length 22 yields the 10 units of "Root Entry".
        for (uint32_t i = 0; i + 1 < get16(bytes, at + 64) / 2; ++i) n.push_back(static_cast<char16_t>(get16(bytes, at + 2 * i)));
        return n;
    }
};

// Creates a compound file in a fresh directory, lets fill add elements, and reads the bytes back
// only after the inner block has released the root storage; returns an empty string when creation
// fails.
std::string fileBytes(const std::function<void(IStorage*)>& fill)
{
    TempDir dir;
    {
        Ref<IStorage> root;
        if (StgCreateDocfile(u16(dir / "f.stg").c_str(), kWriteMode, 0, root.out()) != S_OK) return "";
        fill(root.get());
    }
    return dir.read("f.stg");
}

// Orders names by length first, then unit by unit with only ASCII a-z folded to upper case: "s5"
// sorts before "Stream0", and "big" and "BIG" compare equal, so neither is less than the other.
bool cfbLess(const std::u16string& a, const std::u16string& b)
{
    auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (up(a[i]) != up(b[i])) return up(a[i]) < up(b[i]);
    return false;
}

// Checks one sibling tree; returns its black height, -1 when a rule is broken.
int checkTree(const View& v, uint32_t id, bool parentRed, const std::u16string* lo, const std::u16string* hi, int& count)
{
    // An absent child counts as a black leaf of height 1.
    if (id == kNone) return 1;
    // count caps the walk at 1000 nodes so a cycle of links ends instead of recursing forever;
    // callers also compare it with the number of elements.
    if (++count > 1000) return -1;
    size_t at = v.entry(id);
    // Byte 67 holds the color: 0 is red, anything else black.
    bool red = v.bytes[at + 67] == 0;
    std::u16string name = v.name(id);
    // Rejects a red node under a red parent and any name not strictly between the bounds inherited
    // from its ancestors, which also rules out duplicate names.
    if ((red && parentRed) || (lo && !cfbLess(*lo, name)) || (hi && !cfbLess(name, *hi))) return -1;
    // The left link at +68 leads to smaller names and the right link at +72 to larger ones; both
    // subtrees must have the same black height.
    int l = checkTree(v, get32(v.bytes, at + 68), red, lo, &name, count);
    int r = checkTree(v, get32(v.bytes, at + 72), red, &name, hi, count);
    if (l < 0 || l != r) return -1;
    return l + (red ? 0 : 1);
}

// Walks every storage and stream, reading the streams; lists them as "+storage" and "stream=bytes".
void walk(IStorage* stg, const std::string& prefix, std::vector<std::string>& out)
{
    Ref<IEnumSTATSTG> e;
    ASSERT_EQ(stg->EnumElements(0, nullptr, 0, e.out()), S_OK);
    STATSTG st;
    ULONG n = 0;
    while (e->Next(1, &st, &n) == S_OK)
    {
        // pwcsName is allocated by the enumerator, so it is copied and freed at once; narrowing
        // each unit to char suits only ASCII names.
        std::u16string wide(st.pwcsName);
        CoTaskMemFree(st.pwcsName);
        std::string name = prefix + std::string(wide.begin(), wide.end());
        if (st.type == STGTY_STORAGE)
        {
            out.push_back("+" + name);
            Ref<IStorage> sub;
            ASSERT_EQ(stg->OpenStorage(wide.c_str(), nullptr, kReadMode, nullptr, 0, sub.out()), S_OK);
            walk(sub.get(), name + "/", out);
        }
        else
        {
            out.push_back(name + "=" + getStream(stg, std::string(wide.begin(), wide.end())));
        }
    }
}

// Fixtures are found next to this source file through __FILE__, so the test needs the source tree
// at that path.
std::string fixture(const std::string& name)
{
    return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / "ole" / name).string();
}
} // namespace

TEST(OleFormat, EmptyFileLayout)
{
    // An empty file is three 512-byte sectors: the header, directory sector 0 at offset 512, and
    // FAT sector 1 at offset 1024.
    std::string b = fileBytes([](IStorage*) {});
    ASSERT_EQ(b.size(), 3u * 512);
    EXPECT_EQ(b.substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    EXPECT_EQ(b.substr(8, 16), std::string(16, '\0'));  // header class id
    // Header fields by offset: version 3 at 26, the byte-order mark at 28, shift 9 for 512-byte
    // sectors at 30, shift 6 for 64-byte mini sectors at 32, one FAT sector at 44, the directory
    // starting at sector 0 at 48, the 4096-byte mini cutoff at 56, no mini FAT at 60, and FAT
    // sector 1 listed at 76.
    struct Field
    {
        size_t offset;
        int width;
        uint32_t value;
    } fields[] = {
        {24, 2, 0x3E}, {26, 2, 3},  {28, 2, 0xFFFE}, {30, 2, 9},    {32, 2, 6},    {34, 4, 0}, {38, 2, 0},
        {40, 4, 0},    {44, 4, 1},  {48, 4, 0},      {52, 4, 0},    {56, 4, 4096}, {60, 4, kEnd},
        {64, 4, 0},    {68, 4, kEnd}, {72, 4, 0},    {76, 4, 1},    {80, 4, kFree},
    };
    for (const Field& f : fields)
    {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(f.width == 2 ? get16(b, f.offset) : get32(b, f.offset), f.value);
    }
    // Offsets 76 to 511 hold 109 slots for FAT sector numbers; only the first is used, so the
    // other 108 stay free.
    for (size_t at = 80; at < 512; at += 4) EXPECT_EQ(get32(b, at), kFree);
    // FAT in sector 1: the directory chain of one sector, the FAT sector itself, then free.
    EXPECT_EQ(get32(b, 1024), kEnd);
    EXPECT_EQ(get32(b, 1028), kFatSect);
    EXPECT_EQ(get32(b, 1032), kFree);
    // The root entry, then three unused entries.
    View v(b);
    EXPECT_EQ(v.name(0), u"Root Entry");
    // 22 bytes is "Root Entry" plus its terminator; type 5 marks the root, and start kEnd with
    // size 0 means there is no mini stream yet.
    EXPECT_EQ(get16(b, 512 + 64), 22u);
    EXPECT_EQ(b[512 + 66], 5);
    EXPECT_EQ(b[512 + 67], 1);  // black
    for (size_t f : {68, 72, 76}) EXPECT_EQ(get32(b, 512 + f), kNone);
    EXPECT_EQ(get32(b, 512 + 116), kEnd);
    EXPECT_EQ(get32(b, 512 + 120), 0u);
    for (uint32_t id = 1; id < 4; ++id)
    {
        size_t at = 512 + id * 128;
        // An unused entry is zero through byte 67, which makes its name empty, its type 0 and its
        // color red, while its links still read kNone.
        EXPECT_EQ(b.substr(at, 68), std::string(68, '\0'));
        for (size_t f : {68, 72, 76}) EXPECT_EQ(get32(b, at + f), kNone);
    }
}

TEST(OleFormat, SameTreeSameBytes)
{
    auto fill = [](IStorage* root) {
        putStream(root, "b", pattern(5000, 1));
        putStream(root, "a", "small");
        Ref<IStorage> sub;
        root->CreateStorage(u"s", kWriteMode, 0, 0, sub.out());
        putStream(sub.get(), "z", pattern(300, 2));
    };
    std::string first = fileBytes(fill);
    ASSERT_FALSE(first.empty());
    // Writing the same tree twice must give identical bytes, so nothing that varies between runs
    // reaches the file.
    EXPECT_TRUE(first == fileBytes(fill));
}

TEST(OleFormat, StreamsGoToMiniStreamBelowCutoff)
{
    // The cutoff is 4096: 4095 bytes stay under it and go to the mini stream, 4096 bytes reach it
    // and go to regular sectors, and the empty stream uses neither.
    std::string b = fileBytes([](IStorage* root) {
        putStream(root, "m", pattern(4095, 1));
        putStream(root, "r", pattern(4096, 2));
        putStream(root, "e", "");
    });
    View v(b);
    // The root entry's start and size locate the mini stream, which is itself kept in regular
    // sectors.
    uint32_t rootStart = get32(b, v.entry(0) + 116);
    uint32_t miniBytes = get32(b, v.entry(0) + 120);
    EXPECT_EQ(miniBytes, 64u * 64);  // 4095 bytes in 64 mini sectors
    for (uint32_t id = 1; id <= 3; ++id)
    {
        std::u16string name = v.name(id);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        size_t at = v.entry(id);
        EXPECT_EQ(b[at + 66], 2);
        // The upper half of the 64-bit size stays zero.
        EXPECT_EQ(get32(b, at + 124), 0u);
        if (name == u"m")
        {
            EXPECT_EQ(get32(b, at + 120), 4095u);
            EXPECT_EQ(get32(b, at + 116), 0u);  // first mini sector
            // The test reads the 4095 bytes in one piece, so it expects the mini stream's sectors
            // to lie one after another.
            EXPECT_EQ(b.substr((rootStart + 1) * 512, 4095), pattern(4095, 1));
        }
        else if (name == u"r")
        {
            uint32_t start = get32(b, at + 116);
            EXPECT_EQ(get32(b, at + 120), 4096u);
            EXPECT_EQ(b.substr((start + 1) * 512, 4096), pattern(4096, 2));
            uint32_t s = start;
            // 4096 bytes fill eight 512-byte sectors, so seven FAT steps from the start reach the
            // last sector, whose entry must be kEnd.
            for (int i = 0; i < 7; ++i) s = v.fat.at(s);
            EXPECT_EQ(v.fat.at(s), kEnd);
        }
        else
        {
            EXPECT_EQ(get32(b, at + 116), kEnd);
            EXPECT_EQ(get32(b, at + 120), 0u);
        }
    }
}

TEST(OleFormat, DirectoryTreesAreRedBlack)
{
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 40})
    {
        SCOPED_TRACE(n);
        std::string b = fileBytes([n](IStorage* root) {
            // The suffix i * 7919 % 1000 makes names arrive out of sorted order and the two
            // prefixes mix lengths: i = 1 gives "s919", i = 2 gives "Stream838".
            for (int i = 0; i < n; ++i) putStream(root, (i % 2 ? "s" : "Stream") + std::to_string(i * 7919 % 1000), "x");
        });
        View v(b);
        // Offset 76 of the root entry names the top of the root's sibling tree.
        uint32_t top = get32(b, v.entry(0) + 76);
        EXPECT_EQ(b[v.entry(top) + 67], 1);  // the top of a tree is black
        int count = 0;
        // A positive black height means every rule held, and count equal to n means the tree holds
        // exactly n entries.
        EXPECT_GT(checkTree(v, top, false, nullptr, nullptr, count), 0);
        EXPECT_EQ(count, n);
    }
}

TEST(OleFormat, ReadsVersion4)
{
    // Builds a version 4 file by hand with 4096-byte sectors: sector n starts at (n + 1) * 4096,
    // and the file holds the header plus sectors 0 to 5.
    const size_t ss = 4096;
    std::string b(7 * ss, '\0');
    b.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    put16(b, 24, 0x3E);
    put16(b, 26, 4);
    put16(b, 28, 0xFFFE);
    put16(b, 30, 12);
    put16(b, 32, 6);
    put32(b, 40, 1);  // directory sectors
    put32(b, 44, 1);  // FAT sectors
    // Directory at sector 1, mini cutoff 4096, mini FAT at sector 2 and one mini FAT sector.
    put32(b, 48, 1);
    put32(b, 56, 4096);
    put32(b, 60, 2);
    put32(b, 64, 1);
    put32(b, 68, kEnd);
    for (size_t i = 0; i < 109; ++i) put32(b, 76 + 4 * i, i == 0 ? 0 : kFree);
    const size_t fat = ss;
    for (uint32_t i = 0; i < 1024; ++i) put32(b, fat + 4 * i, kFree);
    // Sector 0 is the FAT, 1 the directory, 2 the mini FAT and 3 the mini stream, each one sector
    // long; "big" runs from sector 4 to sector 5.
    uint32_t fatEntries[] = {kFatSect, kEnd, kEnd, kEnd, 5, kEnd};
    for (uint32_t i = 0; i < 6; ++i) put32(b, fat + 4 * i, fatEntries[i]);
    auto entry = [&](uint32_t id, const std::u16string& name, int type, uint32_t left, uint32_t right,
                     uint32_t child, uint32_t start, uint32_t size) {
        size_t at = 2 * ss + id * 128;
        for (size_t i = 0; i < name.size(); ++i) put16(b, at + 2 * i, name[i]);
        put16(b, at + 64, static_cast<uint32_t>(2 * (name.size() + 1)));
        b[at + 66] = static_cast<char>(type);
        b[at + 67] = 1;
        put32(b, at + 68, left);
        put32(b, at + 72, right);
        put32(b, at + 76, child);
        put32(b, at + 116, start);
        put32(b, at + 120, size);
    };
    // A 4096-byte directory sector holds 32 entries; ids 3 to 31 are written as unused.
    for (uint32_t id = 3; id < 32; ++id) entry(id, u"", 0, kNone, kNone, kNone, 0, 0);
    entry(0, u"Root Entry", 5, kNone, kNone, 1, 3, 64);
    entry(1, u"big", 2, kNone, 2, kNone, 4, 5000);
    entry(2, u"small", 2, kNone, kNone, kNone, 0, 20);
    // Mini FAT entry 0 is kEnd, so "small" fills mini sector 0 alone, inside the root's 64-byte
    // mini stream.
    for (uint32_t i = 0; i < 1024; ++i) put32(b, 3 * ss + 4 * i, i == 0 ? kEnd : kFree);  // mini FAT
    b.replace(4 * ss, 20, pattern(20, 3));
    b.replace(5 * ss, 5000, pattern(5000, 4));

    Ref<IStorage> root;
    ASSERT_EQ(platform::ole::openStorageOnMemory(b.data(), b.size(), root.out()), S_OK);
    EXPECT_EQ(getStream(root.get(), "big"), pattern(5000, 4));
    EXPECT_EQ(getStream(root.get(), "small"), pattern(20, 3));
}

TEST(OleFormat, BadFilesGiveErrorCodes)
{
    // Root: big (regular sectors), sub (storage with x), small (mini stream).
    const std::string good = fileBytes([](IStorage* root) {
        putStream(root, "big", pattern(5000, 1));
        putStream(root, "small", pattern(100, 2));
        Ref<IStorage> sub;
        root->CreateStorage(u"sub", kWriteMode, 0, 0, sub.out());
        putStream(sub.get(), "x", "0123456789");
    });
    // The ids checked below are those of this writer's layout, and every edit addresses entries by
    // them.
    const View v(good);
    ASSERT_EQ(v.name(1), u"big");
    ASSERT_EQ(v.name(2), u"sub");
    ASSERT_EQ(v.name(3), u"small");
    ASSERT_EQ(v.name(4), u"x");
    ASSERT_EQ(get32(good, v.entry(0) + 76), 2u);  // "sub" tops the root's tree
    // miniFatAt is the file offset of the first mini FAT sector; dirFirst is the directory's first
    // sector.
    const uint32_t bigStart = get32(good, v.entry(1) + 116);
    const uint32_t miniFatAt = (get32(good, 60) + 1) * 512;
    const uint32_t dirFirst = get32(good, 48);

    using Edit = std::function<void(std::string&)>;
    // Each case edits a copy of the good bytes and names the exact code expected: an empty or
    // unsigned buffer gives STG_E_FILEALREADYEXISTS, header fields the reader does not accept give
    // STG_E_INVALIDHEADER, and broken chains, sizes, links and names give STG_E_DOCFILECORRUPT.
    // Junk in the upper size half and a '!' in the root's name are accepted.
    struct Case
    {
        const char* name;
        Edit edit;
        HRESULT expected;
    } cases[] = {
        {"unchanged", [](std::string&) {}, S_OK},
        {"junk in the upper size half", [&](std::string& b) { put32(b, v.entry(1) + 124, 0xFFFFFFFF); }, S_OK},
        {"empty", [](std::string& b) { b.clear(); }, STG_E_FILEALREADYEXISTS},
        {"no signature", [](std::string& b) { b[0] = 'x'; }, STG_E_FILEALREADYEXISTS},
        {"header cut short", [](std::string& b) { b.resize(300); }, STG_E_INVALIDHEADER},
        {"byte order", [](std::string& b) { put16(b, 28, 0xFEFF); }, STG_E_INVALIDHEADER},
        {"version 5", [](std::string& b) { put16(b, 26, 5); }, STG_E_INVALIDHEADER},
        {"version 3 with 4096-byte sectors", [](std::string& b) { put16(b, 30, 12); }, STG_E_INVALIDHEADER},
        {"mini sector shift", [](std::string& b) { put16(b, 32, 7); }, STG_E_INVALIDHEADER},
        {"mini cutoff", [](std::string& b) { put32(b, 56, 2048); }, STG_E_INVALIDHEADER},
        {"FAT count past the file", [](std::string& b) { put32(b, 44, 1000); }, STG_E_DOCFILECORRUPT},
        {"FAT count over the sectors listed", [](std::string& b) { put32(b, 44, 12); }, STG_E_DOCFILECORRUPT},
        {"FAT sector past the end", [](std::string& b) { put32(b, 76, 5000); }, STG_E_DOCFILECORRUPT},
        {"file cut short", [](std::string& b) { b.resize(4096); }, STG_E_DOCFILECORRUPT},
        {"directory start past the end", [](std::string& b) { put32(b, 48, 999); }, STG_E_DOCFILECORRUPT},
        {"directory chain loops", [&](std::string& b) { put32(b, v.fatEntry(dirFirst + 1), dirFirst); }, STG_E_DOCFILECORRUPT},
        {"directory chain runs into the FAT", [&](std::string& b) { put32(b, v.fatEntry(dirFirst + 1), get32(b, 76)); },
         STG_E_DOCFILECORRUPT},
        {"stream chain shares a directory sector", [&](std::string& b) { put32(b, v.fatEntry(bigStart), dirFirst); },
         STG_E_DOCFILECORRUPT},
        {"stream chain ends early", [&](std::string& b) { put32(b, v.fatEntry(bigStart + 3), kEnd); }, STG_E_DOCFILECORRUPT},
        {"stream chain of free sectors", [&](std::string& b) { put32(b, v.fatEntry(bigStart + 3), kFree); }, STG_E_DOCFILECORRUPT},
        {"stream size past its chain", [&](std::string& b) { put32(b, v.entry(1) + 120, 100000); }, STG_E_DOCFILECORRUPT},
        {"stream size near 4 GiB", [&](std::string& b) { put32(b, v.entry(1) + 120, 0xFFFFFFF0); }, STG_E_DOCFILECORRUPT},
        {"stream start past the end", [&](std::string& b) { put32(b, v.entry(1) + 116, 0xFFFFFFF0); }, STG_E_DOCFILECORRUPT},
        {"mini chain loops", [&](std::string& b) { put32(b, miniFatAt, 0); }, STG_E_DOCFILECORRUPT},
        {"mini start past the mini stream", [&](std::string& b) { put32(b, v.entry(3) + 116, 50); }, STG_E_DOCFILECORRUPT},
        {"two streams share a mini sector", [&](std::string& b) { put32(b, v.entry(4) + 116, get32(b, v.entry(3) + 116)); },
         STG_E_DOCFILECORRUPT},
        {"mini stream past its chain", [&](std::string& b) { put32(b, v.entry(0) + 120, 100000); }, STG_E_DOCFILECORRUPT},
        {"root entry not a root", [&](std::string& b) { b[v.entry(0) + 66] = 1; }, STG_E_DOCFILECORRUPT},
        {"child id out of range", [&](std::string& b) { put32(b, v.entry(0) + 76, 77); }, STG_E_DOCFILECORRUPT},
        {"sibling points to itself", [&](std::string& b) { put32(b, v.entry(2) + 68, 2); }, STG_E_DOCFILECORRUPT},
        {"sibling points to the root", [&](std::string& b) { put32(b, v.entry(4) + 72, 0); }, STG_E_DOCFILECORRUPT},
        {"storage is its own child", [&](std::string& b) { put32(b, v.entry(2) + 76, 2); }, STG_E_DOCFILECORRUPT},
        {"unused entry in a tree", [&](std::string& b) { b[v.entry(4) + 66] = 0; }, STG_E_DOCFILECORRUPT},
        {"second root in a tree", [&](std::string& b) { b[v.entry(4) + 66] = 5; }, STG_E_DOCFILECORRUPT},
        {"odd name length", [&](std::string& b) { put16(b, v.entry(1) + 64, 7); }, STG_E_DOCFILECORRUPT},
        {"name length over 64", [&](std::string& b) { put16(b, v.entry(1) + 64, 66); }, STG_E_DOCFILECORRUPT},
        {"empty name", [&](std::string& b) { put16(b, v.entry(1) + 64, 0); }, STG_E_DOCFILECORRUPT},
        // Names that no caller could open: the rule for names passed in holds for names read.
        {"stream name with '/'", [&](std::string& b) { put16(b, v.entry(1) + 2, '/'); }, STG_E_DOCFILECORRUPT},
        {"stream name with '\\'", [&](std::string& b) { put16(b, v.entry(3), '\\'); }, STG_E_DOCFILECORRUPT},
        {"storage name with ':'", [&](std::string& b) { put16(b, v.entry(2) + 4, ':'); }, STG_E_DOCFILECORRUPT},
        {"nested stream name '!'", [&](std::string& b) { put16(b, v.entry(4), '!'); }, STG_E_DOCFILECORRUPT},
        {"root name with '!'", [&](std::string& b) { put16(b, v.entry(0), '!'); }, S_OK},
        {"two names alike", [&](std::string& b) {
             // Renames "small" to "BIG", three units plus terminator for 8 bytes, which equals
             // "big" once case is folded.
             put16(b, v.entry(3), 'B');
             put16(b, v.entry(3) + 2, 'I');
             put16(b, v.entry(3) + 4, 'G');
             put16(b, v.entry(3) + 6, 0);
             put16(b, v.entry(3) + 64, 8);
         },
         STG_E_DOCFILECORRUPT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of good, so edits never add up.
        std::string bytes = good;
        c.edit(bytes);
        Ref<IStorage> root;
        EXPECT_EQ(platform::ole::openStorageOnMemory(bytes.data(), bytes.size(), root.out()), c.expected);
        // Every failure must leave root null, and every success must still expose the whole tree
        // with its contents.
        EXPECT_EQ(static_cast<bool>(root), c.expected == S_OK);
        if (root)
        {
            std::vector<std::string> seen;
            walk(root.get(), "", seen);
            // The listing follows cfbLess order, shorter names first, with each storage followed
            // at once by its contents as walk recurses.
            EXPECT_EQ(seen, (std::vector<std::string>{"big=" + pattern(5000, 1), "+sub", "sub/x=0123456789",
                                                      "small=" + pattern(100, 2)}));
        }
    }
}

TEST(OleFormat, ReadsFileWrittenByGsf)
{
    std::string big;
    // Rebuilds the fixture's "big.bin" content, byte i being i % 251.
    for (int i = 0; i < 5000; ++i) big.push_back(static_cast<char>(i % 251));
    Ref<IStorage> root;
    ASSERT_EQ(StgOpenStorage(u16(fixture("gsf_nested.ole")).c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
    std::vector<std::string> seen;
    walk(root.get(), "", seen);
    // Root names appear in cfbLess order: "Sub" (3 units) before "big.bin" (7) and "hello.txt"
    // (9).
    const std::vector<std::string> expected = {"+Sub", "+Sub/Deeper", "Sub/Deeper/deep.txt=deep\n",
                                               "Sub/inner.txt=inner stream\n", "big.bin=" + big,
                                               "hello.txt=Hello from gsf\n"};
    EXPECT_EQ(seen, expected);
    root.reset();

    // Changed and written back by us, the other tool's elements stay as they were.
    TempDir dir;
    std::filesystem::copy_file(fixture("gsf_nested.ole"), dir / "copy.ole");
    ASSERT_EQ(StgOpenStorage(u16(dir / "copy.ole").c_str(), nullptr, kWriteMode, nullptr, 0, root.out()), S_OK);
    {
        Ref<IStorage> sub;
        // The fixture's storage is "Sub"; opening it as "sub" expects names to match without
        // regard to case.
        ASSERT_EQ(root->OpenStorage(u"sub", nullptr, kWriteMode, nullptr, 0, sub.out()), S_OK);
        ASSERT_EQ(putStream(sub.get(), "added", "ours"), S_OK);
        ASSERT_EQ(sub->Commit(STGC_DEFAULT), S_OK);  // any storage of the file commits it whole
    }
    root.reset();
    ASSERT_EQ(StgOpenStorage(u16(dir / "copy.ole").c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
    seen.clear();
    walk(root.get(), "", seen);
    std::vector<std::string> changed = expected;
    changed.insert(changed.begin() + 1, "Sub/added=ours");  // shorter names first
    EXPECT_EQ(seen, changed);
}

// An independent reader: Debian's python3-olefile, strict about defects.
TEST(OleFormat, OlefileReadsWhatWeWrite)
{
    // A fixed interpreter path; without it the test is skipped rather than failed.
    const char* python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    // 8 MiB is 16384 sectors of 512 bytes, and at 128 entries per FAT sector that takes 128 FAT
    // sectors, more than the 109 the header can list.
    const std::string big = pattern(8u << 20, 11);  // needs DIFAT sectors
    {
        Ref<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(u16(dir / "w.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
        ASSERT_EQ(putStream(root.get(), "Table", "StorageSerializer v.3"), S_OK);
        ASSERT_EQ(putStream(root.get(), "empty", ""), S_OK);
        ASSERT_EQ(putStream(root.get(), "big", big), S_OK);
        // Streams of 0 to 5800 bytes in steps of 200 fall on both sides of the 4096 cutoff: i = 20
        // gives 4000 bytes in the mini stream, i = 21 gives 4200 in regular sectors.
        for (int i = 0; i < 30; ++i) ASSERT_EQ(putStream(root.get(), std::to_string(i), pattern(i * 200, i)), S_OK);
        Ref<IStorage> sub, inner;
        ASSERT_EQ(root->CreateStorage(u"Sub", kWriteMode, 0, 0, sub.out()), S_OK);
        ASSERT_EQ(putStream(sub.get(), "mid", pattern(5000, 12)), S_OK);
        ASSERT_EQ(sub->CreateStorage(u"Inner", kWriteMode, 0, 0, inner.out()), S_OK);
        ASSERT_EQ(putStream(inner.get(), "deep", "deep data"), S_OK);
    }
    dir.mkdir("out");
    // The script exits with 77 when the module is missing, prints storages then streams as sorted
    // slash-joined paths, and saves each stream to a file named by its path joined with '_';
    // raise_defects at DEFECT_INCORRECT makes the reader raise on defects of that level.
    const char* script = R"(
import os, sys
try:
    import olefile
except ImportError:
    print("python3-olefile is not installed")
    sys.exit(77)
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
for entry in sorted(ole.listdir(streams=False, storages=True)):
    print("+" + "/".join(entry))
for entry in sorted(ole.listdir(streams=True, storages=False)):
    print("/".join(entry))
    with open(os.path.join(sys.argv[2], "_".join(entry)), "wb") as f:
        f.write(ole.openstream(entry).read())
)";
    auto r = testing_support::runProcess(python, {"-c", script, dir / "w.stg", dir / "out"}, dir.path());
    if (r.exitCode == 77) GTEST_SKIP() << r.out << "(make test installs it)";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The expected listing is built the same way: storages first, then every stream path sorted.
    std::string expected = "+Sub\n+Sub/Inner\n";
    std::vector<std::string> streams = {"Sub/Inner/deep", "Sub/mid", "Table", "big", "empty"};
    for (int i = 0; i < 30; ++i) streams.push_back(std::to_string(i));
    std::sort(streams.begin(), streams.end());
    for (const std::string& s : streams) expected += s + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(dir.read("out/Table"), "StorageSerializer v.3");
    EXPECT_EQ(dir.read("out/empty"), "");
    EXPECT_TRUE(dir.read("out/big") == big);
    EXPECT_EQ(dir.read("out/Sub_mid"), pattern(5000, 12));
    EXPECT_EQ(dir.read("out/Sub_Inner_deep"), "deep data");
    for (int i = 0; i < 30; ++i) EXPECT_EQ(dir.read("out/" + std::to_string(i)), pattern(i * 200, i)) << i;
}
