// Compound files through the storage and stream interfaces: round trips, changes, open cases.
#include "ole_test_support.h"

#include "platform/ole/storage.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

using namespace ole_test;
using testing_support::TempDir;

namespace
{
// Joins a name relative to the test's TempDir into the UTF-16 path the storage calls take, so
// every file a test makes stays inside its own temporary folder.
std::u16string pathOf(const TempDir& dir, const std::string& rel)
{
    return u16(dir / rel);
}

// Lists the direct elements of a storage in the order its enumerator returns them, with a "+"
// before each storage name. If the enumeration cannot start, it returns an empty list, so the
// failure shows up as a mismatch in the comparison that follows.
std::vector<std::string> elementNames(IStorage* stg)
{
    std::vector<std::string> names;
    Ref<IEnumSTATSTG> e;
    if (FAILED(stg->EnumElements(0, nullptr, 0, e.out()))) return names;
    STATSTG st;
    ULONG n = 0;
    // The loop ends on anything other than S_OK with exactly one element fetched. This covers both
    // S_FALSE at the end of the list and any error.
    while (e->Next(1, &st, &n) == S_OK && n == 1)
    {
        // Each UTF-16 code unit is narrowed to one char. ASCII names come through unchanged, and
        // the lists compared in this file hold only ASCII names.
        std::string name(st.pwcsName, st.pwcsName + std::char_traits<char16_t>::length(st.pwcsName));
        names.push_back((st.type == STGTY_STORAGE ? "+" : "") + name);
        // The enumerator allocates each name with the task allocator, so each one is freed here
        // exactly once.
        CoTaskMemFree(st.pwcsName);
    }
    return names;
}

// One stream of the sample tree: its name and its length in bytes. Its content is pattern(size,
// i), where i is the sample's index in kSamples.
struct Sample
{
    std::string name;
    size_t size;
};

// Sizes on both sides of the mini-stream cutoff and of sector and mini-sector bounds.
const std::vector<Sample> kSamples = {
    {"empty", 0},   {"one", 1},       {"mini63", 63},   {"mini64", 64},   {"mini65", 65},   {"mini4095", 4095},
    {"big4096", 4096}, {"big4097", 4097}, {"big512x9", 4608}, {"big70000", 70000},
};

// Writes each sample to the root, seeded with its index, and then Sub/Table and Sub/Inner holding
// deep (9000 bytes, seed 77) and tiny. checkSampleTree expects exactly these seeds. An ASSERT
// failing here returns only from this helper, not from the calling test.
void writeSampleTree(IStorage* root)
{
    // Because the seed is the index, moving an entry in kSamples changes its expected bytes in
    // both this helper and checkSampleTree.
    for (size_t i = 0; i < kSamples.size(); ++i)
        ASSERT_EQ(putStream(root, kSamples[i].name, pattern(kSamples[i].size, static_cast<unsigned>(i))), S_OK);
    Ref<IStorage> sub;
    // Sub is created inside the root and Inner inside Sub, giving two levels of nesting below the
    // root.
    ASSERT_EQ(root->CreateStorage(u"Sub", kWriteMode, 0, 0, sub.out()), S_OK);
    ASSERT_EQ(putStream(sub.get(), "Table", "table bytes"), S_OK);
    Ref<IStorage> inner;
    ASSERT_EQ(sub->CreateStorage(u"Inner", kWriteMode, 0, 0, inner.out()), S_OK);
    ASSERT_EQ(putStream(inner.get(), "deep", pattern(9000, 77)), S_OK);
    ASSERT_EQ(putStream(inner.get(), "tiny", "t"), S_OK);
}

// Reads the tree written by writeSampleTree back with the same seeds. SCOPED_TRACE tags any
// mismatch with the name of the sample.
void checkSampleTree(IStorage* root)
{
    for (size_t i = 0; i < kSamples.size(); ++i)
    {
        SCOPED_TRACE(kSamples[i].name);
        EXPECT_EQ(getStream(root, kSamples[i].name), pattern(kSamples[i].size, static_cast<unsigned>(i)));
    }
    Ref<IStorage> sub, inner;
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, kReadMode, nullptr, 0, sub.out()), S_OK);
    EXPECT_EQ(getStream(sub.get(), "Table"), "table bytes");
    ASSERT_EQ(sub->OpenStorage(u"Inner", nullptr, kReadMode, nullptr, 0, inner.out()), S_OK);
    EXPECT_EQ(getStream(inner.get(), "deep"), pattern(9000, 77));
    EXPECT_EQ(getStream(inner.get(), "tiny"), "t");
    // Only Inner's listing is checked here; the root's listing and its order are checked by the
    // caller.
    EXPECT_EQ(elementNames(inner.get()), (std::vector<std::string>{"deep", "tiny"}));
}
} // namespace

TEST(OleStorage, NestedStoragesAndStreamsRoundTrip)
{
    TempDir dir;
    {
        // The root is released at the end of this block without any Commit call. The reopen below
        // still finds everything, which shows that releasing a write root writes the store to
        // disk.
        Ref<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(pathOf(dir, "a.stg").c_str(), kWriteMode | STGM_CREATE, 0, root.out()), S_OK);
        writeSampleTree(root.get());
    }
    Ref<IStorage> root;
    ASSERT_EQ(StgOpenStorage(pathOf(dir, "a.stg").c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
    checkSampleTree(root.get());
    // Shorter names first, then upper-cased code units: the order of the format.
    EXPECT_EQ(elementNames(root.get()),
              (std::vector<std::string>{"one", "+Sub", "empty", "mini63", "mini64", "mini65", "big4096", "big4097",
                                        "big512x9", "big70000", "mini4095"}));

    // On a root storage, Stat reports the path the file was opened by as its name. The name is
    // allocated by the call and freed at the end.
    STATSTG st;
    ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.type, STGTY_STORAGE);
    EXPECT_EQ(std::u16string(st.pwcsName), pathOf(dir, "a.stg"));
    CoTaskMemFree(st.pwcsName);
}

