// How the tool's outputs reach the disk, run as a process on the demo tree: outputs named through
// symbolic links, and runs ended by a signal in the middle of saving their result.
#include "tools/demo/DemoTree.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using testing_support::runProcess;
using testing_support::TempDir;

namespace
{
const TempDir& registryFolder()
{
    static TempDir dir;
    static bool set = (setenv("KELVANE_REGISTRY_DIR", dir.path().c_str(), 1), true);
    (void)set;
    return dir;
}

int kelvane(const TempDir& dir, const std::vector<std::string>& args)
{
    registryFolder();
    auto r = runProcess(KELVANE_TOOL, args, dir.path());
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    return r.exitCode;
}

// A demo tree whose scene is built and stored where "-sup" and "-check" read it.
void builtTree(const TempDir& dir)
{
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}), 0);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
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

// Starts the build in `dir` with its save of the result held (see the atomic writer's test hook).
pid_t startHeldBuild(const TempDir& dir)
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
        ::setenv("KELVANE_SAVE_HOLD", "demo.bsf", 1);
        // Not ignored, as a test run started in the background would have them.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
        ::execl(KELVANE_TOOL, KELVANE_TOOL, "Kelvane.cfg", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// Waits for the held save's marker; the bound is many times what a build takes on a busy machine.
bool waitForHold(const TempDir& dir, pid_t child)
{
    for (int i = 0; i < 18000; ++i)
    {
        if (std::filesystem::exists(dir / "demo.bsf.held")) return true;
        if (::waitpid(child, nullptr, WNOHANG) == child) return false;
        ::usleep(10000);
    }
    return false;
}
} // namespace

// An output named by a link to a file not made yet is written where the link points; the link
// stays. The file is the one the same run writes under a plain name.
TEST(Saves, OutputThroughALinkToAFileNotMadeYet)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;   // the output is "out.x"; its plain run writes "plain.x"
        int exitCode;
    } cases[] = {
        {"build result", {"Kelvane.cfg"}, 0},
        {"-sup", {"Kelvane.cfg", "-sup", "demo.bsf", "out.x"}, 1},
        {"-check", {"Kelvane.cfg", "-check", "out.x", "0.5"}, 1},
    };
    TempDir dir;
    builtTree(dir);
    dir.mkdir("made");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> plain = c.args;
        std::string link = "out.x";
        if (plain.size() == 1)
        {
            // The build's result is the configuration's "demo.bsf".
            std::filesystem::rename(dir / "demo.bsf", dir / "plain.x");
            link = "demo.bsf";
        }
        else
        {
            std::replace(plain.begin(), plain.end(), std::string("out.x"), std::string("plain.x"));
            ASSERT_EQ(kelvane(dir, plain), c.exitCode);
        }
        std::filesystem::remove(dir / "made/new.x");
        std::filesystem::create_symlink("made/new.x", dir / link);
        EXPECT_EQ(kelvane(dir, c.args), c.exitCode);
        EXPECT_TRUE(isLink(dir / link));
        EXPECT_EQ(std::filesystem::read_symlink(dir / link), "made/new.x");
        EXPECT_EQ(dir.read("made/new.x"), dir.read("plain.x"));
        EXPECT_FALSE(dir.read("plain.x").empty());
        std::filesystem::remove(dir / link);
    }
    EXPECT_EQ(hiddenNames(dir), std::vector<std::string>{});
}

// A run ended by a signal in the middle of saving its result leaves the earlier result and no
// temporary file; a second run beside it on the same tree saves its own result.
TEST(Saves, InterruptedSaveLeavesTheEarlierResultAndNoTemporary)
{
    struct Case
    {
        const char* name;
        int sig;
        bool secondRun;   // another build runs to its end while the first is held
    } cases[] = {
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, true},
        {"SIGHUP", SIGHUP, false},
    };
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}), 0);
    const std::string earlier = dir.read("demo.bsf");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        pid_t held = startHeldBuild(dir);
        ASSERT_GT(held, 0);
        if (!waitForHold(dir, held))
        {
            ::kill(held, SIGKILL);
            ::waitpid(held, nullptr, 0);
            FAIL() << "the build did not reach its save";
        }
        // Its temporary file is there, complete, beside the result.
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
        EXPECT_EQ(dir.read("demo.bsf"), earlier);
        EXPECT_EQ(hiddenNames(dir), std::vector<std::string>{});
        std::filesystem::remove(dir / "demo.bsf.held");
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
