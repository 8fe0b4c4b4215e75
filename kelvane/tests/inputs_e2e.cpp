// Inputs that another process changes during a run, and pipes and devices in the place of inputs,
// run as a process on the demo tree.
#include "tools/demo/DemoTree.h"
#include "tools/testing/KernelFiles.h"
#include "tools/testing/RunProcess.h"
#include "kelvane/tests/BuiltTree.h"
#include "kelvane/tests/RegistryFolder.h"
#include "tools/testing/TempDir.h"
#include "tools/testing/UnixSocket.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testing_support::runProcess;
using kelvanetest::builtTree;
using kelvanetest::registryFolder;
using testing_support::TempDir;

namespace
{

struct HeldRun
{
    int exitCode = -1;
    std::string out;
};

// Runs the tool in `dir` with the read of the input `held` (a path below `dir`) held halfway (see
// the platform's test hook); `change` runs on the file meanwhile. The bound on the wait is many
// times what a build takes on a busy machine.
HeldRun runWithInputHeld(const TempDir& dir, const std::vector<std::string>& args, const std::string& held,
                         const std::function<void(const std::string&)>& change)
{
    registryFolder();
    TempDir outside;
    const std::string out = outside / "out.txt";
    pid_t child = ::fork();
    if (child == 0)
    {
        const int devNull = ::open("/dev/null", O_RDONLY);
        const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (devNull < 0 || output < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::dup2(devNull, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::setenv("KELVANE_READ_HOLD", std::filesystem::path(held).filename().c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(KELVANE_TOOL)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KELVANE_TOOL, argv.data());
        ::_exit(127);
    }
    HeldRun run;
    const std::string marker = dir / (held + ".held");
    bool seen = false;
    for (int i = 0; i < 18000 && !seen; ++i)
    {
        seen = std::filesystem::exists(marker);
        if (!seen && ::waitpid(child, nullptr, WNOHANG) == child)
        {
            child = -1;
            break;
        }
        if (!seen) ::usleep(10000);
    }
    EXPECT_TRUE(seen) << "the read of " << held << " was not held";
    if (seen)
    {
        change(dir / held);
        std::filesystem::remove(marker);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    std::ifstream in(out, std::ios::binary);
    run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}
} // namespace

// An input cut short or written by another process while the tool reads it ends the run with a
// line naming it and code 3; the earlier result stays.
TEST(Inputs, AnInputChangedWhileItIsReadEndsTheRun)
{
    auto cutShort = [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 10), 0); };
    auto written = [](const std::string& path) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0);
        f.put('x');
    };
    // Appended to where the file system keeps the time of the last write, as a coarse clock may.
    auto grownAtTheSameTime = [](const std::string& path) {
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        std::ofstream(path, std::ios::app | std::ios::binary) << std::string(4096, '\0');
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // Rewritten at its size, "house" and "tower" trading places, and its times set back, as
    // `touch -r` or `rsync --inplace --times` do: the change time still tells.
    auto rewrittenWithItsTimesSetBack = [](const std::string& path) {
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t house = bytes.find("house"), tower = bytes.find("tower");
        ASSERT_NE(house, std::string::npos);
        ASSERT_NE(tower, std::string::npos);
        bytes.replace(house, 5, "tower");
        bytes.replace(tower, 5, "house");
        std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << bytes;
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::string held;
        std::function<void(const std::string&)> change;
        std::string line;
        std::string removed = {};   // removed before the run, so that the held file is read
    };
    const std::string build = "Kelvane.cfg";
    const std::string scene = "Error: VUDUR\\TERRAIN\\SCENES\\demo.bsf changed while it was read\n";
    const std::vector<Case> cases = {
        {"scene file", {build}, "Input/region.scn", cutShort,
         "Error: Input\\region.scn cannot be opened: the file changed while it was read\n"
         "Cant open file Input\\region.scn\n"},
        {"scene file grown", {build}, "Input/region.scn", grownAtTheSameTime,
         "Error: Input\\region.scn cannot be opened: the file changed while it was read\n"},
        {"scene file rewritten, its times set back", {build}, "Input/region.scn", rewrittenWithItsTimesSetBack,
         "Error: Input\\region.scn cannot be opened: the file changed while it was read\n"},
        {"road-network file", {build}, "Input/roads.rnf", cutShort,
         "Error: Input\\roads.rnf cannot be opened: the file changed while it was read\n"},
        {"road-network file written", {build}, "Input/roads.rnf", written,
         "Error: Input\\roads.rnf cannot be opened: the file changed while it was read\n"},
        {"terrain", {build}, "Vudur/Terrain/demo.sqr", cutShort,
         "Error: can't open SURFACE file Vudur\\Terrain\\demo.sqr, cause: the file changed while it was read\n"},
        {"earlier scene", {build}, "Vudur/Terrain/Scenes/demo.bsf", cutShort, scene},
        {"configuration", {build}, "Kelvane.cfg", cutShort,
         "Error: Kelvane.cfg: the file cannot be read: the file changed while it was read\n"},
        {"shape table", {build}, "Vudur/objects.sht", cutShort,
         "Parse error File \"Vudur\\objects.sht\"\nthe file cannot be read: the file changed while it was read\n",
         "Vudur/Shapes.bin"},
        {"scene of -sup", {build, "-sup", "demo.bsf", "out.sup"}, "Vudur/Terrain/Scenes/demo.bsf", cutShort, scene},
        {"scene of -dump", {"-dump", "demo.bsf"}, "Vudur/Terrain/Scenes/demo.bsf", cutShort, scene},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        builtTree(dir);
        dir.write("demo.bsf", "earlier scene");
        if (!c.removed.empty()) std::filesystem::remove(dir / c.removed);
        const HeldRun r = runWithInputHeld(dir, c.args, c.held, c.change);
        EXPECT_EQ(r.exitCode, 3) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(dir.read("demo.bsf"), "earlier scene");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.sup"));
    }
}