TEST(OleStorage, ManyStreamsByNumber)
{
    TempDir dir;
    // Sizes follow i: every seventh stream gets 5000 bytes, above the 4096-byte cutoff, and the
    // rest get i % 300 bytes. For example, i = 14 gets 5000, i = 15 gets 15, and i = 300 gets 0
    // because 300 is not a multiple of 7. Both the mini stream and regular sectors are used across
    // a directory of 1500 entries.
    const int count = 1500;
    {
        Ref<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(pathOf(dir, "n.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(putStream(root.get(), std::to_string(i), pattern(static_cast<size_t>(i % 7 == 0 ? 5000 : i % 300), i)), S_OK);
        // This test commits explicitly before the release, unlike the tests that rely on the
        // release alone.
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    Ref<IStorage> root;
    ASSERT_EQ(StgOpenStorage(pathOf(dir, "n.stg").c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(getStream(root.get(), std::to_string(i)), pattern(static_cast<size_t>(i % 7 == 0 ? 5000 : i % 300), i)) << i;
    EXPECT_EQ(elementNames(root.get()).size(), static_cast<size_t>(count));
}

// Over 109 FAT sectors: the FAT is listed in DIFAT sectors past the header.
TEST(OleStorage, FileLargeEnoughForDifatSectors)
{
    TempDir dir;
    // 8 << 20 is 8388608 bytes. At 512-byte sectors that is 16384 sectors, and at 128 FAT entries
    // per sector it needs about 128 FAT sectors, which is more than the 109 the header can list.
    const std::string big = pattern(8u << 20, 5);
    {
        Ref<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(pathOf(dir, "big.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
        ASSERT_EQ(putStream(root.get(), "big", big), S_OK);
        ASSERT_EQ(putStream(root.get(), "small", "after the big one"), S_OK);
    }
    Ref<IStorage> root;
    ASSERT_EQ(StgOpenStorage(pathOf(dir, "big.stg").c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
    // EXPECT_TRUE on the comparison keeps a failure from printing both 8 MiB strings.
    EXPECT_TRUE(getStream(root.get(), "big") == big);
    // The small stream is written after the big one, so its sectors are allocated once the FAT
    // already spills into DIFAT sectors.
    EXPECT_EQ(getStream(root.get(), "small"), "after the big one");
}

TEST(OleStorage, OverwriteDestroyAndRenameInPlace)
{
    TempDir dir;
    const std::u16string path = pathOf(dir, "c.stg");
    {
        Ref<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(path.c_str(), kWriteMode, 0, root.out()), S_OK);
        writeSampleTree(root.get());
    }
    {
        Ref<IStorage> root;
        ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kWriteMode, nullptr, 0, root.out()), S_OK);
        // Rewritten from its start without shortening, as a table is rewritten.
        Ref<IStream> s;
        // Opening an existing stream for writing starts at offset 0 and does not truncate it. Four
        // bytes written into the 4097-byte stream change only its head, as the check below
        // expects.
        ASSERT_EQ(root->OpenStream(u"big4097", nullptr, kWriteMode, 0, s.out()), S_OK);
        ASSERT_EQ(writeAll(s.get(), "head"), S_OK);
        s.reset();
        // Replaced by an empty one, then grown across the cutoff.
        ASSERT_EQ(root->CreateStream(u"mini4095", kWriteMode | STGM_CREATE, 0, 0, s.out()), S_OK);
        // 6000 bytes, seed 9: the stream starts empty in the mini stream and must move to regular
        // sectors once it passes 4096 bytes.
        ASSERT_EQ(writeAll(s.get(), pattern(6000, 9)), S_OK);
        s.reset();
        // Shrunk below the cutoff: moves into the mini stream.
        ASSERT_EQ(root->OpenStream(u"big70000", nullptr, kWriteMode, 0, s.out()), S_OK);
        ULARGE_INTEGER size;
        size.QuadPart = 100;
        // SetSize to 100 keeps the first 100 bytes of the 70000-byte stream and drops the rest.
        ASSERT_EQ(s->SetSize(size), S_OK);
        s.reset();
        EXPECT_EQ(root->DestroyElement(u"one"), S_OK);
        EXPECT_EQ(root->DestroyElement(u"SUB"), S_OK);  // a whole storage, named in another case
        // Destroying a name that does not exist reports STG_E_FILENOTFOUND and changes nothing.
        EXPECT_EQ(root->DestroyElement(u"gone"), STG_E_FILENOTFOUND);
        EXPECT_EQ(root->RenameElement(u"mini63", u"renamed"), S_OK);
        // mini63 already holds the name "renamed", so this rename fails and mini64 keeps its own
        // name.
        EXPECT_EQ(root->RenameElement(u"mini64", u"renamed"), STG_E_FILEALREADYEXISTS);
        EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    Ref<IStorage> root;
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
    // big4097 is kSamples[7], so its bytes are pattern(4097, 7) with the first four replaced by
    // "head".
    std::string expected = pattern(4097, 7);
    expected.replace(0, 4, "head");
    EXPECT_EQ(getStream(root.get(), "big4097"), expected);
    EXPECT_EQ(getStream(root.get(), "mini4095"), pattern(6000, 9));
    // big70000 is kSamples[9], so after the cut it holds the first 100 bytes of pattern(70000, 9).
    // Likewise, "renamed" holds mini63's pattern(63, 2).
    EXPECT_EQ(getStream(root.get(), "big70000"), pattern(70000, 9).substr(0, 100));
    EXPECT_EQ(getStream(root.get(), "renamed"), pattern(63, 2));
    // The missing stream is compared through getStream's error text, built here from the unsigned
    // value of STG_E_FILENOTFOUND.
    EXPECT_EQ(getStream(root.get(), "one"), "error " + std::to_string(static_cast<uint32_t>(STG_E_FILENOTFOUND)));
    Ref<IStorage> sub;
    // Destroying "SUB" removed the storage Sub together with everything inside it.
    EXPECT_EQ(root->OpenStorage(u"Sub", nullptr, kReadMode, nullptr, 0, sub.out()), STG_E_FILENOTFOUND);
}

namespace
{
// What is at the path before the open or create. MissingFolder makes the tests use no/x.stg, whose
// folder does not exist; Folder puts a directory named x.stg there.
enum class Existing
{
    Missing,
    MissingFolder,
    Empty,
    Text,
    Store,
    Folder,
};

// Puts the case's file at dir/x.stg and returns the bytes it holds ("" when none).
std::string setUp(const TempDir& dir, Existing setup)
{
    // Every case that leaves no file returns "", so comparisons of bytes are made only where a
    // file exists.
    switch (setup)
    {
    case Existing::Missing:
    case Existing::MissingFolder:
        return "";
    case Existing::Empty:
        dir.write("x.stg", "");
        return "";
    case Existing::Text:
        dir.write("x.stg", "plain text, not a store\n");
        return "plain text, not a store\n";
    case Existing::Store:
    {
        Ref<IStorage> root;
        // If the store cannot be made, the case gets "" as its bytes, and the later comparisons
        // fail.
        if (StgCreateDocfile(pathOf(dir, "x.stg").c_str(), kWriteMode, 0, root.out()) != S_OK) return "";
        putStream(root.get(), "old", "old contents");
        // Releasing the root writes the store before its bytes are read, so the returned string is
        // the whole file as stored.
        root.reset();
        return dir.read("x.stg");
    }
    case Existing::Folder:
        dir.mkdir("x.stg");
        return "";
    }
    return "";
}

// Indexes the table by enumerator value, so the names must stay in the same order as the enum.
const char* setupName(Existing s)
{
    static const char* names[] = {"missing", "missing folder", "empty", "text", "store", "folder"};
    return names[static_cast<int>(s)];
}
} // namespace

TEST(OleStorage, OpenCasesNeverCreateOrChangeFiles)
{
    struct Case
    {
        Existing setup;
        DWORD mode;
        HRESULT expected;
    } cases[] = {
        {Existing::Missing, kReadMode, STG_E_FILENOTFOUND},
        {Existing::Missing, kWriteMode, STG_E_FILENOTFOUND},
        {Existing::MissingFolder, kReadMode, STG_E_PATHNOTFOUND},
        {Existing::Empty, kReadMode, STG_E_FILEALREADYEXISTS},
        {Existing::Empty, kWriteMode, STG_E_FILEALREADYEXISTS},
        {Existing::Text, kReadMode, STG_E_FILEALREADYEXISTS},
        {Existing::Text, kWriteMode, STG_E_FILEALREADYEXISTS},
        {Existing::Folder, kReadMode, STG_E_ACCESSDENIED},
        {Existing::Store, kReadMode, S_OK},
        {Existing::Store, kWriteMode, S_OK},
        {Existing::Store, STGM_READ | STGM_SHARE_DENY_WRITE, S_OK},
        {Existing::Store, kWriteMode | STGM_CREATE, STG_E_INVALIDFLAG},
        {Existing::Store, kWriteMode | STGM_TRANSACTED, STG_E_INVALIDFLAG},
        {Existing::Store, STGM_WRITE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG},
    };
    // Each case gets a fresh TempDir, so no file or open handle is carried from one case to the
    // next.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(setupName(c.setup)) + " mode " + std::to_string(c.mode));
        TempDir dir;
        std::string before = setUp(dir, c.setup);
        // Only MissingFolder uses a path through the absent folder "no"; every other case opens
        // x.stg at the top level.
        std::string rel = c.setup == Existing::MissingFolder ? "no/x.stg" : "x.stg";
        {
            Ref<IStorage> root;
            EXPECT_EQ(StgOpenStorage(pathOf(dir, rel).c_str(), nullptr, c.mode, nullptr, 0, root.out()), c.expected);
            // The out pointer is non-null exactly when the open succeeded, so a failed open never
            // hands back a storage.
            EXPECT_EQ(static_cast<bool>(root), c.expected == S_OK);
        }
        if (c.setup == Existing::Missing || c.setup == Existing::MissingFolder)
        {
            // Even an open for writing must not create the missing file or folder.
            EXPECT_FALSE(std::filesystem::exists(dir / rel));
        }
        else if (c.setup != Existing::Folder)
        {
            EXPECT_TRUE(dir.read("x.stg") == before);  // also unchanged by an open for writing
        }
    }
}

TEST(OleStorage, CreateCases)
{
    struct Case
    {
        Existing setup;
        DWORD mode;
        HRESULT expected;
        size_t nameLength = 0;   // of a file name of that many bytes in place of "x.stg"
    } cases[] = {
        {Existing::Missing, kWriteMode, S_OK},
        {Existing::Missing, kWriteMode, S_OK, 255},   // as long as a name can be
        {Existing::Missing, kWriteMode, STG_E_INVALIDNAME, 256},
        {Existing::Missing, kWriteMode | STGM_CREATE, S_OK},
        {Existing::Missing, STGM_WRITE | STGM_SHARE_EXCLUSIVE, S_OK},
        {Existing::Missing, kReadMode | STGM_CREATE, STG_E_INVALIDFLAG},  // never created for reading
        {Existing::MissingFolder, kWriteMode | STGM_CREATE, STG_E_PATHNOTFOUND},
        {Existing::Store, kWriteMode, STG_E_FILEALREADYEXISTS},
        {Existing::Store, kWriteMode | STGM_CREATE, S_OK},
        {Existing::Empty, kWriteMode | STGM_CREATE, S_OK},
        {Existing::Text, kWriteMode, STG_E_FILEALREADYEXISTS},
        {Existing::Text, kWriteMode | STGM_CREATE, STG_E_FILEALREADYEXISTS},  // only a store is replaced
        {Existing::Folder, kWriteMode | STGM_CREATE, STG_E_ACCESSDENIED},
        {Existing::Missing, kWriteMode | STGM_CREATE | STGM_TRANSACTED, STG_E_INVALIDFLAG},
        {Existing::Missing, kWriteMode | STGM_CONVERT, STG_E_INVALIDFLAG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(setupName(c.setup)) + " mode " + std::to_string(c.mode));
        TempDir dir;
        std::string before = setUp(dir, c.setup);
        std::string rel = c.setup == Existing::MissingFolder ? "no/x.stg" : "x.stg";
        // A nameLength of n gives n − 4 letters plus ".stg", for n bytes in all. For example, 255
        // gives 251 'a's plus ".stg". 256 bytes is one more than the name can be, and is refused
        // as STG_E_INVALIDNAME.
        if (c.nameLength) rel = std::string(c.nameLength - 4, 'a') + ".stg";
        {
            Ref<IStorage> root;
            EXPECT_EQ(StgCreateDocfile(pathOf(dir, rel).c_str(), c.mode, 0, root.out()), c.expected);
            if (!root) continue;
            // Each created store gets a single stream "new", so after the release the store must
            // list exactly that, even when it was created over a store holding "old".
            EXPECT_EQ(putStream(root.get(), "new", "new contents"), S_OK);
            // Nothing reaches the disk before the commit: an earlier store is still whole.
            if (c.setup == Existing::Store)
            {
                EXPECT_TRUE(dir.read("x.stg") == before);
            }
        }
        if (c.expected == S_OK)
        {
            Ref<IStorage> root;
            ASSERT_EQ(StgOpenStorage(pathOf(dir, rel).c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
            // The old store's "old" stream is gone: STGM_CREATE replaced the whole store rather
            // than adding to it.
            EXPECT_EQ(elementNames(root.get()), std::vector<std::string>{"new"});
        }
        else if (c.setup == Existing::Missing || c.setup == Existing::MissingFolder)
        {
            EXPECT_FALSE(std::filesystem::exists(dir / rel));
        }
        else if (c.setup != Existing::Folder)
        {
            EXPECT_TRUE(dir.read("x.stg") == before);
        }
    }
}

// A replacing store takes the place of whatever file is there, only when it is written, and
// through a link; a folder, pipe or device is refused before anything is made.
TEST(OleStorage, ReplacingStoreCases)
{
    struct Case
    {
        Existing setup;
        const char* link;   // x.stg is this link (relative) to made/y.stg, when given
        HRESULT expected;
    } cases[] = {
        {Existing::Missing, nullptr, S_OK},
        {Existing::Empty, nullptr, S_OK},
        {Existing::Text, nullptr, S_OK},
        {Existing::Store, nullptr, S_OK},
        {Existing::Missing, "made/y.stg", S_OK},
        {Existing::Text, "made/y.stg", S_OK},
        {Existing::MissingFolder, nullptr, STG_E_PATHNOTFOUND},
        {Existing::Folder, nullptr, STG_E_ACCESSDENIED},
        {Existing::Missing, "/dev/null", STG_E_ACCESSDENIED},
        {Existing::Missing, "pipe", STG_E_ACCESSDENIED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(setupName(c.setup)) + " " + (c.link ? c.link : "-"));
        TempDir dir;
        std::string before = setUp(dir, c.setup);
        std::string file = "x.stg";
        if (c.link)
        {
            // A FIFO named "pipe" is made in every link case; only the "pipe" case points x.stg at
            // it.
            ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
            // For an absolute target or the FIFO, file is left empty, because those cases expect a
            // refusal. For "made/y.stg", file is the link's target relative to the TempDir.
            file = c.link[0] == '/' || std::string(c.link) == "pipe" ? "" : c.link;
            if (!file.empty())
            {
                dir.mkdir("made");
                // An existing text file is moved to the link's target, so x.stg becomes a link to
                // that file rather than the file itself.
                if (!before.empty()) std::filesystem::rename(dir / "x.stg", dir / file);
            }
            // x.stg becomes a symbolic link holding the relative target text as given.
            std::filesystem::create_symlink(c.link, dir / "x.stg");
        }
        const std::string rel = c.setup == Existing::MissingFolder ? "no/x.stg" : "x.stg";
        {
            Ref<IStorage> root;
            EXPECT_EQ(platform::ole::createReplacingStore(pathOf(dir, rel).c_str(), kWriteMode, root.out()), c.expected);
            // A refused replace ends the case here; the refusal itself is checked on the line
            // above.
            if (!root) continue;
            EXPECT_EQ(putStream(root.get(), "new", "new contents"), S_OK);
            EXPECT_TRUE(dir.read(file) == before);   // nothing reaches the disk before the commit
        }
        Ref<IStorage> root;
        // The result is read from the file the link leads to (made/y.stg when linked), not from
        // the link itself.
        ASSERT_EQ(StgOpenStorage(pathOf(dir, file).c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
        EXPECT_EQ(elementNames(root.get()), std::vector<std::string>{"new"});
        if (c.link)
        {
            // The link is still a link with the same target, so the store was written through it
            // rather than put in the link's place.
            EXPECT_EQ(std::filesystem::read_symlink(dir / "x.stg"), c.link);
        }
    }
}

TEST(OleStorage, ArgumentErrors)
{
    TempDir dir;
    setUp(dir, Existing::Store);
    const std::u16string path = pathOf(dir, "x.stg");
    // raw starts as the non-null value 1, so the check below can see that a failed call set the
    // out pointer to null. It is never dereferenced.
    IStorage* raw = reinterpret_cast<IStorage*>(1);
    EXPECT_EQ(StgOpenStorage(nullptr, nullptr, kReadMode, nullptr, 0, &raw), STG_E_INVALIDNAME);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kReadMode, nullptr, 0, nullptr), STG_E_INVALIDPOINTER);
    // The reserved argument must be 0; passing 1 is refused as STG_E_INVALIDPARAMETER.
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kReadMode, nullptr, 1, &raw), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(StgCreateDocfile(nullptr, kWriteMode, 0, &raw), STG_E_INVALIDNAME);
    EXPECT_EQ(StgCreateDocfile(u"", kWriteMode, 0, &raw), STG_E_INVALIDNAME);
    // 0xD800 is a high surrogate with no low surrogate after it, so the name is not well-formed
    // UTF-16 and is refused as STG_E_INVALIDNAME.
    const char16_t lone[] = {u'a', 0xD800, 0};
    EXPECT_EQ(StgCreateDocfile(lone, kWriteMode, 0, &raw), STG_E_INVALIDNAME);
    // StgIsStorageFile gives three outcomes: S_OK for a store, S_FALSE for another existing file,
    // and STG_E_FILENOTFOUND for no file.
    EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK);
    dir.write("t.txt", "text");
    EXPECT_EQ(StgIsStorageFile(pathOf(dir, "t.txt").c_str()), S_FALSE);
    EXPECT_EQ(StgIsStorageFile(pathOf(dir, "none").c_str()), STG_E_FILENOTFOUND);
}

TEST(OleStorage, PathsGoThroughTheResolver)
{
    TempDir dir;
    dir.mkdir("Vudur");
    {
        Ref<IStorage> root;
        // The folder exists as "Vudur", but the path names it "VUDUR" with a backslash separator.
        // The create must find the folder without regard to case and treat "\\" as a separator.
        ASSERT_EQ(StgCreateDocfile(pathOf(dir, "VUDUR\\Shapes.bin").c_str(), kWriteMode, 0, root.out()), S_OK);
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "Vudur/Shapes.bin"));
    Ref<IStorage> root;
    // The same file is found again under a third spelling of both the folder and the file name.
    EXPECT_EQ(StgOpenStorage(pathOf(dir, "vudur\\SHAPES.BIN").c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
}

TEST(OleStorage, SharingBetweenOpensOfOneFile)
{
    TempDir dir;
    setUp(dir, Existing::Store);
    const std::u16string path = pathOf(dir, "x.stg");
    Ref<IStorage> writer;
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kWriteMode, nullptr, 0, writer.out()), S_OK);
    Ref<IStorage> other;
    // While a root opened with kWriteMode holds the file, every other open is refused, even one
    // that itself denies nothing.
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kReadMode, nullptr, 0, other.out()), STG_E_SHAREVIOLATION);
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0, other.out()),
              STG_E_SHAREVIOLATION);
    // Replacing the file with STGM_CREATE is refused as well while the writer holds it.
    EXPECT_EQ(StgCreateDocfile(path.c_str(), kWriteMode | STGM_CREATE, 0, other.out()), STG_E_SHAREVIOLATION);
    writer.reset();
    // Once the writer is gone, readers that deny writing can share the file with one another.
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, other.out()), S_OK);
    Ref<IStorage> reader2;
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, reader2.out()), S_OK);
    // Those two readers now keep a writer out.
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kWriteMode, nullptr, 0, writer.out()), STG_E_SHAREVIOLATION);

    // every name that leads to the file shares its opens: a link to it, a path through a link to
    // its folder, dots on the way
    dir.mkdir("sub");
    ASSERT_EQ(::symlink("x.stg", (dir / "link.stg").c_str()), 0);
    // sub/up is an absolute link back to the TempDir itself, so sub/up/x.stg names the same file
    // as x.stg.
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "sub/up").c_str()), 0);
    for (const char* name : {"link.stg", "sub/up/x.stg", "sub/up/link.stg", "sub/../x.stg", "./x.stg"})
    {
        SCOPED_TRACE(name);
        const std::u16string other = pathOf(dir, name);
        // The two readers opened above still hold the file. Under each other name, a write open
        // and a replacing create are still refused, while another deny-write reader is let in;
        // reader3 is released at the end of each pass.
        EXPECT_EQ(StgOpenStorage(other.c_str(), nullptr, kWriteMode, nullptr, 0, writer.out()), STG_E_SHAREVIOLATION);
        EXPECT_EQ(platform::ole::createReplacingStore(other.c_str(), kWriteMode, writer.out()), STG_E_SHAREVIOLATION);
        Ref<IStorage> reader3;
        EXPECT_EQ(StgOpenStorage(other.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, reader3.out()), S_OK);
    }
}

