// misc::ImageArena: allocation, alignment, overflow, failed reservations and commits, and the
// written file.
#include "image/include/ImageArena.h"

#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>

using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
// The reservation most tests open with, 2^20 bytes, is far above what they place, so only the
// overflow tests reach the limit.
constexpr int32_t kMiB = 1048576;

// Runs f and returns the message of the misc::error it raises, or "<no error>" when it returns, so
// a test can compare the whole text with EXPECT_EQ; any other exception passes out to the test.
std::string failureText(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const misc::error& e)
    {
        return e.message();
    }
    return "<no error>";
}

// Captures dprintf lines for the life of the object.
class CapturedDiagnostics
{
public:
    // Saves the current output procedure for the destructor and empties the shared lines, so a
    // capture sees only what was printed during its own life.
    CapturedDiagnostics() : old_(pDPrintOutputProc)
    {
        lines().clear();
        // A lambda without captures converts to the plain function pointer the hook takes; that is
        // why the lines live in a function-local static and not in the object.
        pDPrintOutputProc = [](const char* text) { lines().push_back(text); };
    }
    ~CapturedDiagnostics() { pDPrintOutputProc = old_; }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }

private:
    DPrintOutputProc old_;
};

// Sorted, so a comparison with an expected list does not depend on the order in which the
// directory is listed.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

// With alignment 8, sizes 1, 8 and 9 land at 0, 8 and 16, and used ends at 25 rounded up to 32.
// With alignment 4, the 3-byte record ends at 3, so the next offset is 4, and 5 bytes from 4 end
// at 9, rounded up to 12.
TEST(ImageArena, AllocatesFromZeroInOrderWithAlignment)
{
    struct Case
    {
        int32_t alignment;
        std::vector<size_t> sizes;
        std::vector<int32_t> offsets;
        int32_t used;
    } cases[] = {
        {8, {1, 8, 9}, {0, 8, 16}, 32},
        {1, {1, 8, 9}, {0, 1, 9}, 18},
        {4, {0, 3, 0, 5}, {0, 0, 4, 4}, 12},   // a zero-byte allocation takes no room
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.alignment);
        misc::ImageArena arena(c.alignment);
        ASSERT_TRUE(arena.open("", kMiB));
        for (size_t i = 0; i < c.sizes.size(); ++i)
        {
            int32_t offset = -1;
            EXPECT_TRUE(arena.allocOffset(c.sizes[i], offset));
            EXPECT_EQ(offset, c.offsets[i]);
            // Every address is a multiple of the alignment, the range starting on a page.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(arena.pointerAt(offset)) % static_cast<uintptr_t>(c.alignment), 0u);
        }
        EXPECT_EQ(arena.used(), c.used);
        // Commits come in whole pages and cover the used bytes.
        EXPECT_EQ(arena.committed() % static_cast<int32_t>(arena.pageSize()), 0);
        EXPECT_GE(arena.committed(), arena.used());
    }
}

// Record's constructor sets only a. b reads 0 because the arena hands out zeroed storage, and the
// record lands at offset 0 of a fresh image.
TEST(ImageArena, PlacementAndAllocGiveZeroedRecordsAndOffsets)
{
    struct Record
    {
        int32_t a;
        int32_t b;
        Record() : a(7) {}
    };
    misc::ImageArena arena(1);
    ASSERT_TRUE(arena.open(nullptr, kMiB));
    Record* r = new (arena) Record;
    EXPECT_EQ(r, arena.pointerAt(0));
    EXPECT_EQ(r->a, 7);
    EXPECT_EQ(r->b, 0);
    int32_t* words = nullptr;
    int32_t offset = -1;
    // alloc stores the pointer in words, returns it and reports its offset: 8, right after the
    // 8-byte Record with alignment 1. Its 12 bytes end at 20, where the single char of the next
    // call goes, so used is 21.
    EXPECT_EQ(arena.alloc(words, 3, &offset), words);
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(words[0] | words[1] | words[2], 0);
    char* one = nullptr;
    arena.alloc(one);
    EXPECT_EQ(one, static_cast<char*>(arena.pointerAt(20)));
    EXPECT_EQ(arena.used(), 21);
    // A negative count raises misc::error.
    EXPECT_THROW(arena.alloc(words, -1), misc::error);
}

