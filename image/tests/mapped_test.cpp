// misc::MappedFile: opening, checked records, and links and arrays across a write-and-map round trip.
#include "image/include/ImageArena.h"
#include "image/include/MappedFile.h"
#include "image/include/RelArray.h"
#include "platform/win32/files.h"
#include "platform/win32/mapping.h"

#include "tools/testing/KernelFiles.h"
#include "tools/testing/TempDir.h"
#include "tools/testing/UnixSocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
#pragma pack(push, 1)
// Exactly the 64 bytes of exact.bin, so a read at offset 0 fits and offset 1 overruns by one byte.
struct Record64
{
    char bytes[64];
};
// Packed to 16 bytes: id 4, link 4, array header 8. This is the size registered below with a count
// word.
struct Item
{
    misc::Packed<int32_t> id;
    misc::RelPointer<Item> next;
    misc::RelArray<misc::Packed<uint32_t>> words;
};
// Packed to 24 bytes, so `items` has its count at offset 8 and its storage link at 12, and `first`
// sits at 16. The bad-image cases patch these offsets.
struct Root
{
    char magic[4];
    misc::Packed<int32_t> version;
    misc::RelArray<Item> items;
    misc::RelPointer<Item> first;
    misc::RelPointer<char> label;
};
#pragma pack(pop)
static_assert(sizeof(Item) == 16 && sizeof(Root) == 24);

// Returns the message of a `misc::error` thrown by `f`, or "<no error>" if nothing is thrown. Any
// other exception passes through to the test.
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

// Root, three items (count word), a word array per item, and a linked chain 2 -> 0 -> 1.
void buildImage(const std::string& name)
{
    // Alignment 1 packs the blocks with no gaps, which the round trip's exact file size of 104
    // relies on. Once this returns, the named file holds the image, as the round-trip test reads
    // it back.
    misc::ImageArena arena(1);
    arena.open(name.c_str(), 1048576);
    Root* root = new (arena) Root;
    std::memcpy(root->magic, "tst ", 4);
    root->version = 3;
    // Items have a count word, so it lands at offset 24, right after the root, with the elements
    // from 28.
    root->items.create(3, arena);
    for (int32_t i = 0; i < 3; ++i)
    {
        Item& item = root->items[i];
        item.id = 10 + i;
        // Item i gets i + 1 plain words, 6 in all, with no count word.
        item.words.create(i + 1, arena);
        for (int32_t w = 0; w <= i; ++w)
            item.words[w] = static_cast<uint32_t>(100 * i + w);
    }
    // Item 2 (id 12) starts the chain, then item 0 (10), then item 1 (11). Item 1's link stays
    // null, which ends the follow loop.
    root->first = &root->items[2];
    root->items[2].next = &root->items[0];
    root->items[0].next = &root->items[1];
    char* text = nullptr;
    // Four bytes hold "abc" and its terminator, which the test compares as a C string.
    arena.alloc(text, 4);
    std::memcpy(text, "abc", 4);
    root->label = text;
}
} // namespace

// The 16-byte size and count word must match `sizeof(Item)` and the count word the round trip
// finds at offset 24.
MISC_IMAGE_ELEMENT(Item, (misc::ElementLayout{16, true}));