TEST(OleStorage, ElementsOpenOnceAndExclusively)
{
    TempDir dir;
    Ref<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(pathOf(dir, "e.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
    ASSERT_EQ(putStream(root.get(), "s", "data"), S_OK);
    Ref<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"sub", kWriteMode, 0, 0, sub.out()), S_OK);
    ASSERT_EQ(putStream(sub.get(), "inner", "x"), S_OK);
    Ref<IStream> inner;
    // The stream inside sub stays open after sub itself is released. That open stream is what
    // later keeps sub from being destroyed.
    ASSERT_EQ(sub->OpenStream(u"inner", nullptr, kReadMode, 0, inner.out()), S_OK);
    sub.reset();

    Ref<IStream> s, again;
    // Elements open only with STGM_SHARE_EXCLUSIVE. STGM_SHARE_DENY_WRITE here, and STGM_READWRITE
    // with no share flag on the next line, are refused as STG_E_INVALIDFUNCTION.
    EXPECT_EQ(root->OpenStream(u"s", nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, 0, s.out()), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(root->CreateStream(u"t", STGM_READWRITE, 0, 0, s.out()), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(root->OpenStream(u"s", nullptr, kReadMode, 0, s.out()), S_OK);
    // "S" matches the already open "s" without regard to case, so it counts as a second open of
    // the same element and is refused.
    EXPECT_EQ(root->OpenStream(u"S", nullptr, kReadMode, 0, again.out()), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->CreateStream(u"s", kWriteMode | STGM_CREATE, 0, 0, again.out()), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->DestroyElement(u"s"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->RenameElement(u"s", u"r"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->DestroyElement(u"sub"), STG_E_ACCESSDENIED);  // a stream inside it is open
    inner.reset();
    EXPECT_EQ(root->DestroyElement(u"sub"), S_OK);
    Ref<IStream> clone;
    ASSERT_EQ(s->Clone(clone.out()), S_OK);
    s.reset();
    // Releasing s is not enough: a clone shares the open stream, so the stream stays open until
    // its last clone is released.
    EXPECT_EQ(root->DestroyElement(u"s"), STG_E_ACCESSDENIED);  // the clone keeps it open
    clone.reset();
    EXPECT_EQ(root->DestroyElement(u"s"), S_OK);
    // A stream is not a storage and the other way round.
    ASSERT_EQ(putStream(root.get(), "plain", "p"), S_OK);
    Ref<IStorage> wrong;
    // A name that belongs to a stream is not found as a storage, and creating either kind under
    // that name finds it already taken.
    EXPECT_EQ(root->OpenStorage(u"plain", nullptr, kReadMode, nullptr, 0, wrong.out()), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->CreateStorage(u"plain", kWriteMode, 0, 0, wrong.out()), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->CreateStream(u"plain", kWriteMode, 0, 0, s.out()), STG_E_FILEALREADYEXISTS);
}

TEST(OleStorage, ReadOnlyStoreRefusesChanges)
{
    TempDir dir;
    std::string before = setUp(dir, Existing::Store);
    {
        Ref<IStorage> root;
        ASSERT_EQ(StgOpenStorage(pathOf(dir, "x.stg").c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
        Ref<IStream> s;
        EXPECT_EQ(root->CreateStream(u"new", kWriteMode, 0, 0, s.out()), STG_E_ACCESSDENIED);
        EXPECT_EQ(root->OpenStream(u"old", nullptr, kWriteMode, 0, s.out()), STG_E_ACCESSDENIED);
        EXPECT_EQ(root->DestroyElement(u"old"), STG_E_ACCESSDENIED);
        // Setting the class is a change too, and is refused on a read-only root.
        EXPECT_EQ(root->SetClass(IID_IStorage), STG_E_ACCESSDENIED);
        ASSERT_EQ(root->OpenStream(u"old", nullptr, kReadMode, 0, s.out()), S_OK);
        // n starts at 1 so the check below shows that the refused Write reported 0 bytes written.
        ULONG n = 1;
        EXPECT_EQ(s->Write("x", 1, &n), STG_E_ACCESSDENIED);
        EXPECT_EQ(n, 0u);
        ULARGE_INTEGER size;
        size.QuadPart = 0;
        EXPECT_EQ(s->SetSize(size), STG_E_ACCESSDENIED);
        // Committing a read-only root succeeds and, as the final byte comparison shows, writes
        // nothing.
        EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_TRUE(dir.read("x.stg") == before);
}

TEST(OleStorage, WriteOnlyStreamRefusesReads)
{
    TempDir dir;
    Ref<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(pathOf(dir, "w.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
    Ref<IStream> s;
    ASSERT_EQ(root->CreateStream(u"w", STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.out()), S_OK);
    ASSERT_EQ(writeAll(s.get(), "abc"), S_OK);
    char c;
    ULONG n = 0;
    // The stream was created with write access only, so reading it is refused even though it holds
    // bytes.
    EXPECT_EQ(s->Read(&c, 1, &n), STG_E_ACCESSDENIED);
}

TEST(OleStorage, ElementNames)
{
    TempDir dir;
    Ref<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(pathOf(dir, "n.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
    struct Case
    {
        std::u16string name;
        HRESULT expected;
    } cases[] = {
        {u"", STG_E_INVALIDNAME},
        {u"a/b", STG_E_INVALIDNAME},
        {u"a\\b", STG_E_INVALIDNAME},
        {u"a:b", STG_E_INVALIDNAME},
        {u"a!b", STG_E_INVALIDNAME},
        {std::u16string(32, u'x'), STG_E_INVALIDNAME},
        {std::u16string(31, u'x'), S_OK},
        {u"\u0005SummaryInformation", S_OK},
        {u"Таблица", S_OK},
        {u"ТАБЛИЦА", STG_E_FILEALREADYEXISTS},  // names match without regard to case
        {u"Ünïcode", S_OK},
        {u"üNÏCODE", STG_E_FILEALREADYEXISTS},
    };
    for (const Case& c : cases)
    {
        // Each code unit is narrowed to one char, which is enough to tell the cases apart in a
        // failure message.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        Ref<IStream> s;
        EXPECT_EQ(root->CreateStream(c.name.c_str(), kWriteMode, 0, 0, s.out()), c.expected);
    }
    Ref<IStream> s;
    EXPECT_EQ(root->CreateStream(nullptr, kWriteMode, 0, 0, s.out()), STG_E_INVALIDNAME);
    // The lower-case spelling opens the stream created as "Таблица"; the upper-case create before
    // it failed, so only one such stream exists.
    EXPECT_EQ(root->OpenStream(u"таблица", nullptr, kWriteMode, 0, s.out()), S_OK);
}

TEST(OleStorage, StreamSeekReadWriteAndSize)
{
    Ref<IStream> s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.out()), S_OK);
    // After the write, the memory stream is 10 bytes long and its seek pointer stands at 10.
    ASSERT_EQ(writeAll(s.get(), "0123456789"), S_OK);
    LARGE_INTEGER move;
    ULARGE_INTEGER pos;
    struct Case
    {
        int64_t move;
        DWORD origin;
        HRESULT expected;
        uint64_t position;
    } cases[] = {
        {0, STREAM_SEEK_SET, S_OK, 0},        {3, STREAM_SEEK_CUR, S_OK, 3},       {-1, STREAM_SEEK_END, S_OK, 9},
        {-10, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 9},  {20, STREAM_SEEK_SET, S_OK, 20},
        {-11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 20}, {0, 7, STG_E_INVALIDFUNCTION, 20},
        {INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 20}, {INT64_MIN, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.move) + " from " + std::to_string(c.origin));
        move.QuadPart = c.move;
        EXPECT_EQ(s->Seek(move, c.origin, nullptr), c.expected);
        move.QuadPart = 0;
        // A zero move from the current position only reports where the pointer stands, which is
        // how each case's position is read.
        ASSERT_EQ(s->Seek(move, STREAM_SEEK_CUR, &pos), S_OK);
        EXPECT_EQ(pos.QuadPart, c.position);
    }
    // Reading at or past the end gives nothing; writing past it fills the gap with zeros.
    char buf[4];
    // n starts at 9 so the check shows that a read at position 20, past the 10-byte end, set it to
    // 0. Seeking there alone did not grow the stream.
    ULONG n = 9;
    EXPECT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 0u);
    move.QuadPart = 12;
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    // Writing "AB" at 12 makes the stream 14 bytes long, and bytes 10 and 11 read back as zeros.
    ASSERT_EQ(writeAll(s.get(), "AB"), S_OK);
    move.QuadPart = 0;
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(readAll(s.get()), std::string("0123456789\0\0AB", 14));

    ULARGE_INTEGER size;
    size.QuadPart = 4;
    // Shrinking to 4 keeps "0123". The seek pointer stays at 14, past the new end.
    ASSERT_EQ(s->SetSize(size), S_OK);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.type, STGTY_STREAM);
    EXPECT_EQ(st.cbSize.QuadPart, 4u);
    // A stream created on memory has no name, so Stat returns a null pwcsName.
    EXPECT_EQ(st.pwcsName, nullptr);

    // A clone shares the bytes and has its own seek pointer.
    Ref<IStream> clone;
    // The clone takes s's position at the time of the call, which is 14.
    ASSERT_EQ(s->Clone(clone.out()), S_OK);
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(readAll(s.get()), "0123");
    // The clone writes "xy" at 14, growing the shared bytes from 4 to 16, with bytes 4 to 13
    // filled with zeros.
    ASSERT_EQ(writeAll(clone.get(), "xy"), S_OK);  // the clone stood at 14
    EXPECT_EQ(clone->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 16u);

    // CopyTo moves bytes from the seek pointer of one stream to another.
    Ref<IStream> target;
    // target holds "abc", and the zero move from STREAM_SEEK_END leaves its pointer at 3 for the
    // copy.
    ASSERT_EQ(platform::ole::createMemoryStream("abc", 3, target.out()), S_OK);
    ASSERT_EQ(target->Seek(move, STREAM_SEEK_END, nullptr), S_OK);
    move.QuadPart = 2;
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER want, read, written;
    want.QuadPart = 3;
    // From s at offset 2, the three bytes copied are '2', '3' and the zero at offset 4. They are
    // appended after "abc", giving "abc23\0".
    ASSERT_EQ(s->CopyTo(target.get(), want, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 3u);
    EXPECT_EQ(written.QuadPart, 3u);
    move.QuadPart = 0;
    ASSERT_EQ(target->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(readAll(target.get()), std::string("abc23\0", 6));

    size.QuadPart = 1ull << 32;
    // A size of 1 << 32 bytes (4 GiB) is refused as STG_E_MEDIUMFULL.
    EXPECT_EQ(s->SetSize(size), STG_E_MEDIUMFULL);
    IStream* bad = reinterpret_cast<IStream*>(1);
    // A handle value of 8 is not memory the call accepts; it answers E_INVALIDARG and sets the out
    // pointer to null.
    EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(8), TRUE, &bad), E_INVALIDARG);
    EXPECT_EQ(bad, nullptr);
}

TEST(OleStorage, InterfacesAnswerTheirIds)
{
    TempDir dir;
    Ref<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(pathOf(dir, "q.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
    Ref<IStream> s;
    ASSERT_EQ(root->CreateStream(u"s", kWriteMode, 0, 0, s.out()), S_OK);
    for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream})
    {
        void* p = nullptr;
        // Each successful QueryInterface adds a reference, released two lines below. All three ids
        // return the same IStream pointer.
        ASSERT_EQ(s->QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<IStream*>(s.get()));
        s->Release();
    }
    void* p = reinterpret_cast<void*>(1);
    // A failed query sets the out pointer to null, overwriting the value 1 it held.
    EXPECT_EQ(s->QueryInterface(IID_IStorage, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(root->QueryInterface(IID_IStorage, &p), S_OK);
    root->Release();
    // The same null-on-failure rule holds for the storage: asking a storage for IStream fails.
    EXPECT_EQ(root->QueryInterface(IID_IStream, &p), E_NOINTERFACE);
}

TEST(OleStorage, ElementsOutlivingTheRootAreReverted)
{
    TempDir dir;
    Ref<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(pathOf(dir, "r.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
    Ref<IStream> s;
    ASSERT_EQ(root->CreateStream(u"s", kWriteMode, 0, 0, s.out()), S_OK);
    ASSERT_EQ(writeAll(s.get(), "kept"), S_OK);
    Ref<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"sub", kWriteMode, 0, 0, sub.out()), S_OK);
    // Releasing the root while s and sub are still open writes "kept" to the file and reverts
    // every element that is still open.
    root.reset();
    ULONG n = 0;
    EXPECT_EQ(s->Write("lost", 4, &n), STG_E_REVERTED);
    Ref<IStream> t;
    EXPECT_EQ(sub->CreateStream(u"t", kWriteMode, 0, 0, t.out()), STG_E_REVERTED);
    // A reverted element refuses every further call, Commit included, with STG_E_REVERTED.
    EXPECT_EQ(sub->Commit(STGC_DEFAULT), STG_E_REVERTED);
    s.reset();
    sub.reset();
    ASSERT_EQ(StgOpenStorage(pathOf(dir, "r.stg").c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
    EXPECT_EQ(getStream(root.get(), "s"), "kept");
}

TEST(OleStorage, CommitWritesWholeFileAndReportsFailure)
{
    TempDir dir;
    dir.mkdir("folder");
    const std::u16string path = pathOf(dir, "folder/c.stg");
    Ref<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kWriteMode, 0, root.out()), S_OK);
    ASSERT_EQ(putStream(root.get(), "a", "first"), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    std::string first = dir.read("folder/c.stg");
    ASSERT_EQ(putStream(root.get(), "b", "second"), S_OK);
    // The second stream exists only in memory until the next Commit; the file on disk still holds
    // the first commit's bytes.
    EXPECT_TRUE(dir.read("folder/c.stg") == first);  // not yet committed
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_FALSE(dir.read("folder/c.stg") == first);
    // STGC_OVERWRITE is accepted like STGC_DEFAULT; 0x100 is not a known commit flag and is
    // refused.
    EXPECT_EQ(root->Commit(STGC_OVERWRITE), S_OK);
    EXPECT_EQ(root->Commit(0x100), STG_E_INVALIDFLAG);
    // A folder that has gone makes the commit fail with a code, not silently.
    std::filesystem::remove_all(dir / "folder");
    ASSERT_EQ(putStream(root.get(), "c", "third"), S_OK);
    // With the folder gone the write cannot happen, and the error is reported. The root keeps its
    // pending changes, so the commit after the folder is made again writes all three streams.
    EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_PATHNOTFOUND);
    dir.mkdir("folder");
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root.reset();
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
    EXPECT_EQ(elementNames(root.get()), (std::vector<std::string>{"a", "b", "c"}));
}

// A Revert of the root drops what no commit wrote: the root shows the file as it was opened or
// last written, its release leaves the file byte for byte (a new store writes nothing), and the
// elements opened before are reverted.
TEST(OleStorage, RevertOfTheRootDropsWhatNoCommitWrote)
{
    // How the root was obtained: a new store with STGM_CREATE, createReplacingStore, or an open of
    // an existing store for writing.
    enum Open
    {
        Created,
        Replacing,
        Opened,
    };
    struct Case
    {
        const char* name;
        Existing setup;
        Open open;
        bool commitFirst;                 // a stream "a" is committed before the changes dropped
        std::vector<std::string> shown;   // what the root shows after the revert
    } cases[] = {
        {"new store", Existing::Missing, Created, false, {}},
        {"new store over a store", Existing::Store, Created, false, {}},
        {"replacing store over a text", Existing::Text, Replacing, false, {}},
        {"opened store", Existing::Store, Opened, false, {"old"}},
        {"new store, committed once", Existing::Missing, Created, true, {"a"}},
        {"opened store, committed once", Existing::Store, Opened, true, {"a", "old"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        setUp(dir, c.setup);
        const std::u16string path = pathOf(dir, "x.stg");
        Ref<IStorage> root;
        switch (c.open)
        {
        case Created:
            ASSERT_EQ(StgCreateDocfile(path.c_str(), kWriteMode | STGM_CREATE, 0, root.out()), S_OK);
            break;
        case Replacing:
            ASSERT_EQ(platform::ole::createReplacingStore(path.c_str(), kWriteMode, root.out()), S_OK);
            break;
        case Opened:
            ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kWriteMode, nullptr, 0, root.out()), S_OK);
            break;
        }
        if (c.commitFirst)
        {
            ASSERT_EQ(putStream(root.get(), "a", "committed"), S_OK);
            ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        }
        // The file's state is captured after any first commit, so "before" is the bytes last
        // written, or nothing for a new store that was never written.
        const bool existed = std::filesystem::exists(dir / "x.stg");
        const std::string before = existed ? dir.read("x.stg") : "";
        Ref<IStream> s;
        ASSERT_EQ(root->CreateStream(u"b", kWriteMode, 0, 0, s.out()), S_OK);
        ASSERT_EQ(writeAll(s.get(), "dropped"), S_OK);
        Ref<IStorage> sub;
        ASSERT_EQ(root->CreateStorage(u"sub", kWriteMode, 0, 0, sub.out()), S_OK);
        if (c.open == Opened)
        {
            // For an opened store, the existing stream "old" is changed too, so the revert must
            // bring back its old contents as well as drop the new elements.
            ASSERT_EQ(putStream(root.get(), "old", "changed"), S_OK);
        }

        EXPECT_EQ(root->Revert(), S_OK);
        EXPECT_EQ(elementNames(root.get()), c.shown);
        if (c.open == Opened)
        {
            EXPECT_EQ(getStream(root.get(), "old"), "old contents");
        }
        ULONG n = 0;
        // The stream and storage created before the revert are reverted and refuse any further
        // calls.
        EXPECT_EQ(s->Write("x", 1, &n), STG_E_REVERTED);
        EXPECT_EQ(sub->Commit(STGC_DEFAULT), STG_E_REVERTED);
        s.reset();
        sub.reset();
        root.reset();
        // A new store never written leaves no file behind, and a file that existed, even one the
        // new store would have replaced, is left byte for byte.
        ASSERT_EQ(std::filesystem::exists(dir / "x.stg"), existed);
        if (existed)
        {
            EXPECT_TRUE(dir.read("x.stg") == before);
        }
    }

    SCOPED_TRACE("changed anew after a revert");
    TempDir dir;
    const std::u16string path = pathOf(dir, "x.stg");
    Ref<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kWriteMode, 0, root.out()), S_OK);
    ASSERT_EQ(putStream(root.get(), "lost", "dropped"), S_OK);
    // After a revert the root is usable again; later changes are kept as usual.
    ASSERT_EQ(root->Revert(), S_OK);
    ASSERT_EQ(putStream(root.get(), "kept", "written"), S_OK);
    Ref<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"sub", kWriteMode, 0, 0, sub.out()), S_OK);
    ASSERT_EQ(putStream(sub.get(), "inner", "inside"), S_OK);
    // an inner storage holds nothing back
    EXPECT_EQ(sub->Revert(), S_OK);
    EXPECT_EQ(getStream(sub.get(), "inner"), "inside");
    sub.reset();
    root.reset();
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kWriteMode, nullptr, 0, root.out()), S_OK);
    // "+sub" comes first because shorter names sort first: "sub" has three characters and "kept"
    // has four.
    EXPECT_EQ(elementNames(root.get()), (std::vector<std::string>{"+sub", "kept"}));
    // a reverted root still holds the file against other opens
    Ref<IStorage> other;
    EXPECT_EQ(root->Revert(), S_OK);
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kReadMode, nullptr, 0, other.out()), STG_E_SHAREVIOLATION);
    root.reset();
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kReadMode, nullptr, 0, other.out()), S_OK);
    // a read-only root has nothing to drop
    EXPECT_EQ(other->Revert(), S_OK);
    EXPECT_EQ(getStream(other.get(), "kept"), "written");
}