// maxSize here is 3 * 4096 + 100 = 12388, so the overflow text names that number whatever size was
// asked for.
TEST(ImageArena, OverflowAtMaxSizeNamesIt)
{
    misc::ImageArena arena(1);
    ASSERT_TRUE(arena.open("", 3 * 4096 + 100));
    int32_t offset = 0;
    EXPECT_TRUE(arena.allocOffset(3 * 4096 + 100, offset));   // ends exactly at maxSize
    // A one-byte request past the end and SIZE_MAX both raise the same text, and neither failure
    // moves used.
    EXPECT_EQ(failureText([&] { arena.allocOffset(1, offset); }), "Memory overflow 12388");
    EXPECT_EQ(failureText([&] { arena.allocOffset(SIZE_MAX, offset); }), "Memory overflow 12388");
    EXPECT_EQ(arena.used(), 3 * 4096 + 100);
    // A zero-byte request still succeeds at the end, at offset maxSize, although the arena is
    // marked overflowed.
    EXPECT_TRUE(arena.allocOffset(0, offset));
    EXPECT_EQ(offset, 3 * 4096 + 100);
    EXPECT_TRUE(arena.overflowed());
    // a new image in the same arena starts with room again
    arena.release();
    ASSERT_TRUE(arena.open("", 4096));
    EXPECT_FALSE(arena.overflowed());

    misc::ImageArena closed(1);
    // A never-opened arena raises even for zero bytes.
    EXPECT_THROW(closed.allocOffset(0, offset), misc::error);
}

// Committing ahead of the records stays inside the reservation, whether or not it ends on a page,
// and every byte placed up to maxSize is there and zero until written.
TEST(ImageArena, SmallRecordsFillTheWholeReservation)
{
    // The sizes fall off a page, on one page, on a MiB and off it. reserved is maxSize rounded up
    // to whole pages, e.g. 12388 becomes 16384 with 4096-byte pages.
    for (const int32_t maxSize : {3 * 4096 + 100, 4096, kMiB, kMiB + 52 * 7 + 1})
    {
        SCOPED_TRACE(maxSize);
        misc::ImageArena arena(1);
        ASSERT_TRUE(arena.open("", maxSize));
        const int32_t reserved = (maxSize + static_cast<int32_t>(arena.pageSize()) - 1) /
                                 static_cast<int32_t>(arena.pageSize()) * static_cast<int32_t>(arena.pageSize());
        int32_t offset = 0;
        // Steps of 52 bytes with a shorter last one: 12388 is 238 steps of 52 and one of 12.
        for (int32_t left = maxSize; left > 0; left -= std::min(left, 52))
        {
            const int32_t size = std::min(left, 52);
            ASSERT_TRUE(arena.allocOffset(static_cast<size_t>(size), offset));
            auto* bytes = static_cast<unsigned char*>(arena.pointerAt(offset));
            ASSERT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
            // Filling each record with 0xA5 after checking it is zero makes any later record that
            // overlapped an earlier one fail the zero check.
            std::memset(bytes, 0xA5, static_cast<size_t>(size));
            ASSERT_GE(arena.committed(), arena.used());
            ASSERT_LE(arena.committed(), reserved);
            ASSERT_EQ(arena.committed() % static_cast<int32_t>(arena.pageSize()), 0);
        }
        EXPECT_EQ(arena.used(), maxSize);
        // Once every byte up to maxSize is placed, one more byte overflows and names maxSize.
        EXPECT_EQ(failureText([&] { arena.allocOffset(1, offset); }), "Memory overflow " + std::to_string(maxSize));
    }
}

