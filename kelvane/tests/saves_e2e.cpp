// How the tool's outputs reach the disk, run as a process on the demo tree: outputs named through
// symbolic links, and runs ended by a signal in the middle of saving their result.
#include "tools/demo/DemoTree.h"
#include "tools/testing/RunProcess.h"
#include "kelvane/tests/BuiltTree.h"
#include "kelvane/tests/RegistryFolder.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using testing_support::runProcess;
using kelvanetest::builtTree;
using kelvanetest::registryFolder;
using testing_support::TempDir;

namespace
{
int kelvane(const TempDir& dir, const std::vector<std::string>& args)
{
    registryFolder();
    auto r = runProcess(KELVANE_TOOL, args, dir.path());
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    return r.exitCode;
}


bool isLink(const std::string& path)
{
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
}

// Names in the tree that begin with a dot: the temporary files of saves.
std::vector<std::string> hiddenNames(const TempDir& dir)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        if (e.path().filename().string()[0] == '.') found.push_back(e.path().string());
    return found;
}

// Starts the build in `dir` with its save of the file `held` (a name in the tree) held (see the
// atomic writer's test hook).
pid_t startHeldBuild(const TempDir& dir, const std::string& held)
{
    registryFolder();
    pid_t child = ::fork();
    if (child == 0)
    {
        int devNull = ::open("/dev/null", O_RDWR);
        if (devNull < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::setenv("KELVANE_SAVE_HOLD", std::filesystem::path(held).filename().c_str(), 1);
        // Not ignored, as a test run started in the background would have them; no core file.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::execl(KELVANE_TOOL, KELVANE_TOOL, "Kelvane.cfg", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// Waits for the held save's marker; the bound is many times what a build takes on a busy machine.
bool waitForHold(const TempDir& dir, const std::string& held, pid_t child)
{
    for (int i = 0; i < 18000; ++i)
    {
        if (std::filesystem::exists(dir / (held + ".held"))) return true;
        if (::waitpid(child, nullptr, WNOHANG) == child) return false;
        ::usleep(10000);
    }
    return false;
}
} // namespace

// An output named by a link is written where the link points, to a file not made yet or over an
// earlier one there; the link stays. The file is the one the same run writes under a plain name.
TEST(Saves, OutputThroughALink)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;   // the output is "out.x"; its plain run writes "plain.x"
        int exitCode;
        const char* output = "out.x";    // the link; when it is no argument, the file is moved
                                         // aside from the run before as "plain.x"
        const char* earlier = nullptr;   // what the linked file holds before the run
    } cases[] = {
        {"build result", {"Kelvane.cfg"}, 0, "demo.bsf"},
        {"-sup", {"Kelvane.cfg", "-sup", "demo.bsf", "out.x"}, 1},
        {"-check", {"Kelvane.cfg", "-check", "out.x", "0.5"}, 1},
        {"shape cache", {"Kelvane.cfg"}, 0, "Vudur/Shapes.bin"},
        {"shape cache over a stale one", {"Kelvane.cfg"}, 0, "Vudur/Shapes.bin", "stale cache"},
    };
    TempDir dir;
    builtTree(dir);
    dir.mkdir("made");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string link = c.output;
        if (link != "out.x")
        {
            std::filesystem::rename(dir / link, dir / "plain.x");
        }
        else
        {
            std::vector<std::string> plain = c.args;
            std::replace(plain.begin(), plain.end(), std::string("out.x"), std::string("plain.x"));
            ASSERT_EQ(kelvane(dir, plain), c.exitCode);
        }
        std::filesystem::remove(dir / "made/new.x");
        if (c.earlier) dir.write("made/new.x", c.earlier);
        // Relative to the link's own folder.
        const std::string target = link.find('/') == std::string::npos ? "made/new.x" : "../made/new.x";
        std::filesystem::create_symlink(target, dir / link);
        EXPECT_EQ(kelvane(dir, c.args), c.exitCode);
        EXPECT_TRUE(isLink(dir / link));
        std::error_code notALink;
        EXPECT_EQ(std::filesystem::read_symlink(dir / link, notALink), target);
        EXPECT_EQ(dir.read("made/new.x"), dir.read("plain.x"));
        EXPECT_FALSE(dir.read("plain.x").empty());
        // The plain file goes back for the rows after.
        std::filesystem::remove(dir / link);
        if (link != "out.x") std::filesystem::rename(dir / "plain.x", dir / link);
    }
    EXPECT_EQ(hiddenNames(dir), std::vector<std::string>{});
}

