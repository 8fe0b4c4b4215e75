// World plug-ins loaded from their list, and the video recorder on the headless device: AVI files
// read back by ffprobe and the project's own reader, numbered and single screenshots.
#include "world/Source/Plugins/AVIMaker.h"
#include "world/Source/Plugins/ImageFiles.h"
#include "world/Source/Plugins/WorldPlugins.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/ConfigParser.h"
#include "common/include/dprintf.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/vfw/vfw.h"
#include "platform/win32/windows_ui.h"
#include "WorldTestSupport.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace
{
// Collects every line that goes through the dprintf hook while a Capture is alive; tests compare
// it with exact messages.
std::string printed;
// Appends only, so a Capture sees all output printed since it was constructed.
void capture(const char* text) { printed += text; }

struct Capture
{
    // Clears printed on construction, so each Capture starts empty. It saves the hook in place so
    // the destructor can put it back, which lets Captures nest.
    Capture() : previous(pDPrintOutputProc)
    {
        printed.clear();
        pDPrintOutputProc = capture;
    }
    ~Capture() { pDPrintOutputProc = previous; }
    DPrintOutputProc previous;
};

// Runs a test body in a folder of its own.
struct InFolder
{
    // Changes the process working directory. The tests write Config/World/WorldPluginsD.cfg under
    // the temporary folder and expect the module to find it from here, so the folder must be
    // current before the attach.
    explicit InFolder(const std::string& path) : previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~InFolder() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
};

// Logs "init NAME" and "fini NAME" into a shared log so the tests can check order. Hooks let one
// plug-in act on the manager or on others in the middle of a start or a stop.
class Counting : public WorldPlugin
{
public:
    Counting(const char* name, bool answer, std::vector<std::string>* log)
        : WorldPlugin(name), answer_(answer), log_(log)
    {
    }
    bool initialize() override
    {
        log_->push_back("init " + GetName());
        // std::exchange empties the hook before calling it. The hook therefore runs once, and a
        // start it triggers again does not call it a second time.
        if (onStart) std::exchange(onStart, nullptr)();
        // The comma expression counts a refusal down and returns false. With refusals = 1, the
        // first start fails and the next returns answer_.
        if (refusals > 0) return --refusals, false;
        return answer_;
    }
    void finalize() override
    {
        log_->push_back("fini " + GetName());
        if (onStop) std::exchange(onStop, nullptr)();
        // Throws stopThrows times, then stops normally. The name in the message lets the tests
        // match the manager's report.
        if (stopThrows > 0)
        {
            --stopThrows;
            throw std::runtime_error(GetName() + " is stuck");
        }
    }
    int refusals = 0;   // starts refused before it starts
    std::function<void()> onStart;   // once, in its next start
    std::function<void()> onStop;    // once, in its next stop
    int stopThrows = 0;              // stops that throw before one that does not

private:
    // Returned once the refusals are used up.
    bool answer_;
    // Not owned: the vector must outlive the plug-in, which writes to it from its destructor path
    // too.
    std::vector<std::string>* log_;
};
} // namespace