TEST(ImageArena, FailedCommitLeavesTheArenaUsableAndWritesNothing)
{
    TempDir dir;
    dir.write("scene.bsf", "old");
    {
        misc::ImageArena arena(1);
        ASSERT_TRUE(arena.open((dir / "scene.bsf").c_str(), 16 * kMiB));
        int32_t offset = 0;
        arena.allocOffset(100, offset);
        // Clears the thread's last error, so a stale code cannot appear in the message.
        SetLastError(0);
        platform::failVirtualAlloc(MEM_COMMIT, 0, ERROR_NOT_ENOUGH_MEMORY);
        // The next commit fails with code 8, ERROR_NOT_ENOUGH_MEMORY. The two-page request raises
        // "VirtualAlloc() 8", and neither used nor the single committed page changes.
        EXPECT_EQ(failureText([&] { arena.allocOffset(2 * 4096, offset); }), "VirtualAlloc() 8");
        EXPECT_EQ(arena.used(), 100);
        EXPECT_EQ(arena.committed(), static_cast<int32_t>(arena.pageSize()));
        // The injected failure is not sticky: the same request then succeeds at the offset the
        // failed one would have taken.
        EXPECT_TRUE(arena.allocOffset(2 * 4096, offset));
        EXPECT_EQ(offset, 100);
        // The image lacks a record its builder asked for: the close refuses to write it.
        EXPECT_NE(failureText([&] { arena.writeFile(); }).find("not written"), std::string::npos);
        // The refused close still releases the arena, and the file keeps its old content.
        EXPECT_FALSE(arena.isOpen());
    }
    EXPECT_EQ(dir.read("scene.bsf"), "old");
}

TEST(ImageArena, FailedReservationRaisesAndKeepsTheOldFile)
{
    TempDir dir;
    dir.write("scene.bsf", "old");
    {
        misc::ImageArena arena(1);
        platform::failVirtualAlloc(MEM_RESERVE, 0, ERROR_NOT_ENOUGH_MEMORY);
        // 134217728 is 128 * kMiB. The message gives the bytes asked for and the system code 8.
        EXPECT_EQ(failureText([&] { arena.open((dir / "scene.bsf").c_str(), 128 * kMiB); }),
                  "VirtualAlloc(MEM_RESERVE) 134217728 byte - 8");
        // A failed open leaves the arena closed and without a file name.
        EXPECT_FALSE(arena.isOpen());
        EXPECT_STREQ(arena.fileName(), "");
    }
    EXPECT_EQ(dir.read("scene.bsf"), "old");
    // A maxSize of 0 is refused with misc::error.
    misc::ImageArena zero(1);
    EXPECT_THROW(zero.open("", 0), misc::error);
}

TEST(ImageArena, WritesExactlyTheUsedBytesOnDestruction)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.mkdir("Vudur");
    dir.write("Vudur/Out.img", std::string(50000, 'z'));   // replaced whole
    {
        struct Root
        {
            char magic[4];
            int32_t version;
            int32_t untouched;
        };
        misc::ImageArena arena(8);
        // Relative to the temporary working directory, "VUDUR\\out.img" reaches the existing
        // Vudur/Out.img, with the backslash as separator and the letters matched regardless of
        // case. It replaces the file's 50000 bytes with exactly 24.
        ASSERT_TRUE(arena.open("VUDUR\\out.img", kMiB));
        Root* root = new (arena) Root;
        std::memcpy(root->magic, "tst ", 4);
        root->version = 3;
        char* tail = nullptr;
        arena.alloc(tail, 3);   // 16..18, padded to 24
        std::memcpy(tail, "abc", 3);
        EXPECT_EQ(arena.used(), 24);
    }
    // "tst ", version 3 as a little-endian int32, untouched still 0 from the zeroed arena, 4
    // padding bytes, "abc", then 5 padding bytes up to 24.
    std::string expected("tst \x03\0\0\0\0\0\0\0\0\0\0\0abc\0\0\0\0\0", 24);
    EXPECT_EQ(dir.read("Vudur/Out.img"), expected);
    EXPECT_EQ(filesIn(dir / "Vudur"), std::vector<std::string>{"Out.img"});   // no temporary left
}

