// Path resolver, atomic writes and the Win32 file services.
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

    // What is not a file is refused with the reason, not waited on or read without end.
    ASSERT_EQ(::mkfifo("data/pipe", 0600), 0);
    std::filesystem::create_symlink("/dev/zero", "data/zero");
    for (const auto& [name, code] : {std::pair{"data/pipe", ESPIPE}, std::pair{"data/zero", ENODEV},
                                     std::pair{"data", EISDIR}, std::pair{"data/missing", ENOENT}})
    {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_FALSE(platform::readWholeFile(name, text));
        EXPECT_EQ(errno, code);
    }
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

// A saved name that is a symbolic link is saved into the file it links to, made or not yet: the
// link stays, and the file that every other name of it shows gets the new bytes and keeps its mode.
TEST(AtomicFile, SavingThroughASymbolicLinkWritesTheLinkedFile)
{
    struct Case
    {
        const char* name;
        const char* target;   // what work/Config.cfg holds
        const char* middle;   // what work/middle.cfg holds, when it is a link
        const char* file;     // the linked file, from the temporary folder
        bool made;            // the linked file is there before the save
        size_t inWork, inShared;   // names in each folder: no temporary is left behind
    } cases[] = {
        {"link beside its file", "real.cfg", nullptr, "work/real.cfg", true, 2, 0},
        {"relative link to another folder", "../shared/real.cfg", nullptr, "shared/real.cfg", true, 1, 1},
        {"link to a link", "middle.cfg", "../shared/real.cfg", "shared/real.cfg", true, 2, 1},
        {"link to a file not made yet", "real.cfg", nullptr, "work/real.cfg", false, 2, 0},
        {"relative link to a new file in another folder", "../shared/real.cfg", nullptr, "shared/real.cfg", false, 1, 1},
        {"link to a link to a new file", "middle.cfg", "../shared/real.cfg", "shared/real.cfg", false, 2, 1},
        {"absolute link to a new file", "@shared/real.cfg", nullptr, "shared/real.cfg", false, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "work").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0755), 0);
        if (c.made)
        {
            dir.write(c.file, "old");
            ASSERT_EQ(::chmod((dir / c.file).c_str(), 0600), 0);
        }
        if (c.middle)
        {
            ASSERT_EQ(::symlink(c.middle, (dir / "work/middle.cfg").c_str()), 0);
        }
        const std::string target = c.target[0] == '@' ? dir / (c.target + 1) : c.target;
        ASSERT_EQ(::symlink(target.c_str(), (dir / "work/Config.cfg").c_str()), 0);
        ScopedCwd cwd(dir.path());

        ASSERT_TRUE(platform::writeFileAtomic("work\\config.CFG", "new", 3));
        struct stat st;
        ASSERT_EQ(::lstat((dir / "work/Config.cfg").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(dir.read(c.file), "new");
        if (c.made)
        {
            EXPECT_EQ(modeOf(dir / c.file), 0600u);
        }
        {
            platform::AtomicFileWriter w("work/Config.cfg");
            ASSERT_TRUE(w.isOpen());
            ASSERT_TRUE(w.write("again", 5));
            ASSERT_TRUE(w.commit());
        }
        EXPECT_EQ(dir.read(c.file), "again");
        ASSERT_EQ(::lstat((dir / "work/Config.cfg").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(platform::listDirectory("work").size(), c.inWork);
        EXPECT_EQ(platform::listDirectory("shared").size(), c.inShared);
    }
}

// A link that cannot be saved through fails with the reason and leaves the link as it was.
TEST(AtomicFile, LinkThatLeadsNowhereFailsAndStays)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;   // name, what it holds
        int error;
    } cases[] = {
        {"link into a missing folder", {{"out.bin", "missing/out.bin"}}, ENOENT},
        {"link to itself", {{"out.bin", "out.bin"}}, ELOOP},
        {"two links to each other", {{"out.bin", "b.bin"}, {"b.bin", "out.bin"}}, ELOOP},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        for (const auto& [name, target] : c.links) ASSERT_EQ(::symlink(target, name), 0);
        errno = 0;
        EXPECT_FALSE(platform::writeFileAtomic("out.bin", "x", 1));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(platform::listDirectory(".").size(), c.links.size());
        char held[64] = {};
        EXPECT_EQ(::readlink("out.bin", held, sizeof held - 1), static_cast<ssize_t>(std::strlen(c.links[0].second)));
    }
}