TEST(WorldPlugins, WithoutAListTheManagerStartsEmpty)
{
    testing_support::TempDir dir;
    InFolder here(dir.path());
    // The temporary folder has no list file, so the attach still makes a manager, starts it, and
    // leaves it with no plug-ins.
    EXPECT_EQ(worldModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    ASSERT_NE(globalWorldPluginManager, nullptr);
    EXPECT_TRUE(globalWorldPluginManager->isInitialized());
    EXPECT_EQ(globalWorldPluginManager->getPluginCount(), 0);
    EXPECT_EQ(globalWorldPluginManager->getPlugin(0), nullptr);
    // The detach deletes the manager and sets the global back to null.
    EXPECT_EQ(worldModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(globalWorldPluginManager, nullptr);
}

TEST(WorldPlugins, PluginsRegisterByNameAndInitialiseInNameOrder)
{
    testing_support::TempDir dir;
    InFolder here(dir.path());
    WorldPluginManagerImpl manager;
    // Plug-ins register with whatever globalWorldPluginManager points at when they are
    // constructed, so it must be set before they are made.
    globalWorldPluginManager = &manager;
    std::vector<std::string> log;
    {
        Counting b("b", true, &log), a1("a", true, &log), a2("a", true, &log);
        EXPECT_EQ(manager.getPluginCount(), 3);
        // The order is by name, with equal names kept in registration order: a1, a2, b. findPlugin
        // returns the first of a name.
        EXPECT_EQ(manager.findPlugin("a"), &a1);
        EXPECT_EQ(manager.getPlugin(2), &b);
        // Indexes past either end give null rather than failing.
        EXPECT_EQ(manager.getPlugin(3), nullptr);
        EXPECT_EQ(manager.getPlugin(-1), nullptr);
        EXPECT_EQ(manager.findPlugin("c"), nullptr);
        manager.removePlugin(&a1);
        EXPECT_EQ(manager.findPlugin("a"), &a2);
        // Added again, a1 goes after a2, the later of the equal names. The checks below show
        // getPlugin(1) == a1 and findPlugin("a") == a2.
        manager.addPlugin(&a1);
        // only the very plug-in given leaves, not another of its name
        manager.removePlugin(&a1);
        EXPECT_EQ(manager.findPlugin("a"), &a2);
        manager.addPlugin(&a1);
        // Built while the global is null, stray is never registered. Removing a plug-in the
        // manager does not hold leaves the count at 3.
        globalWorldPluginManager = nullptr;
        auto stray = std::make_unique<Counting>("a", true, &log);
        globalWorldPluginManager = &manager;
        manager.removePlugin(stray.get());
        EXPECT_EQ(manager.getPluginCount(), 3);
        globalWorldPluginManager = nullptr;
        // The global is null again while stray is destroyed, so its destructor does not reach the
        // manager.
        stray.reset();
        globalWorldPluginManager = &manager;
        EXPECT_EQ(manager.findPlugin("a"), &a2);
        EXPECT_EQ(manager.getPlugin(1), &a1);
        EXPECT_TRUE(manager.initialize());
        // A second initialize returns true without starting anything again. The second finalize
        // likewise stops nothing.
        EXPECT_TRUE(manager.initialize()); // once
        manager.finalize();
        manager.finalize();
        // A normal stop goes in the same order as the start.
        EXPECT_EQ(log, (std::vector<std::string>{"init a", "init a", "init b", "fini a", "fini a", "fini b"}));

        // The first refusal stops the start, and the plug-ins it started stop, last first; a retry
        // starts each once.
        log.clear();
        // "ab" sorts between "a" and "b". Its refusal comes after both a's have started, and b
        // never starts.
        Counting once("ab", true, &log);
        once.refusals = 1;
        EXPECT_FALSE(manager.initialize());
        EXPECT_FALSE(manager.isInitialized());
        // Only the two a's, the plug-ins this start had begun, are stopped again. The manager is
        // left not initialised.
        EXPECT_EQ(log, (std::vector<std::string>{"init a", "init a", "init ab", "fini a", "fini a"}));
        manager.finalize();
        log.clear();
        // The refusal is used up, so the retry starts every plug-in, "ab" included, once.
        EXPECT_TRUE(manager.initialize());
        manager.finalize();
        EXPECT_EQ(log, (std::vector<std::string>{"init a", "init a", "init ab", "init b", "fini a", "fini a",
                                                 "fini ab", "fini b"}));
    }
    // The scoped plug-ins have been destroyed, and each removed itself from the manager.
    EXPECT_EQ(manager.getPluginCount(), 0) << "plug-ins leave when destroyed";
    globalWorldPluginManager = nullptr;
}

namespace
{
// A plug-in that, when started or stopped, deletes a plug-in (possibly itself).
class Leaving : public WorldPlugin
{
public:
    // The log is shared and not owned. A plug-in can delete itself inside act, so nothing runs on
    // this after the deletion except returning.
    Leaving(const char* name, std::vector<std::string>* log) : WorldPlugin(name), log_(log) {}
    bool initialize() override
    {
        const bool answer = starts;   // read first: the plug-in may delete itself
        return act("init ") && answer;
    }
    void finalize() override { act("fini "); }
    // Not owned, but deleted with delete, so the victim must be on the heap. Clearing it in act
    // makes the deletion happen once.
    WorldPlugin* victim = nullptr;
    // True deletes the victim during initialize, false during finalize.
    bool onStart = true;
    // The value initialize reports, read before act can delete this plug-in.
    bool starts = true;

private:
    bool act(const char* what)
    {
        log_->push_back(what + GetName());
        // what[0] is 'i' only for "init ", so the deletion happens in the phase that onStart
        // selects.
        if (victim && onStart == (what[0] == 'i')) delete std::exchange(victim, nullptr);
        return true;
    }
    std::vector<std::string>* log_;
};
} // namespace

TEST(WorldPlugins, PluginsMayLeaveWhileOthersStartOrStop)
{
    struct Case
    {
        const char* label;
        bool onStart;
        bool self; // else the plug-in deletes the one after it
        std::vector<std::string> log;
    };
    // When a deletes itself during its start, it never stops. When it deletes b before b's turn, b
    // neither starts nor stops. A deletion during stop comes after a's own "fini", and b is missed
    // only when it is the victim.
    const Case cases[] = {
        {"deletes itself when started", true, true, {"init a", "init b", "init c", "fini b", "fini c"}},
        {"deletes the next when started", true, false, {"init a", "init c", "fini a", "fini c"}},
        {"deletes itself when stopped", false, true, {"init a", "init b", "init c", "fini a", "fini b", "fini c"}},
        {"deletes the next when stopped", false, false, {"init a", "init b", "init c", "fini a", "fini c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        WorldPluginManagerImpl manager;
        globalWorldPluginManager = &manager;
        std::vector<std::string> log;
        // a and b are on the heap because a may delete either of them. c is on the stack and is
        // skipped by the cleanup below.
        auto* a = new Leaving("a", &log);
        auto* b = new Leaving("b", &log);
        Leaving last("c", &log);
        a->onStart = c.onStart;
        a->victim = c.self ? static_cast<WorldPlugin*>(a) : b;
        EXPECT_TRUE(manager.initialize());
        manager.finalize();
        EXPECT_EQ(log, c.log);
        // Runs backward because each delete unregisters a plug-in and shifts the indexes after it.
        for (int i = manager.getPluginCount() - 1; i >= 0; --i)
            if (manager.getPlugin(i) != &last) delete manager.getPlugin(i);
        globalWorldPluginManager = nullptr;
    }

    // A start that fails stops only the started plug-ins that are still there.
    WorldPluginManagerImpl manager;
    globalWorldPluginManager = &manager;
    std::vector<std::string> log;
    auto* a = new Leaving("a", &log);
    Leaving b("b", &log), c("c", &log);
    // b deletes a during b's own start, and then c refuses. The undo finds a gone and stops only
    // b.
    b.victim = a;
    c.starts = false;
    EXPECT_FALSE(manager.initialize());
    EXPECT_EQ(log, (std::vector<std::string>{"init a", "init b", "init c", "fini b"}));
    globalWorldPluginManager = nullptr;
}

TEST(WorldPlugins, PluginsMadeWhileOthersStartAreStartedAndAStopThatThrowsStopsTheRest)
{
    using Log = std::vector<std::string>;
    // The actions given to b, or to the test around it, in each case below.
    enum Act
    {
        makesOne,      // b makes n while it starts
        madeLate,      // n is made after the start
        stopThrows,    // b throws when it stops
        startsAgain,   // b asks the manager to initialize while it starts
    };
    struct Case
    {
        const char* name;
        Act act;
        Log log;   // initialize, then finalize
        const char* printed;
    };
    // A plug-in made during the start is started within that start ("init n" after c, by name) and
    // stopped with the rest. One made afterwards is neither started nor stopped. A throwing stop
    // is reported and the rest still stop. A nested initialize is refused.
    const Case cases[] = {
        {"a plug-in makes one while it starts", makesOne,
         {"init a", "init b", "init c", "init n", "fini a", "fini b", "fini c", "fini n"}, ""},
        {"a plug-in made after the start is not stopped", madeLate,
         {"init a", "init b", "init c", "fini a", "fini b", "fini c"}, ""},
        {"a stop throws", stopThrows, {"init a", "init b", "init c", "fini a", "fini b", "fini c"},
         "WorldPluginManager: a plug-in did not stop: b is stuck\n"},
        {"a start asked for while one runs is refused", startsAgain,
         {"init a", "init b", "init c", "fini a", "fini b", "fini c"}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        InFolder here(dir.path());
        Capture capture;
        WorldPluginManagerImpl manager;
        globalWorldPluginManager = &manager;
        Log log;
        {
            Counting a("a", true, &log), b("b", true, &log), pc("c", true, &log);
            // Declared after a, b and pc, so n is destroyed first and unregisters while the others
            // are still there.
            std::unique_ptr<Counting> made;
            auto makeOne = [&] { made = std::make_unique<Counting>("n", true, &log); };
            if (c.act == makesOne) b.onStart = makeOne;
            if (c.act == stopThrows) b.stopThrows = 1;
            // Called from inside b's start, this initialize must return false while the outer one
            // goes on to succeed.
            if (c.act == startsAgain) b.onStart = [&] { EXPECT_FALSE(manager.initialize()); };
            ASSERT_TRUE(manager.initialize());
            if (c.act == madeLate) makeOne();
            manager.finalize();
            EXPECT_EQ(log, c.log);
            EXPECT_EQ(printed, c.printed);
            // Even after a stop that threw, the manager ends up not initialised.
            EXPECT_FALSE(manager.isInitialized());
            // A retry starts and stops each plug-in once.
            log.clear();
            ASSERT_TRUE(manager.initialize());
            manager.finalize();
            // On the retry, n, if it was made, is started and stopped like the rest, and the throw
            // counter is used up.
            const Log each = made ? Log{"init a", "init b", "init c", "init n", "fini a", "fini b", "fini c", "fini n"}
                                  : Log{"init a", "init b", "init c", "fini a", "fini b", "fini c"};
            EXPECT_EQ(log, each);
        }
        globalWorldPluginManager = nullptr;
    }

    // The module's detach stops the plug-ins without ending the process.
    testing_support::TempDir dir;
    InFolder here(dir.path());
    Capture capture;
    ASSERT_EQ(worldModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    Log log;
    Counting a("a", true, &log), b("b", true, &log);
    // The attach started the manager before a and b existed, so it is stopped and started again to
    // bring them in.
    globalWorldPluginManager->finalize();
    ASSERT_TRUE(globalWorldPluginManager->initialize());
    a.stopThrows = 1;
    log.clear();
    printed.clear();
    // The detach still returns TRUE after a's stop throws. b is stopped and the failure is
    // printed.
    EXPECT_EQ(worldModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(log, (Log{"fini a", "fini b"}));
    EXPECT_EQ(printed, "WorldPluginManager: a plug-in did not stop: a is stuck\n");
}

TEST(WorldPlugins, AStartAskedForWhileAFailedStartIsUndoneIsRefused)
{
    testing_support::TempDir dir;
    InFolder here(dir.path());
    WorldPluginManagerImpl manager;
    globalWorldPluginManager = &manager;
    std::vector<std::string> log;
    {
        Counting a("a", true, &log), b("b", true, &log), pc("c", true, &log);
        pc.refusals = 1;
        // During a's stop in the undo, a new start is refused.
        a.onStop = [&] { log.push_back(manager.initialize() ? "started" : "start refused"); };
        EXPECT_FALSE(manager.initialize());
        // The undo stops in reverse: b, then a. c refused, so it never started and is not stopped.
        EXPECT_EQ(log, (std::vector<std::string>{"init a", "init b", "init c", "fini b", "fini a", "start refused"}));
        EXPECT_FALSE(manager.isInitialized());
        globalWorldPluginManager = nullptr;
    }
}

TEST(WorldPlugins, TheModuleEntryDoesNotDeleteTheManagerWhileItStartsOrStops)
{
    for (const bool inStart : {true, false})
    {
        SCOPED_TRACE(inStart ? "a plug-in's start" : "a plug-in's stop");
        testing_support::TempDir dir;
        InFolder here(dir.path());
        // Collects assertion reports instead of ending the test.
        worldtest::AssertCapture asserts;
        ASSERT_EQ(worldModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
        WorldPluginManager* const made = globalWorldPluginManager;
        // a and b are made after the attach's start, so the manager is stopped first for
        // initialize to take them in.
        made->finalize();
        std::vector<std::string> log;
        Counting a("a", true, &log), b("b", true, &log);
        // A detach called from inside a plug-in's start or stop. The manager is busy then, so it
        // reports "!manager->busy()", keeps the manager, and lets the start or stop finish.
        auto detach = [] { worldModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr); };
        if (inStart) a.onStart = detach;
        else a.onStop = detach;
        EXPECT_TRUE(made->initialize());
        made->finalize();
        EXPECT_EQ(globalWorldPluginManager, made);
        EXPECT_EQ(log, (std::vector<std::string>{"init a", "init b", "fini a", "fini b"}));
        EXPECT_EQ(asserts.reports(), std::vector<std::string>{"!manager->busy()"});
        // Asked again outside them, it deletes the manager.
        EXPECT_EQ(worldModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
        EXPECT_EQ(globalWorldPluginManager, nullptr);
    }
}

TEST(WorldPlugins, ListedLibrariesAreLoadedAndMissingOnesReported)
{
    testing_support::TempDir dir;
    // The file on disk is TestWorldPlugin.so while the list names TestWorldPlugin.dll, and the
    // test expects the library to load.
    std::filesystem::copy_file(TEST_WORLD_PLUGIN, dir / "TestWorldPlugin.so");
    // CRLF text with a PlugIns block of string entries. The first entry has no file, and the
    // second is the test library.
    dir.write("Config/World/WorldPluginsD.cfg",
              "PlugIns\r\n{\r\n  first = \"Missing.dll\";\r\n  second = \"TestWorldPlugin.dll\";\r\n}\r\n");
    InFolder here(dir.path());
    Capture capture;
    ASSERT_EQ(worldModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    ASSERT_NE(globalWorldPluginManager, nullptr);
    EXPECT_TRUE(globalWorldPluginManager->isInitialized());
    // The library's two static plug-ins, both named "Loaded sample", register on load. The missing
    // entry adds none.
    ASSERT_EQ(globalWorldPluginManager->getPluginCount(), 2);
    WorldPlugin* loaded = globalWorldPluginManager->findPlugin("Loaded sample");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->process(nullptr), 42);
    EXPECT_NE(printed.find("cannot load plug-in Missing.dll"), std::string::npos) << printed;
    // Only the missing library is reported; the one that loaded prints nothing about itself.
    EXPECT_EQ(printed.find("TestWorldPlugin"), std::string::npos) << printed;
    worldModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
}

TEST(WorldPlugins, HostileListsLoadNothingAndStillStart)
{
    // In order: an unclosed block, a plain value, entries that are not strings, and strings that
    // are empty, have a folder part, or climb to the parent folder. None may load the library, and
    // the manager must still start.
    const char* lists[] = {
        "PlugIns\r\n{\r\n  first = \"TestWorldPlugin.dll\"\r\n", // unclosed block
        "PlugIns = \"TestWorldPlugin.dll\";\r\n",                     // not a block
        "PlugIns\r\n{\r\n  a = 7;\r\n  b = {1, 2};\r\n  c { d = \"TestWorldPlugin.dll\"; }\r\n}\r\n",
        "PlugIns\r\n{\r\n  a = \"\";\r\n  b = \"nowhere/TestWorldPlugin.dll\";\r\n  c = \"..\\\\x.dll\";\r\n}\r\n",
    };
    for (const char* list : lists)
    {
        SCOPED_TRACE(list);
        testing_support::TempDir dir;
        std::filesystem::copy_file(TEST_WORLD_PLUGIN, dir / "TestWorldPlugin.so");
        dir.write("Config/World/WorldPluginsD.cfg", list);
        InFolder here(dir.path());
        Capture capture;
        ASSERT_EQ(worldModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
        EXPECT_TRUE(globalWorldPluginManager->isInitialized());
        EXPECT_EQ(globalWorldPluginManager->findPlugin("Loaded sample"), nullptr);
        worldModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    }
}

namespace
{
namespace d3d = platform::d3d8;

// Turns each \n into \r\n so the parser gets the same CRLF text as the config files. A parse
// failure fails the test but still returns the parser.
std::unique_ptr<ConfigParser> parseConfig(std::string text)
{
    std::string crlf;
    for (char c : text)
    {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    auto config = std::make_unique<ConfigParser>();
    EXPECT_TRUE(config->parse(crlf.c_str(), static_cast<int32_t>(crlf.size()))) << text;
    return config;
}

// Has ffprobe decode the first video stream and print "codec,width,height,frames" on one line. It
// runs in the file's own folder.
std::string probe(const std::string& path)
{
    auto r = testing_support::runProcess(
        "/usr/bin/ffprobe",
        {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", path},
        std::filesystem::path(path).parent_path().string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

bool haveFfprobe() { return std::filesystem::exists("/usr/bin/ffprobe"); }

// SetUp resets the fake D3D8 device, attaches the graphics module, opens a 64x48 window at (100,
// 50), and attaches the recorder module. TearDown undoes these in reverse.
class RecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        d3d::resetAll();
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "RecorderTestWindow";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "RecorderTestWindow", "R", 0, 100, 50, 64, 48, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        aviMakerModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
        ASSERT_NE(Graphics::globalAVIMaker, nullptr);
    }
    void TearDown() override
    {
        aviMakerModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        DestroyWindow(window);
        d3d::resetAll();
    }
    // Starts the renderer at the given size with its window hidden. extra adds more config lines,
    // such as screenshot settings.
    void start(int width = 64, int height = 48, const std::string& extra = "")
    {
        config = parseConfig("DisplayMode { resolution = {" + std::to_string(width) + ", " + std::to_string(height) +
                             "}; showwindow = false; }\n" + extra);
        ASSERT_TRUE(renderer->initialize(config.get(), window));
    }
    // Clears to one colour and presents an empty scene. Each call is one frame for the recorder or
    // the screenshot.
    void present(float r, float g, float b)
    {
        const float color[4] = {r, g, b, 1};
        renderer->Clear(true, false, false, color);
        renderer->BeginScene();
        renderer->EndScene();
        renderer->Present();
    }
    Graphics::AVIMakerImpl& recorder() { return *Graphics::globalAVIMaker; }
    // Picks the codec by id from the recorder's list. If it is absent, the test fails and an empty
    // CodecInfo is returned.
    Graphics::CodecInfo codec(DWORD id)
    {
        std::vector<Graphics::CodecInfo> codecs;
        recorder().EnumerateCodecs(codecs);
        for (const auto& c : codecs)
            if (c.codec == id) return c;
        ADD_FAILURE() << "no codec " << id;
        return {};
    }

    testing_support::TempDir dir;
    HWND window = nullptr;
    std::unique_ptr<ConfigParser> config;
};
} // namespace

TEST_F(RecorderTest, RecordsPresentedFramesIntoAviFilesThatOtherReadersOpen)
{
    Capture quiet;
    start();
    // StartAVI is refused until the recorder is initialised.
    EXPECT_FALSE(recorder().StartAVI()) << "not initialised";
    ASSERT_TRUE(recorder().initialize());
    struct Case
    {
        const char* name;
        DWORD codec;
        const char* probed;
    } cases[] = {{"full.avi", comptypeDIB, "rawvideo,64,48,4\n"},
                 {"mjpg.avi", mmioFOURCC('M', 'J', 'P', 'G'), "mjpeg,64,48,4\n"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        recorder().SetAVIParams(path, codec(c.codec), 25);
        EXPECT_EQ(recorder().GetAVIName(), path);
        // The grabber becomes ready with the first present, so only the first case can see
        // StartAVI refused for lack of a frame.
        if (!recorder().GetGrabber().IsReady())
        {
            EXPECT_FALSE(recorder().StartAVI()) << "nothing presented yet";
        }
        present(0, 0, 0);
        ASSERT_TRUE(recorder().StartAVI());
        EXPECT_FALSE(recorder().StartAVI()) << "already recording";
        present(1, 0, 0);
        present(0, 1, 0);
        present(0, 0, 1);
        recorder().StopAVI();
        EXPECT_FALSE(recorder().IsRecording());
        if (haveFfprobe())
        {
            // Both readers count four frames for the three presents after the start.
            EXPECT_EQ(probe(path), c.probed);
        }

        // Our reader: the first frame is the first present after the start, red, bottom-up BGR.
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
        EXPECT_EQ(AVIStreamLength(stream), 4);
        PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
        ASSERT_NE(frames, nullptr);
        auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, 0));
        ASSERT_NE(header, nullptr);
        // The pixels follow the header at biSize. Each pixel is B, G, R, so index 2 is red. The
        // tolerance of 8 covers MJPEG loss.
        const auto* pixel = reinterpret_cast<const uint8_t*>(header) + header->biSize;
        EXPECT_NEAR(pixel[2], 255, 8);
        EXPECT_NEAR(pixel[1], 0, 8);
        EXPECT_NEAR(pixel[0], 0, 8);
        AVIStreamGetFrameClose(frames);
        AVIStreamRelease(stream);
        AVIFileRelease(file);
    }
}

TEST_F(RecorderTest, NumberedScreenshotsOnePerPresent)
{
    start();
    ASSERT_TRUE(recorder().initialize());
    EXPECT_EQ(recorder().GetScreenshotExt(), "jpg");
    // With the numbered-screenshot codec, a zero frame rate is accepted. Each present after the
    // start writes shotNNNNNN.jpg, numbered with six digits from zero.
    recorder().SetAVIParams(dir / "shot", codec(Graphics::CodecInfo::numberedScreenshots), 0);
    ASSERT_TRUE(recorder().StartAVI());
    present(1, 1, 0);
    present(0, 1, 1);
    int w = 0, h = 0;
    ASSERT_TRUE(readJpegSize((dir / "shot000000.jpg").c_str(), &w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    PixelBuffer second = readJpeg((dir / "shot000001.jpg").c_str(), &w, &h);
    ASSERT_TRUE(second);
    // readJpeg gives R, G, B. The second present was cyan (0, 1, 1), so red is near 0.
    EXPECT_NEAR(second[0], 0, 12);
    EXPECT_NEAR(second[1], 255, 12);
    EXPECT_NEAR(second[2], 255, 12);
    EXPECT_FALSE(std::filesystem::exists(dir / "shot000002.jpg"));
    Capture capture;
    recorder().StopAVI();
    EXPECT_EQ(printed, "AVIMakerImpl::StopAVI(): Write AVI File failed\n");
    // After StopAVI no more numbered files appear.
    present(0, 0, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "shot000002.jpg"));
}

TEST_F(RecorderTest, RequestedScreenshotsByExtension)
{
    start();
    ASSERT_TRUE(recorder().initialize());
    present(0, 0, 0); // prepares the grabber
    recorder().RequestScreenshot(dir / "one.BMP");
    present(0, 0, 1);
    const std::string bmp = dir.read("one.BMP");
    // 64 pixels of 3 bytes make 192 bytes a row, times 48 rows, after 70 bytes before the pixels.
    // The upper-case extension is accepted.
    ASSERT_EQ(bmp.size(), 70u + 48u * 192u);
    // The first stored pixel is bottom-left, B first, so a blue clear gives 255 then 0 for the
    // next bytes.
    EXPECT_EQ(uint8_t(bmp[70]), 255); // blue, bottom-left pixel
    EXPECT_EQ(uint8_t(bmp[72]), 0);

    recorder().RequestScreenshot(dir / "two.jpeg");
    present(1, 0, 0);
    int w = 0, h = 0;
    PixelBuffer jpeg = readJpeg((dir / "two.jpeg").c_str(), &w, &h);
    ASSERT_TRUE(jpeg);
    EXPECT_NEAR(jpeg[0], 255, 12);

    Capture capture;
    recorder().RequestScreenshot(dir / "three.png");
    present(1, 0, 0);
    // An extension the recorder does not handle is printed as unsupported, and no file is written.
    EXPECT_EQ(printed, "AVIMakerImpl::StoreScreenshot(\"" + (dir / "three.png") + "\"): Unsupported extension\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "three.png"));
}

// Frames of red over blue, the boundary below a third of the height, read back by their readers:
// the BMP from its bottom row, our JPEG reader, and ffmpeg for the JPEG and the AVI frame.
TEST_F(RecorderTest, PicturesKeepTheirTopAtTheTop)
{
    // The boundary is at row 13, under the third of 48 rows (16). The rows checked, 0, 8, 18 and
    // 47, keep 5 rows away from the edge that JPEG blurs.
    constexpr int kTopRows = 13;
    start();
    ASSERT_TRUE(recorder().initialize());
    present(0, 0, 0);
    auto presentSplit = [&] {
        const float blue[4] = {0, 0, 1, 1};
        renderer->Clear(true, false, false, blue);
        const D3DRECT top{0, 0, 64, kTopRows};
        // ARGB 0xFFFF0000 is opaque red, drawn over the top 13 rows of the blue clear.
        ASSERT_EQ(renderer->GetDevice()->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
        renderer->BeginScene();
        renderer->EndScene();
        renderer->Present();
    };
    // top-down RGB pixel rows from the picture's top; JPEG blurs the rows next to the boundary
    auto expectSplit = [&](const uint8_t* rgb, size_t rowBytes, const char* what) {
        SCOPED_TRACE(what);
        for (int y : {0, kTopRows - 5, kTopRows + 5, 47})
        {
            // The pixel in column 5 of row y, at 3 bytes a pixel.
            const uint8_t* p = rgb + size_t(y) * rowBytes + 5 * 3;
            const bool red = y < kTopRows;
            EXPECT_NEAR(p[0], red ? 255 : 0, 40) << "row " << y;
            EXPECT_NEAR(p[2], red ? 0 : 255, 40) << "row " << y;
        }
    };

    recorder().RequestScreenshot(dir / "split.bmp");
    presentSplit();
    const std::string bmp = dir.read("split.bmp");
    ASSERT_EQ(bmp.size(), 70u + 48u * 192u);
    std::vector<uint8_t> fromBmp(size_t(48) * 192);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // BMP rows run bottom-up, so picture row y is file row 47 - y. BGR is swapped to RGB
            // for expectSplit.
            const uint8_t* bgr = reinterpret_cast<const uint8_t*>(bmp.data()) + 70 + size_t(47 - y) * 192 + x * 3;
            uint8_t* rgb = &fromBmp[size_t(y) * 192 + size_t(x) * 3];
            rgb[0] = bgr[2];
            rgb[1] = bgr[1];
            rgb[2] = bgr[0];
        }
    expectSplit(fromBmp.data(), 192, "BMP");

    recorder().RequestScreenshot(dir / "split.jpg");
    presentSplit();
    int w = 0, h = 0;
    PixelBuffer jpeg = readJpeg((dir / "split.jpg").c_str(), &w, &h);
    ASSERT_TRUE(jpeg);
    expectSplit(jpeg.get(), 192, "JPEG");

    recorder().SetAVIParams(dir / "split.avi", codec(comptypeDIB), 10);
    ASSERT_TRUE(recorder().StartAVI());
    presentSplit();
    Capture quiet;
    recorder().StopAVI();

    // The BMP and our JPEG reader have already been checked, so the skip drops only the ffmpeg
    // decoding.
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed: JPEG and AVI frames not decoded";
    for (const char* name : {"split.jpg", "split.avi"})
    {
        auto r = testing_support::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", dir / name, "-frames:v", "1", "-f",
                                                                 "rawvideo", "-pix_fmt", "rgb24", "-"},
                                             dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(r.out.size(), size_t(64) * 48 * 3) << name;
        expectSplit(reinterpret_cast<const uint8_t*>(r.out.data()), 192, name);
    }
}

TEST_F(RecorderTest, GrabStartsAtTheClientAreaAndStopsAtTheDisplay)
{
    start();
    ASSERT_TRUE(recorder().initialize());
    present(0, 0, 0);
    // Half the window off the display's right edge: the part off the display reads black.
    MoveWindow(window, 1024 - 32, 50, 64, 48, FALSE);
    // A present after the move, before the screenshot is asked for, so the grab sees the new
    // position.
    present(1, 1, 1);
    recorder().RequestScreenshot(dir / "edge.bmp");
    present(1, 1, 1);
    const std::string bmp = dir.read("edge.bmp");
    ASSERT_EQ(bmp.size(), 70u + 48u * 192u);
    // The blue byte of columns 31 and 32 in the bottom row: 255 for white on the display, 0 off
    // it.
    EXPECT_EQ(uint8_t(bmp[70 + 31 * 3]), 255) << "on the display";
    EXPECT_EQ(uint8_t(bmp[70 + 32 * 3]), 0) << "off the display";
}

// A parameter change closes the file at the next present and frees the buffers; the recording
// goes on in name until StopAVI, so StartAVI is refused until then. finalize leaves it too.
TEST_F(RecorderTest, ParameterChangeClosesTheFileButTheRecordingLastsUntilStopped)
{
    start();
    ASSERT_TRUE(recorder().initialize());
    present(0, 0, 0);
    recorder().SetAVIParams(dir / "cut.avi", codec(comptypeDIB), 10);
    ASSERT_TRUE(recorder().StartAVI());
    present(1, 0, 0);
    auto changed = parseConfig("DisplayMode { resolution = {32, 24}; showwindow = false; }\nScreenshotExt = \"bmp\";\n"
                               "ScreenshotQuality = 80;\n");
    // The new size of 32x24 and the screenshot settings take effect at once. The open file and the
    // grabber are dealt with at the next present.
    renderer->SetParams(changed.get());
    EXPECT_EQ(recorder().GetScreenshotExt(), "bmp");
    EXPECT_EQ(recorder().GetScreenshotQuality(), 80);
    present(0, 1, 0);
    EXPECT_FALSE(recorder().GetWriter().IsOpen());
    EXPECT_TRUE(recorder().IsRecording());
    EXPECT_FALSE(recorder().GetGrabber().IsReady());
    present(0, 1, 0);
    // The grabber is prepared again by the second present after the change, at the new width.
    EXPECT_EQ(recorder().GetGrabber().GetWidth(), 32) << "prepared again at the new size";
    EXPECT_FALSE(recorder().StartAVI()) << "still recording";
    if (haveFfprobe())
    {
        // The file holds only the one frame recorded at 64x48 before the change.
        EXPECT_EQ(probe(dir / "cut.avi"), "rawvideo,64,48,1\n");
    }
    {
        Capture capture;
        recorder().StopAVI();
        EXPECT_EQ(printed, "AVIMakerImpl::StopAVI(): Write AVI File failed\n");
    }
    EXPECT_FALSE(recorder().IsRecording());

    recorder().SetAVIParams(dir / "again.avi", codec(comptypeDIB), 10);
    ASSERT_TRUE(recorder().StartAVI());
    // finalize closes the writer but leaves the recording flag set, so a later StartAVI is refused
    // until StopAVI.
    recorder().finalize();
    EXPECT_FALSE(recorder().GetWriter().IsOpen());
    EXPECT_TRUE(recorder().IsRecording());
    ASSERT_TRUE(recorder().initialize());
    EXPECT_FALSE(recorder().StartAVI()) << "still recording after finalize";
}

TEST_F(RecorderTest, WriterRefusesWhatItCannotRecord)
{
    start();
    ScreenGrabber grabber;
    AviWriter writer(grabber);
    Graphics::CodecInfo dib;
    dib.codec = comptypeDIB;
    // The writer opens only with a ready grabber, a non-zero frame rate, and a codec it knows.
    EXPECT_FALSE(writer.Open(dir / "a.avi", &dib, 25)) << "grabber not ready";
    ASSERT_TRUE(grabber.Prepare());
    // 64 pixels times 3 bytes, already a multiple of four.
    EXPECT_EQ(grabber.GetRowBytes(), 192);
    EXPECT_FALSE(writer.Open(dir / "a.avi", &dib, 0)) << "no frame rate";
    Graphics::CodecInfo unknown;
    unknown.codec = mmioFOURCC('N', 'O', 'N', 'E');
    EXPECT_FALSE(writer.Open(dir / "b.avi", &unknown, 25));
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(writer.WriteFrame());
    {
        InFolder here(dir.path());
        // An empty name and no codec are accepted and write default.avi in the current folder,
        // which is why the folder is switched first.
        ASSERT_TRUE(writer.Open("", nullptr, 25));
        EXPECT_TRUE(writer.WriteFrame());
        writer.Close();
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "default.avi"));
}

TEST(ScreenGrabberRows, OddWidthsArePaddedToFourBytes)
{
    d3d::resetAll();
    ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "GrabberRowsWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "GrabberRowsWindow", "G", 0, 0, 0, 641, 10, nullptr, nullptr, nullptr, nullptr);
    auto config = parseConfig("DisplayMode { resolution = {641, 10}; showwindow = false; }\n");
    ASSERT_TRUE(renderer->initialize(config.get(), window));
    ScreenGrabber grabber;
    ASSERT_TRUE(grabber.Prepare());
    // 641 pixels times 3 is 1923 bytes, padded to 1924, a multiple of four. The image is 1924
    // times 10 rows = 19240 bytes.
    EXPECT_EQ(grabber.GetRowBytes(), 1924);
    EXPECT_EQ(grabber.GetImageSize(), 19240);
    grabber.Release();
    // Release returns the grabber to not ready, as before Prepare.
    EXPECT_FALSE(grabber.IsReady());
    graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    DestroyWindow(window);
    d3d::resetAll();
}