// A file system of one-second times keeps the time of a write that follows another within the
// same second. An input written so, in place and at its size, while it is read is refused all the
// same (the old and new bytes of both halves differ), and the earlier result stays. The times are
// set as such a file system would set them, a whole second ahead of the run; a machine so slow
// that the run reads the file only after that second is over tries again further ahead.
TEST(Inputs, AnInputRewrittenWithinTheSecondOfItsTimeEndsTheRun)
{
    struct Case
    {
        std::string held;
        std::vector<std::string> upperCased;   // one in each half of the file
        std::string line;
    } cases[] = {
        {"Input/region.scn", {"house", "tower"},
         "Error: Input\\region.scn cannot be opened: the file changed while it was read\n"},
        {"Kelvane.cfg", {"Demo region", "Input\\\\region.scn"},
         "Error: Kelvane.cfg: the file cannot be read: the file changed while it was read\n"},
    };
    using Clock = std::chrono::system_clock;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.held);
        bool tried = false;
        for (int ahead = 1; ahead <= 16 && !tried; ahead *= 2)
        {
            TempDir dir;
            builtTree(dir);
            dir.write("demo.bsf", "earlier scene");
            std::string bytes = dir.read(c.held);
            for (size_t k = 0; k < c.upperCased.size(); ++k)
            {
                const size_t at = bytes.find(c.upperCased[k]);
                ASSERT_NE(at, std::string::npos);
                ASSERT_EQ(at < bytes.size() / 2, k == 0);
                for (size_t i = at; i < at + c.upperCased[k].size(); ++i)
                    bytes[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(bytes[i])));
            }
            const timespec written = {Clock::to_time_t(Clock::now()) + ahead, 0};
            const struct timespec times[2] = {written, written};
            ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.held).c_str(), times, 0), 0);
            const auto second = Clock::from_time_t(written.tv_sec);
            bool inTime = false;
            const HeldRun r = runWithInputHeld(dir, {"Kelvane.cfg"}, c.held, [&](const std::string& path) {
                // The read began before this, so within the second of the file's time when this
                // is: the write below is one that such a file system gives the same time.
                inTime = Clock::now() < second + std::chrono::seconds(1);
                std::this_thread::sleep_until(second);
                std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
                f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                f.close();
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            });
            if (!inTime) continue;
            tried = true;
            EXPECT_EQ(r.exitCode, 3) << r.out;
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
            EXPECT_EQ(dir.read("demo.bsf"), "earlier scene");
        }
        EXPECT_TRUE(tried) << "no run read the file within the second of its time";
    }
}