// A chain of links is followed as far as the system follows one (40 links); one more is a loop.
TEST(AtomicFile, ChainOfLinksAsLongAsTheSystemFollows)
{
    struct Case
    {
        int links;
        bool saved;
    } cases[] = {{2, true}, {40, true}, {41, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.links);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        std::string name = "end.bin";
        for (int i = 0; i < c.links; ++i)
        {
            const std::string link = "link" + std::to_string(i);
            ASSERT_EQ(::symlink(name.c_str(), link.c_str()), 0);
            name = link;
        }
        errno = 0;
        EXPECT_EQ(platform::writeFileAtomic(name, "x", 1), c.saved) << std::strerror(errno);
        EXPECT_EQ(platform::listDirectory(".").size(), static_cast<size_t>(c.links) + (c.saved ? 1 : 0));
        if (c.saved)
        {
            EXPECT_EQ(dir.read("end.bin"), "x");
        }
        else
        {
            EXPECT_EQ(errno, ELOOP);
        }
    }
}

// A name that can only be a folder is refused as one before anything is written.
TEST(AtomicFile, NameOfAFolderIsRefusedAsAFolder)
{
    struct Case
    {
        const char* name;
        const char* link;   // what "link" holds, when it is made
    } cases[] = {
        {"sub/", nullptr},
        {"sub\\", nullptr},
        {".", nullptr},
        {"sub/..", nullptr},
        {"link", "sub/"},
        {"link", "sub"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (c.link ? std::string(" -> ") + c.link : ""));
        TempDir dir;
        ScopedCwd cwd(dir.path());
        ASSERT_EQ(::mkdir("sub", 0755), 0);
        if (c.link)
        {
            ASSERT_EQ(::symlink(c.link, "link"), 0);
        }
        errno = 0;
        EXPECT_FALSE(platform::writeFileAtomic(c.name, "x", 1));
        EXPECT_EQ(errno, EISDIR) << std::strerror(errno);
        EXPECT_EQ(platform::listDirectory(".").size(), c.link ? 2u : 1u);
        EXPECT_TRUE(platform::listDirectory("sub").empty());
    }
}