// A Revert reads the file back through the descriptor that its open or last commit left open:
// another process that replaces or removes the file changes nothing of what the root shows, and
// the release writes nothing; one that writes into the file fails the Revert, and the root and
// every element are reverted all the same and the release writes nothing.
TEST(OleStorage, RevertReadsBackTheFileAsLastWritten)
{
    namespace fs = std::filesystem;
    struct Change
    {
        const char* name;
        std::function<void(const TempDir&)> apply;
        // The result Revert must give after the change is made.
        HRESULT revert;
    };
    const Change changes[] = {
        {"replaced by a rename",
         [](const TempDir& d) {
             d.write("other", "another process's file\n");
             // The rename replaces the directory entry; the descriptor the root holds still reads
             // the file it opened, so the revert shows the store's own bytes.
             fs::rename(d / "other", d / "x.stg");
         },
         S_OK},
        {"removed", [](const TempDir& d) { fs::remove(d / "x.stg"); }, S_OK},
        {"cut short in place", [](const TempDir& d) { fs::resize_file(d / "x.stg", 1024); }, STG_E_READFAULT},
        {"grown in place",
         [](const TempDir& d) { std::ofstream(d / "x.stg", std::ios::binary | std::ios::app) << "tail"; },
         STG_E_READFAULT},
        // A write within the clock step of the commit could leave the time as it was: the test
        // moves it on, as a later write would.
        {"rewritten in place",
         [](const TempDir& d) {
             // One byte, at offset 600, is overwritten in place, leaving the length unchanged.
             std::fstream(d / "x.stg", std::ios::binary | std::ios::in | std::ios::out).seekp(600).put('Z');
             fs::last_write_time(d / "x.stg", fs::last_write_time(d / "x.stg") + std::chrono::seconds(5));
         },
         STG_E_READFAULT},
    };
    // Each change is tried both on the file as opened and on the file as a commit rewrote it, so
    // both the open's descriptor and the commit's are checked.
    for (bool committed : {false, true})
        for (const Change& c : changes)
        {
            SCOPED_TRACE(std::string(c.name) + (committed ? ", after a commit" : ", as opened"));
            TempDir dir;
            setUp(dir, Existing::Store);
            Ref<IStorage> root;
            ASSERT_EQ(StgOpenStorage(pathOf(dir, "x.stg").c_str(), nullptr, kWriteMode, nullptr, 0, root.out()), S_OK);
            std::vector<std::string> shown{"old"};
            if (committed)
            {
                ASSERT_EQ(putStream(root.get(), "a", "committed"), S_OK);
                ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
                shown = {"a", "old"};
            }
            Ref<IStream> s;
            ASSERT_EQ(root->CreateStream(u"b", kWriteMode, 0, 0, s.out()), S_OK);
            ASSERT_EQ(writeAll(s.get(), "dropped"), S_OK);
            c.apply(dir);
            const bool exists = fs::exists(dir / "x.stg");
            // onDisk is taken after the change, so the final check compares against what the
            // change left, not the store's earlier bytes.
            const std::string onDisk = exists ? dir.read("x.stg") : "";

            EXPECT_EQ(root->Revert(), c.revert);
            ULONG n = 0;
            EXPECT_EQ(s->Write("x", 1, &n), STG_E_REVERTED);
            if (c.revert == S_OK)
            {
                EXPECT_EQ(elementNames(root.get()), shown);
                EXPECT_EQ(getStream(root.get(), "old"), "old contents");
                // With nothing changed since the revert, this Commit writes nothing; for example,
                // after "removed", the file stays absent.
                EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);   // nothing changed: nothing written
            }
            else
            {
                Ref<IStream> t;
                // After a failed revert the root itself is reverted: creates, commits and a second
                // revert all return STG_E_REVERTED.
                EXPECT_EQ(root->CreateStream(u"c", kWriteMode, 0, 0, t.out()), STG_E_REVERTED);
                EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_REVERTED);
                EXPECT_EQ(root->Revert(), STG_E_REVERTED);
            }
            s.reset();
            root.reset();
            ASSERT_EQ(fs::exists(dir / "x.stg"), exists);
            EXPECT_TRUE(dir.read("x.stg") == onDisk);
        }
}

