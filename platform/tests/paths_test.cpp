// Path resolver, atomic writes and the Win32 file services.
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using testing_support::ScopedCwd;
using testing_support::TempDir;

TEST(PathResolver, MatchesComponentsWithoutCase)
{
    TempDir dir;
    dir.write("Vudur/Terrain/Scenes/Demo.bsf", "x");
    dir.mkdir("Config");
    ScopedCwd cwd(dir.path());
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"Vudur\\Terrain\\Scenes\\Demo.bsf", "Vudur/Terrain/Scenes/Demo.bsf"},
        {"VUDUR\\TERRAIN\\SCENES\\demo.BSF", "Vudur/Terrain/Scenes/Demo.bsf"},
        {"vudur/terrain/new.scn", "Vudur/Terrain/new.scn"},       // missing file keeps its casing
        {"VUDUR\\Missing\\Sub\\x.txt", "Vudur/Missing/Sub/x.txt"},  // stops matching at the first miss
        {"config\\", "Config/"},
        {"./vudur", "./Vudur"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::resolvePath(c.in), c.out);
    }
    EXPECT_EQ(platform::resolvePath(dir / "VUDUR/terrain"), dir / "Vudur/Terrain");
    EXPECT_TRUE(platform::isRegularFile("vudur\\terrain\\scenes\\DEMO.bsf"));
    EXPECT_TRUE(platform::isDirectory("CONFIG"));
    EXPECT_FALSE(platform::pathExists("Vudur\\nothing"));
}

TEST(PathResolver, PrefersExactNameAndIsDeterministicAmongCaseTwins)
{
    TempDir dir;
    dir.write("data/File.txt", "upper");
    dir.write("data/file.txt", "lower");
    ScopedCwd cwd(dir.path());
    EXPECT_EQ(platform::resolvePath("data/file.txt"), "data/file.txt");
    EXPECT_EQ(platform::resolvePath("data/FILE.TXT"), "data/File.txt");  // bytewise smallest
    std::string text;
    ASSERT_TRUE(platform::readWholeFile("DATA\\file.txt", text));
    EXPECT_EQ(text, "lower");
}