TEST(MappedFile, OpenFailuresLeaveItClosedWithTheReason)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.write("empty.img", "");
    dir.write("first.img", "first");
    dir.write("second.img", "second!");
    misc::MappedFile file;
    EXPECT_TRUE(file.isClosed());
    // A null name fails without touching the file system.
    EXPECT_FALSE(file.open(nullptr));

    // The name is matched regardless of case: FIRST.img opens first.img.
    ASSERT_TRUE(file.open("FIRST.img"));
    EXPECT_EQ(file.size(), 5u);
    EXPECT_FALSE(file.open("missing.img"));   // closes the first before anything else
    EXPECT_TRUE(file.isClosed());
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.size(), 0u);
    EXPECT_STREQ(file.lastError().message(), "CreateFile() 2");
    EXPECT_FALSE(file.openedEmpty());

    // A zero-length file is refused, and flagged apart from other failures by `openedEmpty` and
    // `ERROR_FILE_INVALID`.
    EXPECT_FALSE(file.open("empty.img"));
    EXPECT_STREQ(file.lastError().message(), "the file is empty");
    EXPECT_TRUE(file.openedEmpty());
    EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
    EXPECT_TRUE(file.isClosed());

    // A pipe is refused rather than waited on; a device of endless bytes is not taken for empty.
    // Nor is a file past the 32-bit sizes (sparse here) taken for its first few bytes, nor a folder
    // for a file whose access is denied.
    ASSERT_EQ(::mkfifo((dir / "pipe.img").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.img");
    dir.write("huge.img", "");
    // Sparse, so this costs no disk space. It is 5 bytes past 4 GiB, which a 32-bit size would see
    // as 5.
    std::filesystem::resize_file(dir / "huge.img", (uint64_t{1} << 32) + 5);
    dir.write("4gib.img", "");
    // Exactly 4 GiB is refused too, so the limit is sizes up to 4 GiB minus one byte.
    std::filesystem::resize_file(dir / "4gib.img", uint64_t{1} << 32);
    ASSERT_TRUE(testing_support::makeUnixSocket(dir / "socket.img"));   // does not open at all
    dir.mkdir("folder.img");
    // Each special file must fail the same way whether opened read-only or read-write.
    for (const bool readOnly : {true, false})
        for (const auto& [name, text] : {std::pair{"pipe.img", "it is a pipe, not a file"},
                                         std::pair{"zero.img", "it is a device, not a file"},
                                         std::pair{"socket.img", "it is a pipe, not a file"},
                                         std::pair{"folder.img", "Is a directory"},
                                         std::pair{"huge.img", "the file is 4 GiB or larger"},
                                         std::pair{"4gib.img", "the file is 4 GiB or larger"}})
        {
            SCOPED_TRACE(std::string(name) + (readOnly ? " read-only" : " read-write"));
            EXPECT_FALSE(file.open(name, readOnly));
            EXPECT_STREQ(file.lastError().message(), text);
            EXPECT_FALSE(file.openedEmpty());
            EXPECT_TRUE(file.isClosed());
            // A reader that takes a file that does not open for a missing one raises this instead.
            try
            {
                // Unlike a missing file, these failures raise, with the file name prefixed to the
                // reason.
                file.raiseIfUnreadable();
                ADD_FAILURE() << "nothing raised";
            }
            catch (const misc::error& e)
            {
                EXPECT_EQ(std::string(e.message()), std::string(name) + " cannot be read: " + text);
            }
        }
    // A kernel's file that shows a page and holds a line did not change while it was read: it is
    // named for what it is.
    std::string line;
    // The helper fills `line` and returns the attribute's path. An empty path means no such
    // attribute could be read, and the case is skipped with a note.
    if (const std::string attribute = testing_support::shortKernelAttribute(line); attribute.empty())
    {
        std::printf("skipped the kernel's attribute: no sysfs attribute that shows a page can be read here\n");
    }
    else
    {
        SCOPED_TRACE(attribute);
        std::filesystem::create_symlink(attribute, dir / "attribute.img");
        EXPECT_FALSE(file.open("attribute.img"));
        EXPECT_STREQ(file.lastError().message(), "the file ends before its size");
        // The short read is not blamed on a change during reading, so the plain "ends before its
        // size" reason stands.
        EXPECT_FALSE(file.changedWhileRead());
        EXPECT_TRUE(file.isClosed());
        try
        {
            file.raiseIfUnreadable();
            ADD_FAILURE() << "nothing raised";
        }
        catch (const misc::error& e)
        {
            EXPECT_STREQ(e.message(), "attribute.img cannot be read: the file ends before its size");
        }
    }
    // A missing file fails without making `raiseIfUnreadable` throw.
    EXPECT_FALSE(file.open("missing.img"));
    EXPECT_NO_THROW(file.raiseIfUnreadable());

    // A file that opens when no second descriptor is left keeps that failure's code: it did not
    // change while it was read.
    {
        struct rlimit limit;
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Opening and closing once finds the lowest free descriptor.
        const int lowest = ::open("first.img", O_RDONLY | O_CLOEXEC);   // the lowest free descriptor
        ASSERT_GE(lowest, 0);
        ::close(lowest);
        struct rlimit one = limit;
        // With the soft limit one above that number, the file's own descriptor can be opened but a
        // second cannot.
        one.rlim_cur = static_cast<rlim_t>(lowest) + 1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
        const bool opened = file.open("first.img");
        // The limit is restored straight after the open and before any check, so a failed
        // expectation cannot leave later code short of descriptors.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_FALSE(opened);
        EXPECT_STREQ(file.lastError().message(), "CreateFileMapping() 87");
        // This failure is not one of those that raise.
        EXPECT_NO_THROW(file.raiseIfUnreadable());
    }

    // The constructor takes the same name and read-only flag as `open`.
    misc::MappedFile direct("second.img", true);
    ASSERT_FALSE(direct.isClosed());
    EXPECT_EQ(std::memcmp(direct.data(), "second!", 7), 0);
    direct.close();
    EXPECT_TRUE(direct.isClosed());
    // Closing resets the size to 0 as well as the data pointer.
    EXPECT_EQ(direct.size(), 0u);
}

TEST(MappedFile, RecordAccessIsCheckedAgainstTheSize)
{
    TempDir dir;
    dir.write("exact.bin", std::string(64, 'r'));
    dir.write("short.bin", std::string(10, 's'));
    std::string exact = dir / "exact.bin";
    misc::MappedFile file;
    ASSERT_TRUE(file.open(exact.c_str()));
    Record64* r = nullptr;
    // On success `get` both stores `data() + offset` in the pointer and returns it.
    EXPECT_EQ(file.get(0, r), file.data());
    EXPECT_EQ(r, file.data());
    EXPECT_EQ(failureText([&] { file.get(1, r); }), "try outside file access (" + exact + ")");
    // The optional third argument names what was being read, and the file path always ends the
    // message. An offset near the top of 32 bits must fail rather than wrap.
    EXPECT_EQ(failureText([&] { file.get(0xffffffffu, r, "Road"); }), "try outside file access on reading Road (" + exact + ")");
    char* last = nullptr;
    // A one-byte record at offset 63 is the last byte of the file; offset 64 is one past it.
    EXPECT_NO_THROW(file.get(63, last));
    EXPECT_THROW(file.get(64, last), misc::error);

    std::string shortName = dir / "short.bin";
    ASSERT_TRUE(file.open(shortName.c_str()));
    // A 10-byte file is shorter than a 64-byte record even at offset 0.
    EXPECT_EQ(failureText([&] { file.get(0, r, "Root"); }), "try outside file access on reading Root (" + shortName + ")");
    file.close();
    EXPECT_THROW(file.get(0, last), misc::error);   // a closed file has no valid offset
}

TEST(MappedFile, LinksAndArraysSurviveAWriteAndMapRoundTrip)
{
    TempDir dir;
    std::string name = dir / "image.tst";
    buildImage(name);
    misc::MappedFile file;
    ASSERT_TRUE(file.open(name.c_str()));
    // 24 for the root, 4 for the count word, 3 * 16 for the items, 6 * 4 for the words and 4 for
    // the label: 104 bytes.
    EXPECT_EQ(file.size(), 24u + 4 + 3 * 16 + 4 * 6 + 4);
    Root* root = nullptr;
    file.get(0, root, "Root");
    EXPECT_EQ(std::memcmp(root->magic, "tst ", 4), 0);
    EXPECT_EQ(root->version.get(), 3);

    // `check` validates the array's count and storage against the file before any element is
    // touched, and returns the same array for use.
    const auto& items = file.check(root->items, "items");
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.countWord(), 3);
    // The count word stands right after the root, the elements after it.
    EXPECT_EQ(reinterpret_cast<char*>(items.begin()) - static_cast<char*>(file.data()), 28);
    for (int32_t i = 0; i < 3; ++i)
    {
        const auto& words = file.check(items[i].words, "words");
        ASSERT_EQ(words.size(), i + 1);
        // For example, item 2 has three words, the last being 202.
        EXPECT_EQ(words.back().get(), static_cast<uint32_t>(101 * i));
    }
    std::vector<int32_t> chain;
    // `follow` returns null for a null link, which ends the loop at item 1.
    for (Item* it = file.follow(root->first, "first"); it; it = file.follow(it->next, "next"))
        chain.push_back(it->id.get());
    EXPECT_EQ(chain, (std::vector<int32_t>{12, 10, 11}));
    EXPECT_STREQ(file.follow(root->label, "label"), "abc");
}

