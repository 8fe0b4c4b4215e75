// What a run meets as it starts, run as a process on the demo tree: a file-size limit smaller than
// the shared sections, a shared memory that is full, and sections that another process spoilt.
#include "common/include/RingBuffer.h"
#include "platform/win32/sharedmem.h"
#include "tools/demo/DemoTree.h"
#include "tools/testing/PrivateMounts.h"
#include "tools/testing/RunProcess.h"
#include "kelvane/tests/BuiltTree.h"
#include "kelvane/tests/RegistryFolder.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using kelvanetest::builtTree;
using kelvanetest::registryFolder;
using testing_support::TempDir;

namespace
{

struct Start
{
    rlim_t fileSizeLimit = RLIM_INFINITY;   // ulimit -f, with SIGXFSZ at its default action
    size_t sharedMemory = 0;                // not 0: a /dev/shm of the run's own, of this many bytes
    // Not empty: the sections' folder (the platform's test hook), where no /dev/shm of the run's
    // own is asked for or can be made.
    std::string sectionFolder;
    std::function<bool()> otherProcess;     // runs in a process that stays for the run; false: failed
};

struct StartRun
{
    bool skipped = false;   // no /dev/shm of the run's own can be made here
    int status = -1;        // as waitpid gives it
    std::string out;        // standard output and error
};

// Runs the normal build in `dir` as `start` says. The run and the other process live in a child
// of their own, whose mount points may be its own.
StartRun runBuild(const TempDir& dir, const Start& start)
{
    registryFolder();
    StartRun run;
    int out[2], result[2];
    if (::pipe(out) != 0 || ::pipe(result) != 0) return run;
    const pid_t holder = ::fork();
    if (holder == 0)
    {
        ::close(out[0]);
        ::close(result[0]);
        int status = -1;
        const bool ownSharedMemory = start.sharedMemory != 0 && testing_support::enterPrivateMounts() &&
                                     testing_support::mountSmallTmpfs("/dev/shm", start.sharedMemory);
        if (!ownSharedMemory && !start.sectionFolder.empty())
            ::setenv("KELVANE_SECTION_DIR", start.sectionFolder.c_str(), 1);
        else if (!ownSharedMemory && start.sharedMemory != 0)
            status = -2;
        if (status == -1 && start.otherProcess && !start.otherProcess()) status = -3;
        const pid_t tool = status == -1 ? ::fork() : -1;
        if (tool == 0)
        {
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
            ::dup2(devNull, 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit fileSize = {start.fileSizeLimit, start.fileSizeLimit}, noCore = {0, 0};
            if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0) ::_exit(127);
            ::execl(KELVANE_TOOL, KELVANE_TOOL, "Kelvane.cfg", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        while (tool > 0 && ::waitpid(tool, &status, 0) < 0 && errno == EINTR)
        {
        }
        (void)!::write(result[1], &status, sizeof status);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(result[1]);
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
    {
        if (n > 0) run.out.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    }
    if (::read(result[0], &run.status, sizeof run.status) != sizeof run.status) run.status = -1;
    ::close(out[0]);
    ::close(result[0]);
    while (::waitpid(holder, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    run.skipped = run.status == -2;
    EXPECT_NE(run.status, -3) << "the other process did not make its sections";
    return run;
}

bool exitedWith(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}
} // namespace

// A file-size limit (ulimit -f) smaller than a shared section does not end the run as it starts:
// the sections that cannot be had are left out, every line is printed, the error log holds this
// run's lines, and the scene that cannot be written fails as on a full disk (code 3).
TEST(Startup, AFileSizeLimitBelowTheSectionsSizeLeavesThemOut)
{
    TempDir dir;
    builtTree(dir);
    const std::string earlier = dir.read("demo.bsf");
    for (const rlim_t limit : {rlim_t{0}, rlim_t{1024}, rlim_t{19 * 1024}})
    {
        SCOPED_TRACE("limit " + std::to_string(limit));
        dir.write("Temp/Error.log", "the last run's lines\n");
        TempDir sections;   // no other process holds the sections: this run makes them
        const StartRun r = runBuild(dir, {limit, 1 << 20, sections.path(), {}});
        EXPECT_TRUE(exitedWith(r.status, 3)) << "status " << r.status << "\n" << r.out;
        for (const char* line : {"KelvaneD.exe\n", "Init TypeObjectManager...\n", "Process ToDo...\n",
                                 "\nError: Scene demo.bsf not written: demo.bsf cannot be written: File too large\n"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        const std::string log = dir.read("Temp/Error.log");
        EXPECT_EQ(log.find("the last run's lines"), std::string::npos) << log;
        EXPECT_EQ(r.out.compare(0, log.size(), log), 0) << log;   // as much of this run's as the limit lets in
        EXPECT_TRUE(dir.read("demo.bsf") == earlier) << "demo.bsf changed";
        EXPECT_TRUE(std::filesystem::is_empty(sections.path()));
    }
}

// A shared memory that is full leaves the sections out as a read-only one does: the run goes on
// and saves its scene. So do sections that another process made and then cut short.
TEST(Startup, AFullOrSpoiltSharedMemoryLeavesTheSectionsOut)
{
    TempDir dir;
    builtTree(dir);
    const std::string expected = dir.read("demo.bsf");
    TempDir sections;
    // Holds "shapes" and "res" and cuts their sections short, to 4096 bytes and to none.
    auto cutShort = [&sections]() {
        CRingMessageBuffer* shapes = CRingMessageBuffer::OpenNew("shapes", 0, nullptr);
        CRingMessageBuffer* res = CRingMessageBuffer::OpenNew("res", 0, nullptr);
        const std::string folder = sections.path();
        return shapes && res && ::truncate((folder + platform::sharedObjectName("shapes")).c_str(), 4096) == 0 &&
               ::truncate((folder + platform::sharedObjectName("res")).c_str(), 0) == 0;
    };
    struct Case
    {
        const char* name;
        Start start;
        const char* line;   // printed besides the build's own, or null
    } cases[] = {
        {"8 KiB of shared memory", {RLIM_INFINITY, 8192, {}, {}}, nullptr},
        {"12 KiB of shared memory", {RLIM_INFINITY, 12288, {}, {}}, nullptr},
        {"sections cut short by another process", {RLIM_INFINITY, 0, sections.path(), cutShort},
         "Ring buffer \"shapes\": the shared section has 4096 bytes, which its header does not tell; not opened\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "demo.bsf");
        const StartRun r = runBuild(dir, c.start);
        if (r.skipped)
        {
            std::printf("skipped \"%s\": no /dev/shm of the run's own can be mounted here\n", c.name);
            continue;
        }
        EXPECT_TRUE(exitedWith(r.status, 0)) << "status " << r.status << "\n" << r.out;
        EXPECT_NE(r.out.find("\nOk!\n"), std::string::npos) << r.out;
        if (c.line)
        {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        }
        EXPECT_TRUE(dir.read("demo.bsf") == expected) << "demo.bsf is not the scene of the inputs";
    }
}