// The temporary name fits the folder's name limit whatever the target's length, so every legal
// name can be saved; a name past the limit fails with the system's reason before any write.
TEST(AtomicFile, EveryLegalNameLengthIsSaved)
{
    const std::string cyrillic = "\xD1\x81";   // two bytes a letter: the temporary name is cut at a letter
    struct Case
    {
        const char* name;
        std::string file;
        bool saved;
    } cases[] = {
        {"short", "a.bsf", true},
        {"244 bytes", std::string(240, 'a') + ".bsf", true},
        {"245 bytes", std::string(241, 'a') + ".bsf", true},
        {"250 bytes", std::string(246, 'a') + ".bsf", true},
        {"255 bytes", std::string(251, 'a') + ".bsf", true},
        {"254 bytes, two-byte letters", [&] { std::string s = "b"; while (s.size() < 249) s += cyrillic; return s + "a.bsf"; }(), true},
        {"256 bytes", std::string(252, 'a') + ".bsf", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        if (c.saved)
        {
            ASSERT_TRUE(platform::writeFileAtomic(c.file, "first", 5)) << std::strerror(errno);
            ASSERT_TRUE(platform::writeFileAtomic(c.file, "second", 6)) << std::strerror(errno);
            EXPECT_EQ(dir.read(c.file), "second");
            EXPECT_EQ(platform::listDirectory("."), std::vector<std::string>{c.file});
            continue;
        }
        errno = 0;
        EXPECT_FALSE(platform::writeFileAtomic(c.file, "first", 5));
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(win32ErrorFromErrno(errno), ERROR_FILENAME_EXCED_RANGE);
        platform::AtomicFileWriter w(c.file);
        EXPECT_FALSE(w.isOpen());
        EXPECT_TRUE(platform::listDirectory(".").empty());
    }
}

namespace
{
// Runs `save` in a child process that is held in the middle of saving "out.bin", ends it with
// `sig`, and returns how it ended.
// A program started in the background by a shell without job control ignores SIGINT and SIGHUP,
// and saves leave an ignored signal ignored: the signal tests need the default actions from the
// start, before this process saves anything.
[[maybe_unused]] const bool signalsAtDefault = [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
    return true;
}();

int interruptedSave(const TempDir& dir, int sig, const std::function<void()>& save)
{
    pid_t child = ::fork();
    if (child == 0)
    {
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setenv("KELVANE_SAVE_HOLD", "out.bin", 1);
        save();
        ::_exit(0);
    }
    if (child < 0) return -1;
    // Far more than a save of a few bytes takes on a busy machine.
    for (int i = 0; i < 6000 && !platform::pathExists(dir / "out.bin.held"); ++i) ::usleep(10000);
    EXPECT_TRUE(platform::pathExists(dir / "out.bin.held"));
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}
} // namespace

// A signal that ends the process in the middle of a save removes its temporary file and leaves the
// earlier file; the signal still ends the process as it would have.
TEST(AtomicFile, InterruptedSaveLeavesNoTemporary)
{
    const std::string big(3 << 20, 'n');
    struct Case
    {
        const char* name;
        int sig;
        bool writer;   // the writer object, else the one-call save
    } cases[] = {
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, true},
        {"SIGHUP", SIGHUP, false},
        {"SIGQUIT", SIGQUIT, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("out.bin", "earlier");
        dir.write("other.bin", "other");
        ScopedCwd cwd(dir.path());
        int status = interruptedSave(dir, c.sig, [&] {
            // Another save that is still going on when the signal comes.
            platform::AtomicFileWriter other("other.bin");
            other.write("x", 1);
            if (c.writer)
            {
                platform::AtomicFileWriter w("out.bin");
                w.write(big.data(), big.size());
                w.commit();
            }
            else
            {
                platform::writeFileAtomic("out.bin", big.data(), big.size());
            }
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_EQ(dir.read("out.bin"), "earlier");
        EXPECT_EQ(dir.read("other.bin"), "other");
        EXPECT_EQ(platform::listDirectory("."), (std::vector<std::string>{"other.bin", "out.bin", "out.bin.held"}));
    }
}

// A child made by fork() holds a copy of its parent's list of temporary files: a signal that ends
// the child removes none of them, and the parent's save goes on.
TEST(AtomicFile, ChildEndedBySignalLeavesItsParentsSave)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    platform::AtomicFileWriter w("out.bin");
    ASSERT_TRUE(w.write("new", 3));
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(sig);
        pid_t child = ::fork();
        if (child == 0)
        {
            ::raise(sig);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
    EXPECT_TRUE(w.commit()) << std::strerror(errno);
    EXPECT_EQ(dir.read("out.bin"), "new");
    EXPECT_EQ(platform::listDirectory("."), std::vector<std::string>{"out.bin"});
}

// fork() while another thread saves: the child can save at once.
TEST(AtomicFile, ChildMadeWhileAnotherThreadSavesCanSave)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        while (!stop) platform::writeFileAtomic("busy.bin", "x", 1);
    });
    for (int i = 0; i < 60; ++i)
    {
        pid_t child = ::fork();
        if (child == 0)
        {
            ::alarm(30);   // a child that cannot save ends here, far later than a save takes
            ::_exit(platform::writeFileAtomic("child.bin", "c", 1) ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i << ": " << status;
    }
    stop = true;
    saver.join();
}

namespace
{
volatile sig_atomic_t handledSignals = 0;

void countSignal(int)
{
    handledSignals = handledSignals + 1;
}

void countSignalWithInfo(int sig, siginfo_t* info, void*)
{
    if (info && info->si_signo == sig) handledSignals = handledSignals + 1;
}
} // namespace

// A signal that the program handles itself (or ignores) does not end it: its saves go on and
// complete. Each case runs in a new process, whose first save finds the handler in place.
TEST(AtomicFile, SignalThatTheProgramHandlesLeavesItsSavesGoing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* name;
        int sig;
        void (*handler)(int);
        void (*withInfo)(int, siginfo_t*, void*);
        int handled;
    } cases[] = {
        {"SIGHUP handled", SIGHUP, countSignal, nullptr, 1},
        {"SIGINT handled with its details", SIGINT, nullptr, countSignalWithInfo, 1},
        {"SIGTERM ignored", SIGTERM, SIG_IGN, nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                struct sigaction action = {};
                if (c.withInfo)
                {
                    action.sa_sigaction = c.withInfo;
                    action.sa_flags = SA_SIGINFO;
                }
                else
                {
                    action.sa_handler = c.handler;
                }
                ::sigemptyset(&action.sa_mask);
                ::sigaction(c.sig, &action, nullptr);
                TempDir dir;
                dir.write("out.bin", "old");
                platform::AtomicFileWriter w(dir / "out.bin");
                w.write("new", 3);
                ::raise(c.sig);
                const bool saved = w.commit() && dir.read("out.bin") == "new" &&
                                   platform::listDirectory(dir.path()).size() == 1 && handledSignals == c.handled;
                std::fflush(nullptr);
                std::_Exit(saved ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Saves from many threads at once, of one file and of files of their own, each complete.
TEST(AtomicFile, SavesFromManyThreadsAtOnce)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const std::string own = "own" + std::to_string(t) + ".bin";
            const std::string text(1000, static_cast<char>('a' + t));
            for (int i = 0; i < 25; ++i)
            {
                EXPECT_TRUE(platform::writeFileAtomic("shared.bin", text.data(), text.size()));
                EXPECT_TRUE(platform::writeFileAtomic(own, text.data(), text.size()));
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(platform::listDirectory(".").size(), 5u);
    const std::string shared = dir.read("shared.bin");
    ASSERT_EQ(shared.size(), 1000u);
    EXPECT_EQ(shared, std::string(1000, shared[0]));
}

TEST(AtomicFile, FailsInMissingFolderAndLeavesNothing)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    EXPECT_FALSE(platform::writeFileAtomic("nofolder/out.bin", "x", 1));
    EXPECT_TRUE(platform::listDirectory(".").empty());
}

// A file past the file-size limit (ulimit -f) fails with the system's reason, as on a full disk,
// however it is written, and leaves the earlier file and no temporary file.
TEST(AtomicFile, FilePastTheSizeLimitFailsWithItsReason)
{
    const std::string big(4000, 'n');
    const std::function<bool()> saves[] = {
        [&] { return platform::writeFileAtomic("out.bin", big.data(), big.size()); },
        [&] {
            platform::AtomicFileWriter w("out.bin");
            return w.write(big.data(), big.size()) && w.commit();
        },
        [&] {
            platform::AtomicFileWriter w("out.bin");
            std::fputs(big.c_str(), w.file());   // what went wrong shows at the commit
            return w.commit();
        },
    };
    for (size_t i = 0; i < std::size(saves); ++i)
    {
        SCOPED_TRACE(i);
        TempDir dir;
        dir.write("out.bin", "earlier");
        ScopedCwd cwd(dir.path());
        pid_t child = ::fork();
        if (child == 0)
        {
            const rlimit limit = {1000, 1000};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
            errno = 0;
            const bool saved = saves[i]();
            ::_exit(saved ? 1 : errno == EFBIG ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(dir.read("out.bin"), "earlier");
        EXPECT_EQ(platform::listDirectory("."), std::vector<std::string>{"out.bin"});
    }
}

TEST(AtomicFile, NeverReplacesASpecialFile)
{
    // A renamed temporary would take the place of a device or pipe (as root, /dev/null itself).
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    errno = 0;
    EXPECT_FALSE(platform::writeFileAtomic("PIPE", "x", 1));
    EXPECT_EQ(errno, ESPIPE);
    struct stat st = {};
    ASSERT_EQ(::lstat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(platform::listDirectory("."), std::vector<std::string>{"pipe"});
    platform::AtomicFileWriter w("pipe");
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(w.commit());

    // A pipe reached through a link of the system's own (standard output in a pipeline).
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    errno = 0;
    EXPECT_FALSE(platform::writeFileAtomic("/proc/self/fd/" + std::to_string(ends[1]), "x", 1));
    EXPECT_EQ(errno, ESPIPE);
    ::close(ends[0]);
    ::close(ends[1]);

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