// The state a Revert checks the file against is that of the bytes the commit wrote: a write into
// the file before the commit took it (here while the save is held before its rename) fails the
// Revert rather than showing another's bytes as the store's.
TEST(OleStorage, RevertFailsForAWriteIntoTheFileItsCommitWrote)
{
    namespace fs = std::filesystem;
    TempDir dir;
    setUp(dir, Existing::Store);
    Ref<IStorage> root;
    ASSERT_EQ(StgOpenStorage(pathOf(dir, "x.stg").c_str(), nullptr, kWriteMode, nullptr, 0, root.out()), S_OK);
    ASSERT_EQ(putStream(root.get(), "a", "committed"), S_OK);
    ::setenv("KELVANE_SAVE_HOLD", "x.stg", 1);
    // committed starts as E_FAIL, so a commit thread that never got to set it shows as a failure.
    HRESULT committed = E_FAIL;
    // The commit runs on another thread because it blocks while its save is held before the
    // rename.
    std::thread commit([&] { committed = root->Commit(STGC_DEFAULT); });
    // Far more than a save of a few bytes takes on a busy machine.
    for (int i = 0; i < 6000 && !fs::exists(dir / "x.stg.held"); ++i) ::usleep(10000);
    fs::path temp;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind(".x.stg.tmp", 0) == 0) temp = entry.path();
    const std::string bytes = temp.empty() ? "" : dir.read(temp.filename().string());
    const size_t at = bytes.find("committed");
    if (at != std::string::npos)
    {
        // "ANOTHER'S" has nine characters, as "committed" does, so the overwrite changes bytes in
        // place without changing the file's length.
        std::fstream(temp, std::ios::binary | std::ios::in | std::ios::out).seekp(static_cast<std::streamoff>(at)).write("ANOTHER'S", 9);
        // a write within the clock step of the commit could leave the time as it was
        fs::last_write_time(temp, fs::last_write_time(temp) + std::chrono::seconds(5));
    }
    // Removing the marker lets the held commit go on to its rename.
    fs::remove(dir / "x.stg.held");
    // The thread is joined before committed is read, so its result is complete.
    commit.join();
    ::unsetenv("KELVANE_SAVE_HOLD");
    // The assert comes after the cleanup, so the thread is joined even when no committed bytes
    // were found.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(committed, S_OK);

    ASSERT_EQ(putStream(root.get(), "b", "dropped"), S_OK);
    // The file now differs from the bytes the commit itself wrote, so the revert fails rather than
    // showing the altered bytes.
    EXPECT_EQ(root->Revert(), STG_E_READFAULT);
    // After the failed revert, stream "a" can no longer be opened; the error text shows
    // STG_E_REVERTED.
    EXPECT_EQ(getStream(root.get(), "a"), "error " + std::to_string(static_cast<uint32_t>(STG_E_REVERTED)));
}