// A shape cache of 4 GiB or more (sparse here) is refused before it is read, as every input of
// that size is, and made anew from the shape tables like any cache that cannot be read.
TEST(Inputs, AShapeCacheOf4GiBOrMoreIsRefusedAtOnceAndMadeAnew)
{
    TempDir dir;
    builtTree(dir);
    const std::string cache = dir.read("Vudur/Shapes.bin");
    const std::string expected = dir.read("demo.bsf");
    for (const uint64_t size : {uint64_t{1} << 32, (uint64_t{1} << 32) + 5})
    {
        SCOPED_TRACE(size);
        std::filesystem::remove(dir / "Vudur/Shapes.bin");
        dir.write("Vudur/Shapes.bin", "");
        std::filesystem::resize_file(dir / "Vudur/Shapes.bin", size);
        std::filesystem::remove(dir / "demo.bsf");
        const auto r = runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("error: Failed to open docfile: Vudur\\Shapes.bin: the file is 4 GiB or larger\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(dir.read("Vudur/Shapes.bin") == cache) << "the cache is not made anew";
        EXPECT_TRUE(dir.read("demo.bsf") == expected) << "demo.bsf is not the scene of the inputs";
    }
}

// Once read, an input is the tool's own: cut short later, it does not change the run.
TEST(Inputs, AnInputCutShortAfterItWasReadLeavesTheRunAsItWas)
{
    TempDir dir;
    builtTree(dir);
    const std::string expected = dir.read("demo.bsf");
    std::filesystem::remove(dir / "demo.bsf");
    // Held on the scene file, which is read after the earlier scene, whose ids it looks up.
    const HeldRun r = runWithInputHeld(dir, {"Kelvane.cfg"}, "Input/region.scn", [&](const std::string&) {
        ASSERT_EQ(::truncate((dir / "Vudur/Terrain/Scenes/demo.bsf").c_str(), 100), 0);
    });
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(dir.read("demo.bsf"), expected);
}

// A pipe, a device or a folder in the place of a file the tool reads is named with the reason and
// never waited on, and so are a kernel's attribute that holds less than its size shows and a
// kernel's stream whose read would wait (where this machine has them to read); the run goes on
// where the file may be missing, and fails where it may not.
TEST(Inputs, APipeOrADeviceInPlaceOfAnInputIsNamed)
{
    struct Case
    {
        const char* file;
        const char* kind;   // "pipe", "socket", "folder", or the device a link leads to
        std::string line;
        int exitCode;   // -1: not looked at
    };
    const std::string pipe = "it is a pipe, not a file\n", device = "it is a device, not a file\n";
    std::vector<Case> cases = {
        {"Kelvane.cfg", "pipe", "Error: Kelvane.cfg: the file cannot be read: " + pipe, 3},
        {"Kelvane.cfg", "/dev/zero", "Error: Kelvane.cfg: the file cannot be read: " + device, 3},
        {"Kelvane.cfg", "/dev/null", "Error: Kelvane.cfg: the file cannot be read: " + device, 3},
        {"Kelvane.cfg", "socket", "Error: Kelvane.cfg: the file cannot be read: " + pipe, 3},
        {"Config/Persistors.cfg", "pipe", "Failed to parse Config\\Persistors.cfg: " + pipe, 0},
        {"Config/Localizer.cfg", "/dev/null", "Failed to parse Config\\Localizer.cfg: " + device, 0},
        {"Vudur/objects.sht", "pipe",
         "Parse error File \"Vudur\\objects.sht\"\nthe file cannot be read: " + pipe, 3},
        {"Vudur/Shapes.bin", "pipe", "error: Failed to open docfile: Vudur\\Shapes.bin: " + pipe, -1},
        {"Vudur/Shapes.bin", "/dev/zero", "error: Failed to open docfile: Vudur\\Shapes.bin: " + device, -1},
        {"Vudur/Terrain/Scenes/demo.bsf", "pipe", "Error: VUDUR\\TERRAIN\\SCENES\\demo.bsf cannot be read: " + pipe, 3},
        {"Vudur/Terrain/Scenes/demo.bsf", "socket", "Error: VUDUR\\TERRAIN\\SCENES\\demo.bsf cannot be read: " + pipe, 3},
        {"Vudur/Terrain/Scenes/demo.bsf", "folder",
         "Error: VUDUR\\TERRAIN\\SCENES\\demo.bsf cannot be read: Is a directory\n", 3},
        {"Input/region.scn", "socket", "Error: Input\\region.scn cannot be opened: " + pipe, 3},
        {"Vudur/Models/house.cmd", "/dev/zero",
         "LoadFromCMD: Vudur\\Models\\HOUSE.CMD: cannot read Vudur\\Models\\HOUSE.CMD: " + device, 0},
    };
    // A kernel's attribute that shows a page and holds a line is named for what it is.
    std::string line;
    const std::string attribute = testing_support::shortKernelAttribute(line);
    const std::string ends = "the file ends before its size\n";
    if (attribute.empty())
    {
        std::printf("skipped the kernel's attribute: no sysfs attribute that shows a page can be read here\n");
    }
    else
    {
        cases.insert(cases.end(),
                     {
                         {"Input/region.scn", attribute.c_str(), "Error: Input\\region.scn cannot be opened: " + ends, 3},
                         {"Vudur/Terrain/demo.sqr", attribute.c_str(),
                          "Error: can't open SURFACE file Vudur\\Terrain\\demo.sqr, cause: " + ends, 3},
                         {"Vudur/Terrain/Scenes/demo.bsf", attribute.c_str(),
                          "Error: VUDUR\\TERRAIN\\SCENES\\demo.bsf cannot be read: " + ends, 3},
                     });
    }
    const std::string stream = testing_support::waitingKernelStream();
    const std::string waits = "it is a stream that waits for data, not a file\n";
    if (stream.empty())
    {
        std::printf("skipped the kernel's stream: none to read here\n");
    }
    else
    {
        cases.insert(cases.end(),
                     {
                         {"Kelvane.cfg", stream.c_str(), "Error: Kelvane.cfg: the file cannot be read: " + waits, 3},
                         {"Config/Persistors.cfg", stream.c_str(), "Failed to parse Config\\Persistors.cfg: " + waits, 0},
                         {"Vudur/objects.sht", stream.c_str(),
                          "Parse error File \"Vudur\\objects.sht\"\nthe file cannot be read: " + waits, 3},
                         {"Vudur/Shapes.bin", stream.c_str(), "error: Failed to open docfile: Vudur\\Shapes.bin: " + waits, -1},
                         {"Vudur/Models/house.cmd", stream.c_str(),
                          "LoadFromCMD: Vudur\\Models\\HOUSE.CMD: cannot read Vudur\\Models\\HOUSE.CMD: " + waits, 0},
                     });
    }
    TempDir built;
    builtTree(built);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " as " + c.kind);
        TempDir dir;
        std::filesystem::copy(built.path(), dir.path(), std::filesystem::copy_options::recursive);
        std::filesystem::remove(dir / c.file);
        if (std::string(c.kind) == "pipe")
            ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0600), 0);
        else if (std::string(c.kind) == "socket")
            ASSERT_TRUE(testing_support::makeUnixSocket(dir / c.file));
        else if (std::string(c.kind) == "folder")
            dir.mkdir(c.file);
        else
            std::filesystem::create_symlink(c.kind, dir / c.file);
        const auto r = runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
        if (c.exitCode >= 0)
        {
            EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        }
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
}