// A shape cache that cannot be replaced is reported with the system's reason, is left as it was
// (a link stays a link, a pipe is not waited on) and the run goes on.
TEST(Saves, ShapeCacheThatCannotBeWritten)
{
    struct Case
    {
        const char* name;
        std::function<void(const TempDir&)> place;   // puts it at Vudur/Shapes.bin
        const char* reason;
    } cases[] = {
        {"a loop of links", [](const TempDir& d) { std::filesystem::create_symlink("Shapes.bin", d / "Vudur/Shapes.bin"); },
         "Too many levels of symbolic links"},
        {"a link into a missing folder",
         [](const TempDir& d) { std::filesystem::create_symlink("../none/S.bin", d / "Vudur/Shapes.bin"); },
         "No such file or directory"},
        {"a folder", [](const TempDir& d) { d.mkdir("Vudur/Shapes.bin"); }, "Is a directory"},
        {"a link to a folder", [](const TempDir& d) { std::filesystem::create_symlink("Models", d / "Vudur/Shapes.bin"); },
         "Is a directory"},
        {"a pipe", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "Vudur/Shapes.bin").c_str(), 0600), 0); },
         "it is a pipe, not a file"},
        {"a link to a device", [](const TempDir& d) { std::filesystem::create_symlink("/dev/null", d / "Vudur/Shapes.bin"); },
         "it is a device, not a file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
        c.place(dir);
        const auto before = std::filesystem::symlink_status(dir / "Vudur/Shapes.bin").type();
        registryFolder();
        auto r = runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find(std::string("\nerror: Vudur\\Shapes.bin cannot be written: ") + c.reason + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Ok!"), std::string::npos) << r.out;
        EXPECT_EQ(std::filesystem::symlink_status(dir / "Vudur/Shapes.bin").type(), before);
        EXPECT_EQ(hiddenNames(dir), std::vector<std::string>{});
    }
}

// An output with a pipe or device in its place is refused with a reason that says so, code 3, and
// the pipe or link stays as it was.
TEST(Saves, OutputsThatAreAPipeOrADevice)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        std::string line;
    } cases[] = {
        {"-sup", {"Kelvane.cfg", "-sup", "demo.bsf", "out.sup"}, "out.sup", "\nError: out.sup cannot be created: "},
        {"-check", {"Kelvane.cfg", "-check", "out.pl2", "0.5"}, "out.pl2", "\nError: out.pl2 cannot be created: "},
        // last: the other two read it
        {"build result", {"Kelvane.cfg"}, "demo.bsf", "\nError: Scene demo.bsf not written: demo.bsf cannot be created: "},
    };
    TempDir dir;
    builtTree(dir);
    for (const Case& c : cases)
        for (const bool pipe : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (pipe ? " as a pipe" : " as a link to a device"));
            const std::filesystem::path target = dir / c.output;
            std::filesystem::remove(target);
            if (pipe)
                ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            else
                std::filesystem::create_symlink("/dev/null", target);
            auto r = runProcess(KELVANE_TOOL, c.args, dir.path());
            EXPECT_EQ(r.exitCode, 3) << r.out;
            EXPECT_NE(r.out.find(c.line + (pipe ? "it is a pipe, not a file\n" : "it is a device, not a file\n")),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(std::filesystem::symlink_status(target).type(),
                      pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
            EXPECT_EQ(hiddenNames(dir), std::vector<std::string>{});
        }
}

// A run ended by a signal in the middle of saving its result or the shape cache leaves the
// earlier file and no temporary file; a second run beside it on the same tree saves its own result.
TEST(Saves, InterruptedSaveLeavesTheEarlierResultAndNoTemporary)
{
    struct Case
    {
        const char* name;
        int sig;
        const char* held;
        bool secondRun = false;   // another build runs to its end while the first is held
    } cases[] = {
        {"SIGINT", SIGINT, "demo.bsf"},
        {"SIGTERM", SIGTERM, "demo.bsf", true},
        {"SIGHUP", SIGHUP, "demo.bsf"},
        {"SIGQUIT", SIGQUIT, "demo.bsf"},
        {"SIGINT, shape cache", SIGINT, "Vudur/Shapes.bin"},
        {"SIGTERM, shape cache", SIGTERM, "Vudur/Shapes.bin"},
        {"SIGHUP, shape cache", SIGHUP, "Vudur/Shapes.bin"},
        {"SIGQUIT, shape cache", SIGQUIT, "Vudur/Shapes.bin"},
    };
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}), 0);
    const auto tableTime = std::filesystem::last_write_time(dir / "Vudur/objects.sht");
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A shape table changed since the cache was written: the run writes the cache again.
        std::filesystem::last_write_time(dir / "Vudur/objects.sht", tableTime + std::chrono::hours(++round));
        const std::string earlier = dir.read(c.held);
        ASSERT_FALSE(earlier.empty());
        pid_t held = startHeldBuild(dir, c.held);
        ASSERT_GT(held, 0);
        if (!waitForHold(dir, c.held, held))
        {
            ::kill(held, SIGKILL);
            ::waitpid(held, nullptr, 0);
            FAIL() << "the build did not reach its save";
        }
        // Its temporary file is there, complete, beside the file it replaces.
        EXPECT_EQ(hiddenNames(dir).size(), 1u);
        if (c.secondRun)
        {
            std::filesystem::remove(dir / "demo.bsf");
            EXPECT_EQ(kelvane(dir, {"Kelvane.cfg"}), 0);
            EXPECT_EQ(dir.read("demo.bsf"), earlier);
        }
        ASSERT_EQ(::kill(held, c.sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(held, &status, 0), held);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_EQ(dir.read(c.held), earlier);
        EXPECT_EQ(hiddenNames(dir), std::vector<std::string>{});
        std::filesystem::remove(dir / (std::string(c.held) + ".held"));
    }
}