namespace
{
// A target of CopyTo whose first write reverts the root of the source's file.
class RevertingTarget final : public IStream
{
public:
    // The root is borrowed, not reference-counted. AddRef and Release just return 1 because the
    // target lives on the test's stack.
    explicit RevertingTarget(IStorage* root) : root_(root) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void*, ULONG cb, ULONG* written) override
    {
        // std::exchange clears root_ before calling Revert, so only the first write reverts the
        // root.
        if (root_) std::exchange(root_, nullptr)->Revert();
        received += cb;
        if (written) *written = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    // Counts every byte handed to Write, including the chunk whose write triggered the revert.
    uint64_t received = 0;

private:
    IStorage* root_;
};
} // namespace

// A Revert frees what the elements opened before held: a copy whose target reverts the root
// stops there instead of reading freed bytes.
TEST(OleStorage, CopyToStopsWhenItsTargetRevertsTheRoot)
{
    TempDir dir;
    Ref<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(pathOf(dir, "x.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
    Ref<IStream> s;
    ASSERT_EQ(root->CreateStream(u"big", kWriteMode, 0, 0, s.out()), S_OK);
    // 3 << 20 is 3145728 bytes, written in full before the pointer is moved back to 0 for the
    // copy.
    ASSERT_EQ(writeAll(s.get(), pattern(3 << 20, 5)), S_OK);
    LARGE_INTEGER start{};
    ASSERT_EQ(s->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    RevertingTarget target(root.get());
    ULARGE_INTEGER want, read, written;
    want.QuadPart = 3 << 20;
    EXPECT_EQ(s->CopyTo(&target, want, &read, &written), STG_E_REVERTED);
    // The copy stops after its first 1 MiB (1048576-byte) write, the one that reverted the root.
    // Both counts and the target's own count agree on 1 MiB.
    EXPECT_EQ(read.QuadPart, 1u << 20);
    EXPECT_EQ(written.QuadPart, 1u << 20);
    EXPECT_EQ(target.received, 1u << 20);
    // "big" was never committed, so after the revert the root lists nothing.
    EXPECT_EQ(elementNames(root.get()), std::vector<std::string>{});
}

TEST(OleStorage, WriteAccessNeedsWritableFile)
{
    // The super-user can write a file regardless of its permission bits, so the refusal below
    // could not be checked.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
    TempDir dir;
    setUp(dir, Existing::Store);
    // With only the owner's read bit left, an open for writing is refused as STG_E_ACCESSDENIED,
    // while an open for reading still succeeds.
    std::filesystem::permissions(dir / "x.stg", std::filesystem::perms::owner_read);
    Ref<IStorage> root;
    EXPECT_EQ(StgOpenStorage(pathOf(dir, "x.stg").c_str(), nullptr, kWriteMode, nullptr, 0, root.out()),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(StgOpenStorage(pathOf(dir, "x.stg").c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
}

TEST(OleStorage, ClassStateBitsAndTimesAreKept)
{
    TempDir dir;
    const GUID clsid = {0x41D1CFF0, 0x1696, 0x4FD0, {0x9A, 0x4B, 0xDA, 0x0C, 0x5C, 0x8E, 0x87, 0x71}};
    const FILETIME when{0x12345678, 0x01D00000};
    {
        Ref<IStorage> root, sub;
        ASSERT_EQ(StgCreateDocfile(pathOf(dir, "k.stg").c_str(), kWriteMode, 0, root.out()), S_OK);
        ASSERT_EQ(root->SetClass(clsid), S_OK);
        ASSERT_EQ(root->CreateStorage(u"sub", kWriteMode, 0, 0, sub.out()), S_OK);
        // Only bits inside the mask change: 0xF0F0 & 0x0FF0 = 0x00F0, which is what Stat reports
        // later.
        ASSERT_EQ(sub->SetStateBits(0xF0F0, 0x0FF0), S_OK);
        // Times are set through the parent by element name. Creation and modification times are
        // given; access is null and left as it was.
        ASSERT_EQ(root->SetElementTimes(u"sub", &when, nullptr, &when), S_OK);
    }
    Ref<IStorage> root, sub;
    ASSERT_EQ(StgOpenStorage(pathOf(dir, "k.stg").c_str(), nullptr, kReadMode, nullptr, 0, root.out()), S_OK);
    STATSTG st;
    // STATFLAG_NONAME skips the name, so pwcsName is null and nothing needs to be freed.
    ASSERT_EQ(root->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(st.clsid == clsid);
    EXPECT_EQ(st.pwcsName, nullptr);
    ASSERT_EQ(root->OpenStorage(u"sub", nullptr, kReadMode, nullptr, 0, sub.out()), S_OK);
    ASSERT_EQ(sub->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(std::u16string(st.pwcsName), u"sub");
    CoTaskMemFree(st.pwcsName);
    EXPECT_EQ(st.grfStateBits, 0x00F0u);
    // The times set before the root was released come back unchanged after the reopen.
    EXPECT_EQ(st.mtime.dwLowDateTime, when.dwLowDateTime);
    EXPECT_EQ(st.ctime.dwHighDateTime, when.dwHighDateTime);
}