TEST(ImageArena, MemoryOnlyAndReleasedArenasWriteNothing)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    {
        // An empty name keeps the image in memory only, and release drops the file name, so
        // neither arena writes at destruction and the directory stays empty.
        misc::ImageArena memoryOnly(1);
        ASSERT_TRUE(memoryOnly.open("", kMiB));
        new (memoryOnly) int32_t(5);
        misc::ImageArena released(1);
        ASSERT_TRUE(released.open("released.img", kMiB));
        new (released) int32_t(5);
        released.release();
        EXPECT_FALSE(released.isOpen());
        EXPECT_STREQ(released.fileName(), "");
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Every name the file system takes is taken, in any folder: its last part up to 255 bytes, the
// whole up to 4095; a longer one is refused when the arena opens.
TEST(ImageArena, FileNameMustFitAFileName)
{
    // 3839 bytes, a slash and 255 bytes make 4095, and one more makes 4096. A backslash ends a
    // part too, so 256 bytes after "folder\\" are refused as a part.
    struct Case
    {
        const char* name;
        std::string file;
        const char* refusal;   // after the name; null: opened
    } cases[] = {
        {"255", std::string(255, 'n'), nullptr},
        {"255 in a folder", "folder/" + std::string(255, 'n'), nullptr},
        {"255 in a Windows folder", "a\\b\\" + std::string(255, 'n'), nullptr},
        {"4095 in folders", std::string(3839, 'f') + "/" + std::string(255, 'n'), nullptr},
        {"256", std::string(256, 'n'), "cannot be created: File name too long"},
        {"256 in a folder", "folder\\" + std::string(256, 'n'), "cannot be created: File name too long"},
        {"4096 in folders", std::string(3840, 'f') + "/" + std::string(255, 'n'), "cannot be created: File name too long"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        misc::ImageArena arena(1);
        if (!c.refusal)
        {
            EXPECT_TRUE(arena.open(c.file.c_str(), kMiB));
            EXPECT_EQ(std::string(arena.fileName()), c.file);
            arena.release();
            continue;
        }
        // The refusal text is the name as given, a space, then the reason.
        EXPECT_EQ(failureText([&] { arena.open(c.file.c_str(), kMiB); }), c.file + " " + c.refusal);
        EXPECT_FALSE(arena.isOpen());
        EXPECT_STREQ(arena.fileName(), "");
    }
}

// A long file name in a folder, the whole name past 255 bytes, is written under that name.
TEST(ImageArena, WritesALongNameInAFolder)
{
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    // 251 bytes and ".pl2" make a last part of exactly 255, and the folder carries the whole name
    // past 255.
    const std::string file = "folder/" + std::string(251, 'n') + ".pl2";
    {
        misc::ImageArena arena(1);
        ASSERT_TRUE(arena.open((dir / file).c_str(), kMiB));
        // The file holds exactly the four bytes of this int32, nothing more.
        new (arena) int32_t(0x326c7020);
    }
    EXPECT_EQ(dir.read(file), std::string(" pl2"));
}

TEST(ImageArena, BuildErrorWritesNothingAndKeepsTheOldFile)
{
    TempDir dir;
    dir.write("marks.pl2", "old");
    CapturedDiagnostics diagnostics;
    try
    {
        misc::ImageArena arena(1);
        arena.open((dir / "marks.pl2").c_str(), kMiB);
        new (arena) int32_t(1);
        // The arena is destroyed while the exception unwinds. It writes nothing, keeps the old
        // file, leaves no temporary and prints one diagnostic line saying the image was not
        // written.
        throw misc::error("builder failed");
    }
    catch (const misc::error& e)
    {
        EXPECT_STREQ(e.message(), "builder failed");
    }
    EXPECT_EQ(dir.read("marks.pl2"), "old");
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"marks.pl2"});
    ASSERT_EQ(diagnostics.lines().size(), 1u);
    EXPECT_NE(diagnostics.lines()[0].find("not written"), std::string::npos);
}

