// Reserve-then-commit memory, its fault injection, and whole-file views.
#include "platform/win32/files.h"
#include "platform/win32/mapping.h"
#include "platform/win32/memory.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

using testing_support::TempDir;

namespace
{
size_t page()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
} // namespace

TEST(VirtualMemory, ReserveCommitDecommitRelease)
{
    const size_t pg = page();
    // The page must be at least 4096 bytes and a power of two: pg & (pg - 1) clears the lowest set
    // bit and is zero only when a single bit is set, which makes base + pg + 10 round down to base
    // + pg.
    ASSERT_GE(pg, 4096u);
    ASSERT_EQ(pg & (pg - 1), 0u);
    // Reserves ten pages with nothing committed; the reservation covers base up to base + 10 * pg
    // - 1.
    char* base = static_cast<char*>(VirtualAlloc(nullptr, 10 * pg, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    // A commit returns its page-aligned start and gives zero-filled pages.
    EXPECT_EQ(VirtualAlloc(base + pg + 10, 20, MEM_COMMIT, PAGE_READWRITE), base + pg);
    EXPECT_EQ(base[pg], 0);
    // Filling the page first means the zero read after the recommit shows the old contents were
    // dropped, not kept.
    std::memset(base + pg, 0x5a, pg);
    // Decommitted pages come back zero on the next commit.
    EXPECT_TRUE(VirtualFree(base + pg, pg, MEM_DECOMMIT));
    EXPECT_EQ(VirtualAlloc(base + pg, pg, MEM_COMMIT, PAGE_READWRITE), base + pg);
    EXPECT_EQ(base[pg + 100], 0);
    // Outside the reservation, and a release that is not the base.
    EXPECT_EQ(VirtualAlloc(base + 10 * pg, pg, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    // Release takes only the address the reserve returned, so base + pg fails and leaves the
    // region reserved; once base is released, releasing it again fails too.
    EXPECT_FALSE(VirtualFree(base + pg, 0, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));
    // A zero-byte reserve is refused rather than giving an empty region.
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(VirtualMemory, FaultInjectionFailsTheChosenCall)
{
    const size_t pg = page();
    // Arms a fault for the next reserve, which fails with ERROR_NOT_ENOUGH_MEMORY when no code is
    // given; the reserve after it succeeds, so the fault fires once.
    platform::failVirtualAlloc(MEM_RESERVE);
    EXPECT_EQ(VirtualAlloc(nullptr, pg, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    char* base = static_cast<char*>(VirtualAlloc(nullptr, 4 * pg, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);

    // Lets one commit through, fails the next with the given code, and then disarms, so the retry
    // of the same page succeeds.
    platform::failVirtualAlloc(MEM_COMMIT, 1, ERROR_DISK_FULL);
    EXPECT_EQ(VirtualAlloc(base, pg, MEM_COMMIT, PAGE_READWRITE), base);   // skipped
    EXPECT_EQ(VirtualAlloc(base + pg, pg, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(VirtualAlloc(base + pg, pg, MEM_COMMIT, PAGE_READWRITE), base + pg);

    // A fault armed and then cleared never fires.
    platform::failVirtualAlloc(MEM_COMMIT);
    platform::clearVirtualAllocFaults();
    EXPECT_EQ(VirtualAlloc(base + 2 * pg, pg, MEM_COMMIT, PAGE_READWRITE), base + 2 * pg);
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(FileViews, MapsWholeFilesAndRefusesEmptyOnes)
{
    TempDir dir;
    dir.write("Data/Image.bin", "0123456789");
    dir.write("Data/Empty.bin", "");

    // The path differs from the written one in case and uses a backslash, so the open expects a
    // lookup that ignores case and accepts either separator.
    HANDLE h = CreateFileA((dir / "DATA\\image.BIN").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::createFileMapping(h, 11, false), nullptr);   // longer than the file
    platform::FileMapping* m = platform::createFileMapping(h, 10, false);
    ASSERT_NE(m, nullptr);
    CloseHandle(h);   // the mapping keeps the file
    EXPECT_EQ(platform::fileMappingSize(m), 10u);
    void* view = platform::mapFileView(m);
    platform::closeFileMapping(m);   // and the view outlives the mapping
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, "0123456789", 10), 0);
    EXPECT_TRUE(platform::unmapFileView(view));
    EXPECT_FALSE(platform::unmapFileView(view));

    h = CreateFileA((dir / "Data/Empty.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A zero-length file cannot be mapped, and the failure is reported as ERROR_FILE_INVALID.
    EXPECT_EQ(platform::createFileMapping(h, 0, false), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
    CloseHandle(h);
    EXPECT_EQ(platform::createFileMapping(INVALID_HANDLE_VALUE, 10, false), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