TEST(PathResolver, NamesInCodePage1251FindTheirUtf8Files)
{
    // "сеть" and "данные" in code page 1251 and in UTF-8.
    const std::string net1251 = "\xF1\xE5\xF2\xFC", netUtf8 = "\xD1\x81\xD0\xB5\xD1\x82\xD1\x8C";
    const std::string data1251 = "\xE4\xE0\xED\xED\xFB\xE5", dataUtf8 = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";
    TempDir dir;
    dir.write(dataUtf8 + "/" + netUtf8 + ".rnf", "utf8 name");
    dir.write("Raw/" + net1251 + ".rnf", "raw bytes");  // a name in the very bytes is taken as it is
    ScopedCwd cwd(dir.path());
    struct Case
    {
        std::string in;
        std::string out;
    } cases[] = {
        {data1251 + "\\" + net1251 + ".rnf", dataUtf8 + "/" + netUtf8 + ".rnf"},
        {dataUtf8 + "\\" + net1251 + ".RNF", dataUtf8 + "/" + netUtf8 + ".rnf"},  // parts read one by one
        {dataUtf8 + "/" + netUtf8 + ".rnf", dataUtf8 + "/" + netUtf8 + ".rnf"},
        {"raw\\" + net1251 + ".rnf", "Raw/" + net1251 + ".rnf"},
        {"RAW\\" + net1251 + ".RNF", "Raw/" + net1251 + ".rnf"},
        {data1251 + "\\new" + net1251 + "\\x", dataUtf8 + "/new" + netUtf8 + "/x"},  // missing: made as UTF-8
        {dir / (data1251 + "/" + net1251 + ".rnf"), dir / (dataUtf8 + "/" + netUtf8 + ".rnf")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::resolvePath(c.in), c.out);
    }
    std::string text;
    ASSERT_TRUE(platform::readWholeFile(data1251 + "\\" + net1251 + ".rnf", text));
    EXPECT_EQ(text, "utf8 name");
    EXPECT_TRUE(platform::isRegularFile(data1251 + "/" + net1251 + ".rnf"));
    EXPECT_EQ(platform::listDirectory(data1251), std::vector<std::string>{netUtf8 + ".rnf"});
    WIN32_FIND_DATAA found;
    // A '?' stands for one letter, of a UTF-8 name as of one in code page 1251.
    const std::vector<std::string> masks = {net1251.substr(0, 2) + "*", net1251.substr(0, 3) + "?.rnf", "????.RNF",
                                            "*?" + net1251.substr(3) + ".rnf"};
    for (const std::string& mask : masks)
    {
        SCOPED_TRACE(mask);
        HANDLE find = FindFirstFileA((data1251 + "\\" + mask).c_str(), &found);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        EXPECT_EQ(std::string(found.cFileName), netUtf8 + ".rnf");
        FindClose(find);
    }
    for (const char* mask : {"???.rnf", "?????.rnf", "????"})
        EXPECT_EQ(FindFirstFileA((data1251 + "\\" + mask).c_str(), &found), INVALID_HANDLE_VALUE) << mask;
    HANDLE find = FindFirstFileA("raw\\????.rnf", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::string(found.cFileName), net1251 + ".rnf");
    FindClose(find);
    // Written files take the UTF-8 name too.
    ASSERT_TRUE(platform::writeFileAtomic(data1251 + "\\" + data1251 + ".bsf", "saved", 5));
    EXPECT_EQ(dir.read(dataUtf8 + "/" + dataUtf8 + ".bsf"), "saved");
    HANDLE h = CreateFileA((net1251 + ".bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(dir / (netUtf8 + ".bin")));
}

TEST(AtomicFile, ReplacesOnlyWhenCommitted)
{
    TempDir dir;
    dir.write("out.bin", "old");
    ScopedCwd cwd(dir.path());
    {
        platform::AtomicFileWriter w("OUT.bin");
        ASSERT_TRUE(w.isOpen());
        ASSERT_TRUE(w.write("new!", 4));
        EXPECT_EQ(dir.read("out.bin"), "old");  // not replaced before commit
        // destroyed without commit
    }
    EXPECT_EQ(dir.read("out.bin"), "old");
    EXPECT_EQ(platform::listDirectory(".").size(), 1u);  // no temporary left behind

    ASSERT_TRUE(platform::writeFileAtomic("out.bin", "fresh", 5));
    EXPECT_EQ(dir.read("out.bin"), "fresh");
    EXPECT_EQ(platform::listDirectory("."), std::vector<std::string>{"out.bin"});
}

namespace
{
// Every umask call of this program lands here, so a test can tell that saving never sets it.
std::atomic<int> umaskCalls{0};

mode_t setUmaskQuietly(mode_t mask)
{
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
} // namespace

extern "C" mode_t umask(mode_t mask) noexcept
{
    ++umaskCalls;
    return setUmaskQuietly(mask);
}

TEST(AtomicFile, KeepsTheReplacedModeAndNeverSetsTheUmask)
{
    struct Case
    {
        const char* name;
        bool exists;
        mode_t oldMode;
        mode_t mask;
        mode_t expected;
    } cases[] = {
        {"private file", true, 0600, 022, 0600},
        {"group-readable file", true, 0640, 022, 0640},
        {"executable file", true, 0755, 077, 0755},
        {"read-only file", true, 0444, 022, 0444},
        {"new file, umask 022", false, 0, 022, 0644},
        {"new file, umask 077", false, 0, 077, 0600},
        {"new file, umask 002", false, 0, 002, 0664},
    };
    mode_t previous = setUmaskQuietly(022);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        if (c.exists)
        {
            dir.write("Config.cfg", "old");
            ASSERT_EQ(::chmod((dir / "Config.cfg").c_str(), c.oldMode), 0);
        }
        setUmaskQuietly(c.mask);
        umaskCalls = 0;
        // Found without regard to case; a new file takes the name as written.
        const std::string saved = c.exists ? "Config.cfg" : "config.CFG";
        ASSERT_TRUE(platform::writeFileAtomic("config.CFG", "new", 3));
        EXPECT_EQ(dir.read(saved), "new");
        EXPECT_EQ(modeOf(dir / saved), c.expected);
        {
            platform::AtomicFileWriter w("CONFIG.cfg");
            ASSERT_TRUE(w.isOpen());
            ASSERT_TRUE(w.write("again", 5));
            ASSERT_TRUE(w.commit());
        }
        EXPECT_EQ(dir.read(saved), "again");
        EXPECT_EQ(modeOf(dir / saved), c.expected);
        EXPECT_EQ(umaskCalls, 0);
        EXPECT_EQ(setUmaskQuietly(c.mask), c.mask);
        EXPECT_EQ(platform::listDirectory(".").size(), 1u);   // no temporary left behind
    }
    setUmaskQuietly(previous);
}

// A saved name that is a symbolic link is saved into the file it links to: the link stays, and
// the file that every other name of it shows gets the new bytes and keeps its mode.
TEST(AtomicFile, SavingThroughASymbolicLinkWritesTheLinkedFile)
{
    struct Case
    {
        const char* name;
        const char* link;     // in the folder "work"
        const char* target;   // what the link holds
        const char* file;     // the linked file, from the temporary folder
        size_t inWork, inShared;   // names in each folder: no temporary is left behind
    } cases[] = {
        {"link beside its file", "work/Config.cfg", "real.cfg", "work/real.cfg", 2, 0},
        {"relative link to another folder", "work/Config.cfg", "../shared/real.cfg", "shared/real.cfg", 1, 1},
        {"link to a link", "work/Config.cfg", "middle.cfg", "shared/real.cfg", 2, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "work").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0755), 0);
        dir.write(c.file, "old");
        ASSERT_EQ(::chmod((dir / c.file).c_str(), 0600), 0);
        if (std::string(c.target) == "middle.cfg")
        {
            ASSERT_EQ(::symlink("../shared/real.cfg", (dir / "work/middle.cfg").c_str()), 0);
        }
        ASSERT_EQ(::symlink(c.target, (dir / c.link).c_str()), 0);
        ScopedCwd cwd(dir.path());

        ASSERT_TRUE(platform::writeFileAtomic("work\\config.CFG", "new", 3));
        struct stat st;
        ASSERT_EQ(::lstat((dir / c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(dir.read(c.file), "new");
        EXPECT_EQ(modeOf(dir / c.file), 0600u);
        {
            platform::AtomicFileWriter w("work/Config.cfg");
            ASSERT_TRUE(w.isOpen());
            ASSERT_TRUE(w.write("again", 5));
            ASSERT_TRUE(w.commit());
        }
        EXPECT_EQ(dir.read(c.file), "again");
        ASSERT_EQ(::lstat((dir / c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(platform::listDirectory("work").size(), c.inWork);
        EXPECT_EQ(platform::listDirectory("shared").size(), c.inShared);
    }
}

TEST(AtomicFile, FailsInMissingFolderAndLeavesNothing)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    EXPECT_FALSE(platform::writeFileAtomic("nofolder/out.bin", "x", 1));
    EXPECT_TRUE(platform::listDirectory(".").empty());
}

TEST(AtomicFile, NeverReplacesASpecialFile)
{
    // A renamed temporary would take the place of a device or pipe (as root, /dev/null itself).
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    errno = 0;
    EXPECT_FALSE(platform::writeFileAtomic("PIPE", "x", 1));
    EXPECT_EQ(errno, ENOTSUP);
    struct stat st = {};
    ASSERT_EQ(::lstat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(platform::listDirectory("."), std::vector<std::string>{"pipe"});
    platform::AtomicFileWriter w("pipe");
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(w.commit());

    // A link to a regular file is still written through the rename.
    dir.write("file.bin", "old");
    ASSERT_EQ(::symlink("file.bin", "link.bin"), 0);
    EXPECT_TRUE(platform::writeFileAtomic("link.bin", "new", 3));
    EXPECT_EQ(dir.read("link.bin"), "new");
}

TEST(Win32Files, CreateReadWriteAndTimes)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    HANDLE h = CreateFileA("Data.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abcdef", 6, &n, nullptr));
    EXPECT_EQ(n, 6u);
    ASSERT_TRUE(CloseHandle(h));

    h = CreateFileA("DATA.BIN", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), 6u);
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 6u);
    EXPECT_STREQ(buf, "abcdef");
    FILETIME ft{};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &ft));
    EXPECT_GT(ft.dwHighDateTime, 0x01d00000u);  // after the year 2014 in 100 ns since 1601
    CloseHandle(h);

    // Access 0 opens for times only.
    h = CreateFileA("data.bin", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    EXPECT_EQ(CreateFileA("missing.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetFileAttributesA("nothing"), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32Files, FindListsMatchesInNameOrder)
{
    TempDir dir;
    dir.write("Vudur/b.sht", "1");
    dir.write("Vudur/A.SHT", "2");
    dir.write("Vudur/shadows.sht", "3");
    dir.write("Vudur/other.txt", "4");
    ScopedCwd cwd(dir.path());
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA("vudur\\*.sht", &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<std::string> names{fd.cFileName};
    while (FindNextFileA(f, &fd)) names.push_back(fd.cFileName);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(f);
    EXPECT_EQ(names, (std::vector<std::string>{"A.SHT", "b.sht", "shadows.sht"}));
    EXPECT_EQ(FindFirstFileA("Vudur\\*.none", &fd), INVALID_HANDLE_VALUE);
}

TEST(Process, ExecutableAndCurrentDirectory)
{
    char buf[4096];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(buf, n), platform::executablePath());
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, 4), 4u);  // cut to fit
    EXPECT_EQ(std::strlen(buf), 3u);

    TempDir dir;
    dir.mkdir("Sub");
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(SetCurrentDirectoryA("SUB"));
    n = GetCurrentDirectoryA(sizeof buf, buf);
    EXPECT_EQ(std::string(buf, n), std::filesystem::canonical(dir / "Sub").string());
    EXPECT_FALSE(SetCurrentDirectoryA("missing"));
}