// A result name as long as the file system allows is saved, in any folder; one byte more is
// refused with the reason, and nothing is written.
TEST(Saves, ResultNamesUpToTheFileNameLimit)
{
    struct Case
    {
        size_t length;
        int exitCode;
        const char* folder = "";
    } cases[] = {{245, 0}, {255, 0}, {256, 3}, {255, 0, "Vudur/"}, {256, 3, "Vudur/"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.folder) + std::to_string(c.length));
        TempDir dir;
        demo::TreeOptions tree = demo::defaultTree();
        tree.result = c.folder + std::string(c.length - 4, 'r') + ".bsf";
        ASSERT_TRUE(demo::writeTree(dir.path(), tree));
        registryFolder();
        auto r = runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        std::error_code tooLong;
        EXPECT_EQ(std::filesystem::exists(dir / tree.result, tooLong), c.exitCode == 0);
        if (c.exitCode != 0)
        {
            EXPECT_NE(r.out.find("\nError: Scene " + tree.result + " not written: " + tree.result +
                                 " cannot be created: File name too long\npress any key"),
                      std::string::npos)
                << r.out;
        }
        EXPECT_EQ(hiddenNames(dir), std::vector<std::string>{});
    }
}

namespace
{
struct LimitedRun
{
    int status = -1;
    std::string out;   // standard output and error
};

// Runs the tool in `dir` under a file-size limit of `limit` bytes (ulimit -f), with SIGXFSZ as a
// shell leaves it.
LimitedRun runUnderFileSizeLimit(const TempDir& dir, const std::vector<std::string>& args, rlim_t limit)
{
    registryFolder();
    LimitedRun run;
    int out[2];
    if (::pipe(out) != 0) return run;
    pid_t child = ::fork();
    if (child == 0)
    {
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit fileSize = {limit, limit}, noCore = {0, 0};
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(KELVANE_TOOL)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KELVANE_TOOL, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
    {
        if (n > 0) run.out.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(out[0]);
    while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR)
    {
    }
    return run;
}
} // namespace

// An output larger than the file-size limit (ulimit -f) fails as on a full disk: a line with the
// file and the reason, code 3 (a run goes on past the shape cache), the earlier file as it was and
// no temporary file, run after run.
TEST(Saves, OutputsPastTheFileSizeLimit)
{
    const std::string tooLarge = " cannot be written: File too large\n";
    const std::string sceneLine = "\nError: Scene demo.bsf not written: demo.bsf" + tooLarge;
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* output;   // its earlier file, one byte more than the limit
        std::vector<std::string> lines;
    } cases[] = {
        {"build result", {"Kelvane.cfg"}, "demo.bsf", {sceneLine}},
        {"-sup", {"Kelvane.cfg", "-sup", "demo.bsf", "out.sup"}, "out.sup", {"\nError: out.sup" + tooLarge}},
        {"-check", {"Kelvane.cfg", "-check", "out.pl2", "0.5"}, "out.pl2", {"\nError: out.pl2" + tooLarge}},
        {"shape cache", {"Kelvane.cfg"}, "Vudur/Shapes.bin", {"\nerror: Vudur\\Shapes.bin" + tooLarge, sceneLine}},
    };
    TempDir dir;
    builtTree(dir);
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", "out.sup"}), 1);
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg", "-check", "out.pl2", "0.5"}), 1);
    // A shape table changed since the cache was written: every run writes the cache again.
    const auto tableTime = std::filesystem::last_write_time(dir / "Vudur/objects.sht");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string earlier = dir.read(c.output);
        ASSERT_GT(earlier.size(), 1u);
        for (int run = 1; run <= 2; ++run)
        {
            if (c.output == std::string("Vudur/Shapes.bin"))
                std::filesystem::last_write_time(dir / "Vudur/objects.sht", tableTime + std::chrono::hours(run));
            LimitedRun r = runUnderFileSizeLimit(dir, c.args, earlier.size() - 1);
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 3) << r.status << "\n" << r.out;
            for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
            EXPECT_EQ(dir.read(c.output), earlier);
            EXPECT_EQ(hiddenNames(dir), std::vector<std::string>{});
        }
    }
}