TEST(MappedFile, BadLinksAndArraysInAMappedImageRaise)
{
    TempDir dir;
    std::string name = dir / "image.tst";
    buildImage(name);
    std::string good = dir.read("image.tst");
    // Copies the good image with 4 bytes at `at` overwritten in native byte order. Offsets 8 and
    // 12 are the items' count and storage link, 16 is `first`, and 24 is the count word.
    auto patched = [&](size_t at, int32_t value) {
        std::string bytes = good;
        std::memcpy(&bytes[at], &value, 4);
        return bytes;
    };
    // Every row expects the first failure's text. Rows that patch `first` rely on `items` still
    // passing `check`, and "items without storage" keeps count 3 with a null storage link. "first
    // link at the last byte" points `first` at the image's final byte, where a 16-byte Item cannot
    // fit.
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"truncated before the items", good.substr(0, 40), "try outside file access on reading items"},
        {"negative count", patched(8, -1), "bad array count -1 on reading items"},
        {"count past the end", patched(8, 1000), "try outside file access on reading items"},
        {"count word differs", patched(24, 2), "bad array count 3 on reading items"},
        {"storage link past the end", patched(12, 0x7fff0000), "try outside file access on reading items"},
        {"storage link before the start", patched(12, -100), "try outside file access on reading items"},
        {"items without storage", patched(12, 0), "try outside file access on reading items"},
        {"first link out", patched(16, 1 << 20), "try outside file access on reading first"},
        {"first link at the last byte", patched(16, static_cast<int32_t>(good.size()) - 16 - 1), "try outside file access on reading first"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.write("bad.tst", c.bytes);
        std::string bad = dir / "bad.tst";
        misc::MappedFile file;
        ASSERT_TRUE(file.open(bad.c_str()));
        Root* root = nullptr;
        file.get(0, root);
        // Both checks run in one call, so the text compared is that of whichever raises first.
        std::string text = failureText([&] {
            file.check(root->items, "items");
            file.follow(root->first, "first");
        });
        // The file path in parentheses ends every message.
        EXPECT_EQ(text, c.expected + " (" + bad + ")");
    }
}