TEST(ImageArena, CloseFailuresRaiseFromWriteFileButNotFromTheDestructor)
{
    TempDir dir;
    std::string target = dir / "missing/folder/out.img";
    // Each failure names the file and gives the system's reason.
    dir.write("busy/earlier", "earlier");
    // busy is a directory holding a file: writing over it fails with "Is a directory", and the
    // file inside stays as it was.
    const std::string busy = dir / "busy";
    struct Case
    {
        std::string target;
        std::string text;
    };
    // A name of 255 characters: the reason after it is kept whole.
    const std::string longest = dir / "missing/";
    // The padding makes the name exactly 255 characters, so name plus reason passes the
    // 254-character limit of the formatting buffer, and the expected text shows it kept whole.
    const std::string longName = longest + std::string(255 - longest.size(), 'a');
    for (const Case& c : {Case{target, target + " cannot be created: No such file or directory"},
                          Case{busy, busy + " cannot be written: Is a directory"},
                          Case{longName, longName + " cannot be created: No such file or directory"}})
    {
        SCOPED_TRACE(c.target);
        misc::ImageArena arena(1);
        arena.open(c.target.c_str(), kMiB);
        new (arena) int32_t(1);
        EXPECT_EQ(failureText([&] { arena.writeFile(); }), c.text);
        EXPECT_FALSE(arena.isOpen());   // released all the same
        arena.writeFile();              // a later close writes nothing
    }
    EXPECT_EQ(dir.read("busy/earlier"), "earlier");
    // The same close failure inside a destructor does not raise: it is printed as one diagnostic
    // line, and no file appears.
    CapturedDiagnostics diagnostics;
    {
        misc::ImageArena arena(1);
        arena.open(target.c_str(), kMiB);
        new (arena) int32_t(1);
    }
    ASSERT_EQ(diagnostics.lines().size(), 1u);
    EXPECT_NE(diagnostics.lines()[0].find("cannot be created: No such file or directory"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ImageArena, SetUsedGivesBackAndClearsTheTail)
{
    misc::ImageArena arena(1);
    ASSERT_TRUE(arena.open("", kMiB));
    int32_t offset = 0;
    arena.allocOffset(10, offset);
    int32_t mark = arena.used();
    arena.allocOffset(6000, offset);
    std::memset(arena.pointerAt(offset), 0xff, 6000);
    // After giving back to the mark, the next 6000 bytes start at 10 again and read as zeros,
    // though 0xff was written there.
    arena.setUsed(mark);
    EXPECT_EQ(arena.used(), 10);
    arena.allocOffset(6000, offset);
    EXPECT_EQ(offset, 10);
    const char* p = static_cast<const char*>(arena.pointerAt(offset));
    EXPECT_EQ(std::count(p, p + 6000, 0), 6000);

    std::vector<std::string> reports;
    // The hook takes a captureless lambda, so the reports reach the vector through a static
    // pointer.
    static std::vector<std::string>* sink = &reports;
    auto old = platform::setAssertReportHook([](const char*, int, const char* expr) { sink->push_back(expr); });
    arena.setUsed(arena.used() + 1);   // forward is not a give-back
    platform::setAssertReportHook(old);
    EXPECT_EQ(arena.used(), 6010);
    // Moving used forward gives one assertion report through the hook and otherwise has no effect.
    EXPECT_EQ(reports.size(), 1u);
}
