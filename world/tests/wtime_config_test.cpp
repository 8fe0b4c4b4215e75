// The world timer's settings script, its trace log, the trace filter and window, duration
// tracing on a test clock, and the heap checks.
#include "TimerTestSupport.h"

#include "common/include/AsyncLogFile.h"
#include "common/include/RealTimer.h"
#include "common/tests/TestClock.h"
#include "platform/win32/runtime.h"
#include "tools/testing/HeldRead.h"
#include "tools/testing/TempDir.h"
#include "tools/testing/UnixSocket.h"
#include "world/Source/wTime/LuaState.h"
#include "world/Source/wTime/wTimeState.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace timertest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wTimeDetail::Settings;
using wTimeDetail::settings;

namespace
{
// Tests the world timer's start-up and tracing. wTime::Init reads a Lua settings script from a
// temporary working directory, copies its globals into the shared Settings reached through
// settings(), and opens the trace log they ask for; wTime::Shutdown writes out and closes that
// log. Cases check how each global is typed, how failed, oversized, slow or odd scripts are
// reported and what they leave set, the library the script sees and its answers, the trace window
// and name filter, durations on a test clock, and heap checks. Settings and the scheduler are
// shared, so loops over cases call reset() before each row.
const char* const kScript = "Config/ModelTimer/ModelTimer.lua";
// The tests read the trace log back from here: logAfterShutdown expects the default log name in
// the settings to land on this path under the temporary working directory.
const char* const kLog = "Temp/Jorvath.log";

// Gives each test a fresh temporary directory as its working directory, so the relative script and
// log paths of the timer resolve inside it.
class ConfigTest : public TimerTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the folder is made in the directory the fixture's members
        // have already entered.
        TimerTest::SetUp();
        // The log is written under Temp, so the folder has to exist before Init opens the log.
        dir.mkdir("Temp");
    }
    void TearDown() override
    {
        // The base tear-down runs before the global clock pointer is cleared, so anything it shuts
        // down still sees the clock a test may have set.
        TimerTest::TearDown();
        // One test points the global clock at a RealTimer on its own stack; clearing it here keeps
        // a dangling pointer out of later tests, and one test asserts the pointer starts out null.
        hightimer::globalRealTimer = nullptr;
    }
    // Overwrites the file at the path Init reads, so a row's script replaces the previous row's
    // script.
    void script(const std::string& text) { dir.write(kScript, text); }
    // Shuts the timer down (which writes the log) and reads the log.
    std::string logAfterShutdown()
    {
        wTime::Shutdown();
        return dir.read(kLog);
    }
    // A priority queue can only be read by popping it, so the queue is copied and the copy is
    // drained, leaving the settings untouched. With StopTimes = {30, 10} the result is 10 then 30:
    // the top comes out smallest first.
    static std::vector<double> stopTimes()
    {
        std::vector<double> out;
        wTime::StopTimeQueue copy = wTime::GetStopTimes();
        for (; !copy.empty(); copy.pop()) out.push_back(copy.top());
        return out;
    }

    // The directory the test works in; it is declared before cwd, so it is made first and removed
    // last.
    testing_support::TempDir dir;
    // Being the last member, it is destroyed first: the working directory is restored before the
    // temporary directory is deleted.
    testing_support::ScopedCwd cwd{dir.path()};
};

// Each row starts from reset settings, writes a script, runs Init, and expects nothing printed and
// a Lua state left open before the row's own check reads the settings.
TEST_F(ConfigTest, GlobalsAreTakenByTheirTypes)
{
    // One row of the table: a label for the failure trace, the script text, and a check run on the
    // settings Init produced.
    struct Case
    {
        const char* name;
        const char* script;
        std::function<void(const Settings&)> check;
    };
    // The empty script shows the defaults. The begin and end times of the trace window are
    // DBL_MAX, so no trace is written until a script moves them.
    const std::vector<Case> cases = {
        {"sets nothing", "",
         [](const Settings& c) {
             EXPECT_FALSE(c.traceOn);
             EXPECT_DOUBLE_EQ(c.checkMemoryTimeStep, -1.0);
             EXPECT_TRUE(c.recordAcceleration);
             EXPECT_DOUBLE_EQ(c.traceBeginTime, DBL_MAX);
             EXPECT_DOUBLE_EQ(c.traceEndTime, DBL_MAX);
         }},
        {"every global",
         "TraceOn = true TraceDurationOn = true TraceCommandsDiscreteOn = true TraceCommandsAnalogOn = true\n"
         "TraceObjectsOn = true TraceFramesOn = true TraceDurationMin = 0.25 TraceBeginTime = 10\n"
         "TraceEndTime = 20 RecordModelTimeAccelerationToTrack = false ConstTimeStep = 0.02\n"
         "CheckMemoryTimeStep = 5 CheckMemoryAtEveryTimeStep = true\n"
         "TraceNames = {'a', 'b'} ExcludeNames = {'c'} StopTimes = {30, 10}\n",
         [](const Settings& c) {
             // All seven boolean switches are checked in one expectation; any one left false fails
             // it.
             EXPECT_TRUE(c.traceOn && c.traceDurationOn && c.traceCommandsDiscreteOn && c.traceCommandsAnalogOn &&
                         c.traceObjectsOn && c.traceFramesOn && c.checkMemoryAtEveryTimeStep);
             EXPECT_DOUBLE_EQ(c.traceDurationMin, 0.25);
             EXPECT_DOUBLE_EQ(c.traceBeginTime, 10);
             EXPECT_DOUBLE_EQ(c.traceEndTime, 20);
             EXPECT_FALSE(c.recordAcceleration);
             EXPECT_DOUBLE_EQ(c.constTimeStep, 0.02);
             EXPECT_DOUBLE_EQ(c.checkMemoryTimeStep, 5);
             // The names are kept in the order the script lists them.
             EXPECT_THAT(c.traceNames, ElementsAre("a", "b"));
             EXPECT_THAT(c.excludeNames, ElementsAre("c"));
         }},
        {"only booleans switch, numbers and numeric strings count as numbers",
         "TraceOn = 1 TraceFramesOn = 'true' TraceDurationMin = '0.5' TraceBeginTime = 'soon'\n"
         "TraceNames = {'a', 7, true, {}, 'b'} StopTimes = {30, 'x', '20', 0/0, false, 10}\n",
         [](const Settings& c) {
             // A switch only takes a real boolean: the number 1 and the string 'true' leave
             // traceOn and traceFramesOn at their reset value, false.
             EXPECT_FALSE(c.traceOn);
             EXPECT_FALSE(c.traceFramesOn);
             // The string '0.5' counts as a number. 'soon' does not, so traceBeginTime keeps
             // DBL_MAX.
             EXPECT_DOUBLE_EQ(c.traceDurationMin, 0.5);
             EXPECT_DOUBLE_EQ(c.traceBeginTime, DBL_MAX);
             // A number in a name list becomes its text (7 gives "7"), while true and {} are
             // dropped. In StopTimes, '20' counts as a number and 'x', false and 0/0 are dropped,
             // so {30, 'x', '20', 0/0, false, 10} gives 10, 20 and 30 in queue order.
             EXPECT_THAT(c.traceNames, ElementsAre("a", "7", "b"));
             // NaN never comes due and would hold back the rest
             EXPECT_THAT(stopTimes(), ElementsAre(10.0, 20.0, 30.0));
         }},
    };
    // reset() runs before every row, so a row never sees the settings or the queue the previous
    // row left.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        script(c.script);
        // The capture is made before Init, so text() holds only what this row's Init printed.
        PrintCapture printed;
        wTime::Init();
        EXPECT_EQ(PrintCapture::text(), "");
        // A script that ran keeps its Lua state open in the settings; a missing script leaves it
        // null.
        EXPECT_NE(settings().lua, nullptr);
        c.check(settings());
    }
}

TEST_F(ConfigTest, AbsentGlobalsKeepOrResetTheirSettings)
{
    // A reference into the shared settings: the values set below stand in for an earlier
    // configuration, and the checks read what Init left in the same object.
    Settings& c = settings();
    c.traceOn = c.traceFramesOn = true;
    c.traceDurationMin = 3;
    c.constTimeStep = 0.5;
    c.recordAcceleration = false;
    c.checkMemoryTimeStep = 2;
    c.checkMemoryAtEveryTimeStep = true;
    c.traceNames = {"x"};
    c.excludeNames = {"y"};
    c.stopTimes.push(5);
    // With no log name, no trace log is opened, even though traceOn stays true.
    c.traceLogName.clear();   // no log for this one
    // Each global here has the wrong type: a string for a boolean, a number for a boolean, a table
    // for a number, a string for a list. Each counts as absent.
    script("TraceOn = 'yes' RecordModelTimeAccelerationToTrack = 0 CheckMemoryTimeStep = {} TraceNames = 'x'");
    wTime::Init();
    // Absent switches and numbers keep their earlier values: traceOn, traceFramesOn,
    // traceDurationMin and constTimeStep stay as set above.
    EXPECT_TRUE(c.traceOn);
    EXPECT_TRUE(c.traceFramesOn);
    EXPECT_DOUBLE_EQ(c.traceDurationMin, 3);
    EXPECT_DOUBLE_EQ(c.constTimeStep, 0.5);
    // Unlike those, recordAcceleration, the two heap-check settings, both name lists and the stop
    // times go back to their defaults when absent.
    EXPECT_TRUE(c.recordAcceleration);
    EXPECT_DOUBLE_EQ(c.checkMemoryTimeStep, -1);
    EXPECT_FALSE(c.checkMemoryAtEveryTimeStep);
    EXPECT_TRUE(c.traceNames.empty());
    EXPECT_TRUE(c.excludeNames.empty());
    EXPECT_TRUE(stopTimes().empty());
    EXPECT_EQ(wTime::GetTraceLog(), nullptr);
}

// No script is written, so Init finds no file at the script path.
TEST_F(ConfigTest, AMissingScriptLeavesTheSettingsAndOpensNoState)
{
    settings().traceFramesOn = true;
    settings().stopTimes.push(4);
    PrintCapture printed;
    wTime::Init();
    // This message has a space after the "::", which the messages of a script that fails to run do
    // not.
    EXPECT_EQ(PrintCapture::text(), "Model Timer:: Can't find Lua script\n");
    // No Lua state is opened, and the settings set by hand stay as they were.
    EXPECT_EQ(settings().lua, nullptr);
    EXPECT_TRUE(settings().traceFramesOn);
    EXPECT_THAT(stopTimes(), ElementsAre(4.0));
    // the frames switch asks for the log
    EXPECT_NE(wTime::GetTraceLog(), nullptr);
    // Shutdown closes the log that traceFramesOn opened, and the log pointer goes back to null.
    wTime::Shutdown();
    EXPECT_EQ(wTime::GetTraceLog(), nullptr);
}

// Each row's script fails part-way or breaks a bound. The row gives the printed message, the
// traceOn the script left, and how many trace names and stop times survive.
TEST_F(ConfigTest, AFailedScriptIsReportedAndWhatItSetIsKept)
{
    struct Case
    {
        const char* name;
        std::string script;
        const char* message;
        bool traceOn;
        // How many trace names are expected to survive the failure; most rows keep none.
        size_t traceNames = 0;
        double seconds = 120;   // most rows end by their work or memory, however slow the machine
        // How many stop times are expected to survive; only the row whose strings stay within the
        // bound keeps any.
        size_t stopTimes = 0;
    };
    // The 16 MB bound covers both name lists together. Twenty names of 2^20 bytes make 20 MB, and
    // that list is dropped whole. Ten in each list make 10 MB for TraceNames, which is kept (10
    // names), and another 10 MB for ExcludeNames, which passes the bound, so ExcludeNames stays
    // empty.
    const std::string namesPastTheirBound =
        "Model Timer::Can't execute Lua file TraceNames and ExcludeNames hold more than 16 MB\n";
    const std::vector<Case> cases = {
        {"runtime error", "TraceOn = true\nlocal x = nil + 1\nTraceFramesOn = true",
         "Model Timer::Can't execute Lua file ./Config/ModelTimer/ModelTimer.lua:2: attempt to perform arithmetic on "
         "a nil value\n",
         true},
        {"syntax error", "TraceOn = true\nTraceFramesOn = = true",
         "Model Timer::Can't execute Lua file ./Config/ModelTimer/ModelTimer.lua:2: unexpected symbol near '='\n",
         false},
        {"error object that is no text", "TraceOn = true error({})",
         "Model Timer::Can't execute Lua file (error object is not a string)\n", true},
        {"a first line for the shell", "#!/usr/bin/env lua\nTraceOn = true\nlocal x = nil + 1",
         "Model Timer::Can't execute Lua file ./Config/ModelTimer/ModelTimer.lua:3: attempt to perform arithmetic on "
         "a nil value\n",
         true},
        // the names are copied out of the script's memory: a list may name one long string many times
        {"names past their bound",
         "TraceOn = true local s = ('x'):rep(2^20) TraceNames = {} for i = 1, 20 do TraceNames[i] = s end",
         namesPastTheirBound.c_str(), true},
        {"names past their bound together",
         "TraceOn = true local s = ('x'):rep(2^20) TraceNames, ExcludeNames = {}, {}\n"
         "for i = 1, 10 do TraceNames[i] = s ExcludeNames[i] = s end",
         namesPastTheirBound.c_str(), true, 10},
        // each string of the stop times is read whole to convert it: a list that names one long
        // string many times would keep the timer converting for hours
        {"stop times past their bound",
         "TraceOn = true local s = (' '):rep(2^22) StopTimes = {7} for i = 2, 2^8 do StopTimes[i] = s end",
         "Model Timer::Can't execute Lua file StopTimes holds more than 16 MB of text\n", true},
        {"stop times within their bound", "TraceOn = true local s = (' '):rep(2^22) .. '7' StopTimes = {s, s, s}",
         "", true, 0, 120, 3},
        {"a file too large to read", "TraceOn = true\n" + std::string(16u << 20, ' '),
         "Model Timer::Can't execute Lua file the file is larger than 16 MB\n", false},
        // once the script's allowance is spent its globals are read as they stand: none of its
        // code runs again
        {"globals read through a function after the script ran too long",
         "TraceOn = true setmetatable(_G, {__index = function() return true end}) while true do end",
         "Model Timer::Can't execute Lua file the script runs too long\n", true},
        // the reads of the globals come out of the script's own allowance
        {"globals whose reading takes what the script left",
         "TraceOn = true for i = 1, 7e7 do end\n"
         "setmetatable(_G, {__index = function(t, k) if k == 'TraceFramesOn' then for i = 1, 5e7 do end return true end end})",
         "Model Timer::Can't execute Lua file the script runs too long\n", true},
        {"globals whose reading takes the memory the script left",
         "TraceOn = true hoard = {} for i = 1, 40 do hoard[i] = ('x'):rep(2^20) .. i end\n"
         "setmetatable(_G, {__index = function(t, k) if k == 'TraceFramesOn' then\n"
         "  for i = 41, 80 do hoard[i] = ('x'):rep(2^20) .. i end return true end end})",
         "Model Timer::Can't execute Lua file not enough memory\n", true},
        // unique strings until the memory is full leave Lua's string table wanting to grow: a
        // new name would fail to be made
        {"globals whose reading takes more memory after the script filled it with names",
         "TraceOn = true TraceNames = {1.5} hoard = {} local n = 0\n"
         "setmetatable(_G, {__index = function(t, k) if k == 'TraceFramesOn' then\n"
         "  for i = 1, 20 do hoard[#hoard + 1] = ('x'):rep(2^20) .. i end return true end end})\n"
         "local function fill() local t = {} hoard[#hoard + 1] = t while true do n = n + 1 t[#t + 1] = 'x' .. n end end\n"
         "for i = 1, 100 do pcall(fill) end",
         "Model Timer::Can't execute Lua file not enough memory\n", true, 1},
        // a function that fills the memory while the globals are read leaves the others readable
        {"globals read after a function filled the memory",
         "TraceOn = true TraceNames = {'a'} hoard = {}\n"
         "setmetatable(_G, {__index = function(t, k) if k == 'TraceFramesOn' then\n"
         "  local i = 0 while true do i = i + 1 hoard[i] = {} end end end})",
         "Model Timer::Can't execute Lua file not enough memory\n", true, 1},
        // past its time a read's allocations fail: the script's function may catch that and
        // answer, or the timer thread may stop it first
        {"a global read through a function that catches the end of the time",
         "TraceOn = true local s = ('x'):rep(2^18)\n"
         "setmetatable(_G, {__index = function(t, k) if k == 'TraceFramesOn' then\n"
         "  pcall(function() local i = 0 while true do i = i + 1 local t = s .. i end end) return true end end})",
         "Model Timer::Can't execute Lua file the script runs too long\n", true, 0, 1},
    };
    // Every row starts from reset settings. Its seconds allowance is set before Init, because the
    // time and memory rows depend on it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        // 120 seconds for most rows, so they end by their own work or memory. The row caught at
        // the end of its time gets 1 second.
        settings().scriptSeconds = c.seconds;
        script(c.script);
        PrintCapture printed;
        wTime::Init();
        EXPECT_EQ(PrintCapture::text(), c.message);
        EXPECT_EQ(settings().traceOn, c.traceOn);
        // No row keeps traceFramesOn: in each one that global is set after the failure, or it is
        // read through a function that fails, runs out of time or runs out of memory.
        EXPECT_FALSE(settings().traceFramesOn);
        // In rows that fill memory and keep TraceNames = {1.5} or {'a'}, that one name is still
        // copied.
        EXPECT_EQ(settings().traceNames.size(), c.traceNames);
        EXPECT_TRUE(settings().excludeNames.empty());
        // Only the "within their bound" row keeps stop times, three of them.
        EXPECT_EQ(stopTimes().size(), c.stopTimes);
    }
}

// The script runs without io, os, debug or package, and any script that loops, recurses, allocates
// or catches its own failures is still stopped with a reported reason while what it set first is
// kept.
TEST_F(ConfigTest, TheScriptRunsWithoutFileSystemDebugOrLibraryLoading)
{
    struct Case
    {
        const char* name;
        const char* script;
        // Checked by substring because the message also holds the script's path or a position.
        const char* message;   // a part of the failure message, or "" for none
    };
    // The first row sets TraceOn to the result of its checks, so true means only the data
    // libraries are present. The finalizer row fails at newproxy, which is not among the script's
    // globals. The failing-reads row names TraceDurationOn: TraceOn is set in _G, so __index first
    // runs for TraceDurationOn. The fill-and-keep rows must end without any message.
    const std::vector<Case> cases = {
        {"only the data libraries",
         "TraceOn = io == nil and os == nil and debug == nil and package == nil and require == nil and\n"
         "  dofile == nil and loadfile == nil and type(string.format) == 'function' and\n"
         "  type(table.insert) == 'function' and type(math.floor) == 'function' and type(pairs) == 'function'",
         ""},
        {"endless loop", "TraceOn = true while true do end", "the script runs too long"},
        {"endless memory", "TraceOn = true local t = {} local s = 'x' while true do s = s .. s t[#t + 1] = s end",
         "not enough memory"},
        // a coroutine's failure is the resumer's to catch: the script then ends as if nothing happened
        {"an endless loop in a coroutine whose failure is caught",
         "TraceOn = true coroutine.resume(coroutine.create(function() while true do end end))",
         "the script runs too long"},
        {"an endless loop that catches its own errors",
         "TraceOn = true while true do pcall(function() while true do end end) end", "the script runs too long"},
        {"an error handler that never ends",
         "TraceOn = true xpcall(function() while true do end end, function() while true do end end)",
         "the script runs too long"},
        {"error handlers get the error object",
         "TraceOn = select(2, xpcall(function() error('e', 0) end, function(m) return m == 'e' end)) and\n"
         "  select(2, xpcall(error, function() error('again') end)) == 'error in error handling' and\n"
         "  select('#', xpcall(function() return 1, nil, 3 end, print)) == 4",
         ""},
        {"a finalizer that never ends",
         "TraceOn = true local p = newproxy(true) getmetatable(p).__gc = function() while true do end end\n"
         "p = nil collectgarbage()",
         "newproxy"},
        {"globals whose reading fails",
         "TraceOn = true setmetatable(_G, {__index = function(t, k) error('no ' .. k, 0) end})",
         "Model Timer::Can't execute Lua file no TraceDurationOn\n"},
        {"globals whose reading never ends",
         "TraceOn = true setmetatable(_G, {__index = function() while true do end end})", "the script runs too long"},
        {"memory the script fills and keeps",
         "TraceOn = true hoard = {} local keep = {} for i = 1, 100 do keep[i] = false end\n"
         "local function fill() local t = {} hoard[#hoard + 1] = t while true do t[#t + 1] = {} end end\n"
         "local function grab(i, k) keep[i] = string.rep('y', k) end\n"
         "for i = 1, 100 do pcall(fill) end for k = 60, 1, -1 do pcall(grab, k, k) end\n",
         ""},
        // Lua grows a resumed coroutine's stack, and makes its "C stack overflow", where a failure
        // ends the process
        {"coroutines resumed with many values when the memory is used up",
         "TraceOn = true hoard = {} local keep = {} for i = 1, 100 do keep[i] = false end\n"
         "local function fill() local t = {} hoard[#hoard + 1] = t while true do t[#t + 1] = {} end end\n"
         "local function grab(i, k) keep[i] = string.rep('y', k) end\n"
         "local cos, values = {}, {} for i = 1, 10 do cos[i] = coroutine.create(function() end) end\n"
         "for i = 1, 50 do values[i] = i end\n"
         "local function resume(...) pcall(coroutine.resume, cos[1], ...)\n"
         "  for i = 1, 100 do pcall(fill) end for k = 60, 1, -1 do pcall(grab, k, k) end\n"
         "  for i = 2, 10 do pcall(coroutine.resume, cos[i], ...) end end\n"
         "resume(unpack(values))\n",
         ""},
        {"coroutines nested past the C stack when the memory is used up",
         "TraceOn = true hoard = {} local keep = {} for i = 1, 100 do keep[i] = false end\n"
         "local function fill() local t = {} hoard[#hoard + 1] = t while true do t[#t + 1] = {} end end\n"
         "local function grab(i, k) keep[i] = string.rep('y', k) end\n"
         "local cos = {} for i = 1, 260 do cos[i] = coroutine.create(function() coroutine.resume(cos[i + 1]) end) end\n"
         "for i = 1, 100 do pcall(fill) end for k = 60, 1, -1 do pcall(grab, k, k) end coroutine.resume(cos[1])\n",
         ""},
        // and "error in error handling" for a coroutine whose calls pass Lua's limit from a
        // resume just below it (the first run shows the script gets there; the message is no
        // constant of the script, nor of xpcall once dropped, which would keep it made)
        {"a coroutine failing in its error handling when the memory is used up",
         "TraceOn = true xpcall = nil hoard = {} local keep = {} for i = 1, 100 do keep[i] = false end\n"
         "local function fill() local t = {} hoard[#hoard + 1] = t while true do t[#t + 1] = {} end end\n"
         "local function grab(i, k) keep[i] = string.rep('y', k) end\n"
         "local t = setmetatable({}, {__index = function(t, k) return t[k] end})\n"
         "local function deep(n, f) if n > 0 then deep(n - 1, f) return end f() end\n"
         "local function last(full) if full then for i = 1, 100 do pcall(fill) end\n"
         "  for k = 60, 1, -1 do pcall(grab, k, k) end end return t.x end\n"
         "local function bottom(full, ...) deep(60, function() end) deep(20, function() return last(full) end) end\n"
         "local pad = {} for i = 1, 500 do pad[i] = i end\n"
         "local function nested(full) local cos, answer = {}\n"
         "  for i = 1, 198 do\n"
         "    cos[i] = coroutine.create(function() local _, m = coroutine.resume(cos[i + 1]) answer = answer or m end)\n"
         "  end\n"
         "  cos[199] = coroutine.create(function() bottom(full, unpack(pad)) end) coroutine.resume(cos[1]) return answer end\n"
         "if nested(false) ~= 'error in error ' .. 'handling' then error('not at the limit') end nested(true)\n",
         ""},
        {"a number as error object with the memory used up",
         "TraceOn = true hoard = {} local keep = {} for i = 1, 100 do keep[i] = false end\n"
         "local function fill() local t = {} hoard[#hoard + 1] = t while true do t[#t + 1] = {} end end\n"
         "local function grab(i, k) keep[i] = string.rep('y', k) end\n"
         "for i = 1, 100 do pcall(fill) end for k = 60, 1, -1 do pcall(grab, k, k) end error(1.5, 0)\n",
         "Model Timer::Can't execute Lua file 1.5\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        // No log is needed for these rows, so none is opened.
        settings().traceLogName.clear();
        // these end by their instructions or memory, however slow the machine
        settings().scriptSeconds = 120;
        script(c.script);
        PrintCapture printed;
        wTime::Init();
        // Every script sets TraceOn to true before anything that can fail, so this holds for the
        // failing rows too.
        EXPECT_TRUE(settings().traceOn);
        // An empty message means the script must end without printing anything.
        if (*c.message)
            EXPECT_THAT(PrintCapture::text(), HasSubstr(c.message));
        else
            EXPECT_EQ(PrintCapture::text(), "");
    }
}

// A valid Lua 5.1 chunk, precompiled, of "TraceOn = true" (8-byte size_t and doubles, little endian).
std::string precompiledTraceOn()
{
    // The length is given because the header bytes hold zeros, which would end a C string early.
    std::string out("\x1bLua\x51\x00\x01\x04\x08\x04\x08\x00", 12);
    // Appends the four bytes of the value as they lie in memory.
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    // Writes an 8-byte length and then the text with its closing zero, so "TraceOn" gives a length
    // of 8 followed by 8 bytes.
    auto text = [&](const char* t) {
        const uint64_t n = std::strlen(t) + 1;
        out.append(reinterpret_cast<const char*>(&n), 8);
        out.append(t, n);
    };
    text("=chunk");
    u32(0);                          // line defined
    u32(0);                          // last line defined
    out.append("\x00\x00\x02\x02", 4); // upvalues, parameters, vararg, stack size
    // The count of the three instructions that follow.
    u32(3);
    u32(0x00800002);                 // LOADBOOL 0 1 0
    u32(0x00000007);                 // SETGLOBAL 0 "TraceOn"
    u32(0x0080001E);                 // RETURN 0 1
    // The count of constants: the single name "TraceOn".
    u32(1);
    out += '\x04';
    text("TraceOn");
    // The four counts below leave the function with no nested functions and no debug data.
    u32(0);                          // functions
    u32(0);                          // line info
    u32(0);                          // locals
    u32(0);                          // upvalue names
    return out;
}

// The chunk as a Lua string literal.
std::string quoted(const std::string& bytes)
{
    // Every byte is written as a decimal escape, so the ESC byte becomes \27. Each escape starts
    // with its own backslash, so digits from neighbouring bytes never run together, and zeros and
    // quotes pass unchanged.
    std::string out = "\"";
    for (unsigned char c : bytes) out += "\\" + std::to_string(int(c));
    return out + "\"";
}

TEST_F(ConfigTest, PrecompiledChunksAreRefused)
{
    // The same chunk bytes are used for every row: as the whole script file, and quoted inside a
    // text script.
    const std::string chunk = precompiledTraceOn();
    struct Case
    {
        const char* name;
        std::string script;
        const char* message;
        bool traceOn;
    };
    // The file row is refused before running, so traceOn stays false. The loadstring row checks
    // that a text chunk given a name still loads and that string.dump is absent. In the
    // load-in-pieces row, the first piece is only the ESC byte: i == 1 shows the refusal comes
    // after one read, while a text chunk fed in two pieces still returns 2 and a reader returning
    // a table gets that error.
    const std::vector<Case> cases = {
        {"the script file", chunk, "Model Timer::Can't execute Lua file precompiled chunks are refused\n", false},
        {"loadstring",
         "local f, e = loadstring(" + quoted(chunk) + ")\n"
         "TraceOn = f == nil and e == 'precompiled chunks are refused' and string.dump == nil and\n"
         "  loadstring('return 1', 'n')() == 1",
         "", true},
        {"load in pieces",
         "local parts = {'\\27', " + quoted(chunk.substr(1)) + "}\n"
         "local i = 0\n"
         "local f, e = load(function() i = i + 1 return parts[i] end)\n"
         "local text = {'return ', '2'}\n"
         "local j = 0\n"
         "TraceOn = f == nil and e == 'precompiled chunks are refused' and i == 1 and\n"
         "  load(function() j = j + 1 return text[j] end)() == 2 and\n"
         "  select(2, load(function() return {} end)):find('reader function must return a string', 1, true) ~= nil",
         "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        script(c.script);
        PrintCapture printed;
        wTime::Init();
        // For the two script rows, TraceOn is the result of their checks, so true means every
        // check passed.
        EXPECT_EQ(settings().traceOn, c.traceOn);
        EXPECT_EQ(PrintCapture::text(), c.message);
    }
}

// The script's pattern functions and rep give what Lua 5.1's own give (the expected texts are
// the library's answers to the same script), errors included.
TEST_F(ConfigTest, StringFunctionsAnswerAsLuas)
{
    // try wraps pcall, so a failure becomes "error:" plus its message and a success becomes its
    // results joined by commas. Each call adds one text to TraceNames, in order, and the copied
    // names are compared one by one with the expected list.
    script(R"lua(local function show(...)
  local t = {}
  for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end
  return table.concat(t, ",")
end
local function try(f, ...) local r = {pcall(f, ...)} if r[1] then return show(select(2, unpack(r))) end return "error:" .. tostring(r[2]) end
local function words(s, p) local t = {} for a, b in s:gmatch(p) do t[#t + 1] = tostring(a) .. (b and ("=" .. tostring(b)) or "") end return table.concat(t, "|") end
TraceNames = {
  try(string.find, "hello world", "o w"),
  try(string.find, "hello", "l+"),
  try(string.find, "hello", "(l)(l)"),
  try(string.find, "a.b", ".", 1, true),
  try(string.find, "abc", "b", -1),
  try(string.find, "abc", "", 10),
  try(string.find, "a+b", "+"),
  try(string.find, "aaa", "a-", 2),
  try(string.find, "abcabc", "c", -2),
  try(string.find, "x^y", "^y"),
  try(string.find, "x^y", "x^"),
  try(string.match, "key = value", "^(%w+)%s*=%s*(%w+)$"),
  try(string.match, "  trim me  ", "^%s*(.-)%s*$"),
  try(string.match, "x(a(b)c)y", "%b()"),
  try(string.match, "THE (quick) fox", "%f[%a]%a+", 5),
  try(string.match, "hello", "()ll()"),
  try(string.match, "abcabc", "(abc)%1"),
  try(string.match, "[a]", "[%[]"),
  try(string.match, "a-b-c", "[a-]+"),
  try(string.match, "2024-01-05", "(%d+)-(%d+)-(%d+)"),
  try(string.match, "hello", ".-(l+)(.*)"),
  try(string.match, "Mixed CASE 42!", "(%u+)%s(%d+)(%p)"),
  try(string.match, "tab\there", "%c"),
  try(string.match, "FACE cafe", "%x+$"),
  try(string.match, "abc", "[^a]+"),
  try(string.match, "a.b", "%."),
  try(string.match, "end", "d$"),
  try(string.match, "en$d", "n$d"),
  try(string.match, "aaab", "a?a?b"),
  try(string.match, "", ".*"),
  try(string.match, "x", "()"),
  try(string.gsub, "hello world", "o", "0"),
  try(string.gsub, "hello world", "(%w+)", "<%1>"),
  try(string.gsub, "abc", "%w", "%0%0"),
  try(string.gsub, "abc", "", "-"),
  try(string.gsub, "hello world", "%w+", {hello = "HI", world = false}),
  try(string.gsub, "hello", "l", function(c) return nil end),
  try(string.gsub, "hello", "(h)(e)", function(a, b) return b .. a end),
  try(string.gsub, "abc", "^a", "x"),
  try(string.gsub, "aaa", "a", "b", 2),
  try(string.gsub, "abc", "b", "%%"),
  try(string.gsub, "abc", "b", "%x"),
  try(string.gsub, "abc", "b", 7),
  try(string.gsub, "abc", "(b)", "%2"),
  try(string.gsub, "abc", "b", {b = {}}),
  try(string.gsub, "abc", "b", true),
  try(string.gsub, "a b", "()", "%1"),
  words("one two  three", "%a+"),
  words("k1=v1, k2=v2", "(%w+)=(%w+)"),
  words("abc", "x*"),
  words("^a^b", "^%a"),
  try(string.find, "a", "[a"),
  try(string.match, "a", "%"),
  try(string.match, "a", "(a"),
  try(string.match, "a", "a)"),
  try(string.match, "a", "%1"),
  try(string.match, "a", "%b"),
  try(string.match, "a", "%fa"),
  try(string.find, "a", ("()"):rep(33)),
  try(string.rep, "x", 3),
  try(string.rep, "ab", 0),
  try(string.rep, "ab", -1),
  try(string.rep, "", 5),
  try(string.rep, "ab", 2.7),
  try(string.rep, "x", 2^32 + 3),
  try(string.rep, "ab", 2^31),
  try(("x").find, "a\0b", "\0"),
  try(("x").find, "a\0b", "%z"),
  try(("x").match, "a\0b", "[%z]"),
  try(string.match, "aa", "()%1"),
  try(string.gsub, "ab", "()%1", "x"),
  show(string.gfind == string.gmatch),
}
)lua");
    PrintCapture printed;
    wTime::Init();
    // Any printed text would mean the script failed, and none of the names would be copied.
    EXPECT_EQ(PrintCapture::text(), "");
    // Worked examples: find("hello world", "o w") gives "5,7"; gsub("abc", "", "-") matches the
    // empty string at all four positions, giving "-a-b-c-,4"; words("abc", "x*") gives four empty
    // matches joined as "|||".
    const std::vector<std::string> expected = {
        "5,7", "3,4", "3,4,l,l", "2,2", "", "4,3", "2,2", "2,1", "6,6", "", "1,2", "key,value", "trim me",
        "(a(b)c)", "quick", "3,5", "abc", "[", "a-", "2024,01,05", "ll,o", "CASE,42,!", "\t", "cafe", "bc", ".",
        "d", "n$d", "aab", "", "1", "hell0 w0rld,2", "<hello> <world>,2", "aabbcc,3", "-a-b-c-,4", "HI world,2",
        "hello,2", "ehllo,1", "xbc,1", "bba,2", "a%c,1", "axc,1", "a7c,1", "error:invalid capture index",
        "error:invalid replacement value (a table)",
        "error:bad argument #3 to '?' (string/function/table expected)", "1a2 3b4,4", "one|two|three",
        "k1=v1|k2=v2", "|||", "^a|^b", "error:malformed pattern (missing ']')",
        "error:malformed pattern (ends with '%')", "error:unfinished capture", "error:invalid pattern capture",
        "error:invalid capture index", "error:unbalanced pattern", "error:missing '[' after '%f' in pattern",
        "error:too many captures", "xxx", "", "", "", "abab", "xxx", "", "2,2", "2,2", std::string("\0", 1), "", "ab,0", "true",
    };
    // The sizes are asserted first, so the loop below never indexes past either list.
    ASSERT_EQ(settings().traceNames.size(), expected.size());
    // The index in the failure message is 1-based, to match the order of the rows in the script.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(settings().traceNames[i], expected[i]) << "result " << i + 1;
}

// The library functions the script gets, and what those written again answer: Lua 5.1's own
// answers to the same script, but for the functions removed and for unpack over ranges as wide as
// int, which ends Lua's own process (Lua's own takes ten minutes for the rows after them).
TEST_F(ConfigTest, BaseAndTableFunctionsAnswerAsLuas)
{
    // The same try and show helpers as above, plus names and keys, which sort what they gather so
    // the order of pairs does not matter. message keeps the error position, so its texts name the
    // script's line. sparse builds keys 2^0 to 2^29, giving a length of 2^29 = 536870912 with
    // thirty entries.
    script(R"lua(local function show(...)
  local t = {}
  for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end
  return table.concat(t, ",")
end
local function try(f, ...) local r = {pcall(f, ...)} if r[1] then return show(select(2, unpack(r))) end return "error:" .. tostring(r[2]) end
local function message(f) return select(2, pcall(f)) end
local function names(t) local n = {} for k in pairs(t) do n[#n + 1] = tostring(k) end table.sort(n) return table.concat(n, " ") end
local function keys(t) local n = {} for k, v in pairs(t) do n[#n + 1] = tostring(k) .. "=" .. tostring(v) end table.sort(n) return table.concat(n, " ") end
local function inserted(t, ...) table.insert(t, ...) return keys(t) end
local function removed(t, ...) return show(table.remove(t, ...)) .. ":" .. keys(t) end
local function sorted(t, ...) table.sort(t, ...) return table.concat(t, " ") end
-- a table whose length is its largest key, 2^29, with thirty entries
local function sparse() local s = {} for i = 0, 29 do s[#s + 1] = "[" .. 2^i .. "]=" .. i end return loadstring("return {" .. table.concat(s, ",") .. "}")() end
local function count(...) return select("#", ...) end
TraceNames = {
  names(_G), names(string), names(table), names(math), names(coroutine),
  try(unpack, {1, 2, 3}),
  try(unpack, {1, 2, 3}, 2),
  try(unpack, {1, 2, 3}, -1, 1),
  try(unpack, {"a", "b"}, 2^32 + 1),
  try(unpack, {}, 2^31 - 1, 2^31 - 1),
  try(unpack, {}, -2^31, -2^31 + 2),
  try(count, unpack({}, 1, 7000)),
  try(unpack, {}, 1, 8000),
  try(unpack, {}, "x"),
  try(unpack),
  message(function() unpack(nil) end),
  show(xpcall(error, function() return nil end)),
  show(xpcall(error, function() return false end)),
  show(xpcall(function() return 1, 2 end, print)),
  show(xpcall(error, function() return 1, 2 end)),
  show(xpcall(function() error({}) end, type)),
  show(xpcall(function() error("first", 0) end, function(m) if m == "first" then error("second", 0) end return "got " .. m end)),
  show(xpcall(error, 5)),
  show(xpcall(error, nil)),
  show(xpcall(error, setmetatable({}, {__call = function() return "called" end}))),
  try(xpcall, print),
  message(function() xpcall(print) end),
  inserted({"a", "b", "c"}, 1, "x"),
  inserted({"a", "b", "c"}, 3, "x"),
  inserted({"a", "b", "c"}, "x"),
  inserted({"a", "b"}, 5, "x"),
  inserted({"a", "b"}, 0, "x"),
  inserted({"a", "b"}, -3, "x"),
  inserted({[-5] = "m", [-7] = "n", "a", "b"}, -10, "x"),
  inserted({"a", "b"}, 2^32 + 1, "x"),
  inserted({"a", "b"}, 2.9, "x"),
  try(table.insert, {}, 1, 2, 3),
  try(table.insert, {}),
  try(table.insert, nil, 1),
  try(table.insert, {}, "x", 1),
  message(function() table.insert({}, {}, 1) end),
  removed({"a", "b", "c"}),
  removed({"a", "b", "c"}, 1),
  removed({"a", "b", "c"}, 2),
  removed({"a", "b", "c"}, 4),
  removed({"a", "b", "c"}, 0),
  removed({}),
  removed({[0] = "z"}, 0),
  removed({"a", nil, "c"}, 1),
  try(table.remove, nil),
  try(table.remove, {}, "x"),
  sorted({3, 1, 2}),
  sorted({"b", "a", "c"}, function(a, b) return a > b end),
  sorted({2, 1, 3}, rawequal),
  try(table.sort, {3, "a"}),
  try(table.sort, {{}, {}}),
  try(table.sort, {1, nil, 3}),
  try(table.sort, nil),
  try(table.sort, {2, 1}, 5),
  message(function() table.sort({2, 1}, 5) end),
  message(function() table.sort({1, 2, 3, 4, 5}, function() return true end) end),
  message(function() table.sort({1, 2, 3}, function(a, b) error("inside") end) end),
  try(select, -1, "a", "b"),
  try(select, 2^31, "a"),
  try(select, 0),
  try(string.format, "%100d", 1),
  try(string.format, "%5s|%-5d|%.3f", "ab", 7, 1/3),
  #string.format("%99.99f", 1e308),
  try(string.byte, "abc", -2^31, 2^31 - 1),
  try(function() return count(string.byte(("x"):rep(9000), 1, -1)) end),
  try(string.char, 256),
  try(string.sub, "abc", -2^40, 2^40),
  try(table.concat, {1, 2, 3}, ",", 2^31 - 1, 2^31 - 1),
  try(table.concat, {}, "", 1, 2^40),
  try(table.concat, {1, {}, 3}, ","),
  try(table.setn, {}, 1),
  try(table.getn, {1, 2}),
  tostring(2^63),
  try(tostring),
  try(unpack, {}, 0, 2^31 - 1),
  try(unpack, {}, -2^31, 2^31 - 1),
  inserted({"a", "b"}, -2^31, "x"),
  show(#sparse()),
  inserted(sparse(), 1, "x"),
  removed(sparse(), 1),
  removed(sparse(), 3),
  inserted(sparse(), 2^28 + 1, "x"),
}
)lua");
    PrintCapture printed;
    wTime::Init();
    // Nothing printed shows every row ran, including those at the int limits, within the script's
    // allowance.
    EXPECT_EQ(PrintCapture::text(), "");
    // Worked example for inserting "x" at 1 into sparse(): every key k moves to k+1, so 2^0
    // holding 0 becomes 2=0, 2^29 becomes 536870913=29, and 1 holds x. For _G, the names show no
    // io, os, debug, require or newproxy.
    const std::vector<std::string> expected = {

        "_G _VERSION assert collectgarbage coroutine error gcinfo getfenv getmetatable ipairs load loadstring math "
        "next pairs pcall print rawequal rawget rawset select setfenv setmetatable string table tonumber tostring "
        "type unpack xpcall",
        "byte char find format gfind gmatch gsub len lower match rep reverse sub upper",
        "concat foreach foreachi getn insert maxn remove setn sort",
        "abs acos asin atan atan2 ceil cos cosh deg exp floor fmod frexp huge ldexp log log10 max min mod modf pi pow "
        "rad random randomseed sin sinh sqrt tan tanh",
        "create resume running status wrap yield", "1,2,3", "2,3", "nil,nil,1", "a,b", "", "", "7000",
        "error:too many results to unpack", "error:bad argument #2 to '?' (number expected, got string)",
        "error:bad argument #1 to '?' (table expected, got no value)",
        "./Config/ModelTimer/ModelTimer.lua:28: bad argument #1 to 'unpack' (table expected, got nil)",
        "false,nil", "false,false", "true,1,2", "false,1", "false,table", "false,got second",
        "false,error in error handling", "false,error in error handling", "false,error in error handling",
        "error:bad argument #2 to '?' (value expected)",
        "./Config/ModelTimer/ModelTimer.lua:39: bad argument #2 to 'xpcall' (value expected)",
        "1=x 2=a 3=b 4=c", "1=a 2=b 3=x 4=c", "1=a 2=b 3=c 4=x", "1=a 2=b 5=x", "0=x 2=a 3=b",
        "-3=x 2=a 3=b", "-10=x -4=m -6=n 2=a 3=b", "1=x 2=a 3=b", "1=a 2=x 3=b",
        "error:wrong number of arguments to 'insert'", "error:wrong number of arguments to 'insert'",
        "error:bad argument #1 to '?' (table expected, got nil)",
        "error:bad argument #2 to '?' (number expected, got string)",
        "./Config/ModelTimer/ModelTimer.lua:53: bad argument #2 to 'insert' (number expected, got table)",
        "c:1=a 2=b", "a:1=b 2=c", "b:1=a 2=c", ":1=a 2=b 3=c", ":1=a 2=b 3=c", ":", ":0=z", "a:2=c",
        "error:bad argument #1 to '?' (table expected, got nil)",
        "error:bad argument #2 to '?' (number expected, got string)", "1 2 3", "c b a", "2 1 3",
        "error:attempt to compare string with number", "error:attempt to compare two table values",
        "error:attempt to compare nil with number", "error:bad argument #1 to '?' (table expected, got nil)",
        "error:bad argument #2 to '?' (function expected, got number)",
        "./Config/ModelTimer/ModelTimer.lua:72: bad argument #2 to 'sort' (function expected, got number)",
        "./Config/ModelTimer/ModelTimer.lua:73: invalid order function for sorting",
        "./Config/ModelTimer/ModelTimer.lua:74: inside", "b",
        "error:bad argument #1 to '?' (index out of range)",
        "error:bad argument #1 to '?' (index out of range)",
        "error:invalid format (width or precision too long)", "   ab|7    |0.333", "409", "97,98,99",
        "error:./Config/ModelTimer/ModelTimer.lua:82: stack overflow (string slice too long)",
        "error:bad argument #1 to '?' (invalid value)", "abc",
        "error:invalid value (nil) at index 2147483647 in table for 'concat'", "",
        "error:invalid value (table) at index 2 in table for 'concat'", "error:'setn' is obsolete", "2",
        "9.2233720368548e+18", "error:bad argument #1 to '?' (value expected)",
        "error:too many results to unpack", "error:too many results to unpack", "-2147483648=x 2=a 3=b",
        "536870912",
        "1025=10 1048577=20 129=7 131073=17 134217729=27 16385=14 16777217=24 17=4 1=x 2049=11 2097153=21 "
        "257=8 262145=18 268435457=28 2=0 32769=15 33554433=25 33=5 3=1 4097=12 4194305=22 513=9 524289=19 "
        "536870913=29 5=2 65537=16 65=6 67108865=26 8193=13 8388609=23 9=3",
        "0:1023=10 1048575=20 127=7 131071=17 134217727=27 15=4 16383=14 16777215=24 1=1 2047=11 2097151=21 "
        "255=8 262143=18 268435455=28 31=5 32767=15 33554431=25 3=2 4095=12 4194303=22 511=9 524287=19 "
        "536870911=29 63=6 65535=16 67108863=26 7=3 8191=13 8388607=23",
        "nil:1023=10 1048575=20 127=7 131071=17 134217727=27 15=4 16383=14 16777215=24 1=0 2047=11 2097151=21 "
        "255=8 262143=18 268435455=28 2=1 31=5 32767=15 33554431=25 3=2 4095=12 4194303=22 511=9 524287=19 "
        "536870911=29 63=6 65535=16 67108863=26 7=3 8191=13 8388607=23",
        "1024=10 1048576=20 128=7 131072=17 134217728=27 16384=14 16777216=24 16=4 1=0 2048=11 2097152=21 "
        "256=8 262144=18 268435456=28 268435457=x 2=1 32768=15 32=5 33554432=25 4096=12 4194304=22 4=2 512=9 "
        "524288=19 536870913=29 64=6 65536=16 67108864=26 8192=13 8388608=23 8=3",
    };
    // The size is asserted first so the indexed loop stays within both lists.
    ASSERT_EQ(settings().traceNames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(settings().traceNames[i], expected[i]) << "result " << i + 1;
}

// Work done inside C functions counts: such scripts end within the budget with a clear error, and
// the globals set before are read. Scripts stopped by their work get a time allowance far beyond
// what the work takes and must stop long before it; scripts stopped by the clock get two seconds
// (their set-up takes a good part of them under the sanitizers) and must stop a few seconds after,
// where an unchecked run would take from ten seconds to hours.
TEST_F(ConfigTest, ScriptsThatSpendTheirTimeInCStopSoon)
{
    // The work rows get far more time than they need, so only the instruction budget set below can
    // stop them.
    constexpr double kWorkAllowance = 120;   // seconds
    // Those rows must stop long before their allowance, within 30 seconds of the start of Init.
    constexpr double kWorkWithin = 30;
    // The clock rows spend their time inside single C calls, so only the 2-second allowance stops
    // them.
    constexpr double kClockAllowance = 2;
    // The whole Init must end within 6.5 seconds: the allowance plus a margin for set-up and for
    // the stop to land.
    constexpr double kClockWithin = kClockAllowance + 4.5;
    // for scripts that take no time at all, unless a function runs on in C
    constexpr double kShortAllowance = 1;
    // A 1-second allowance plus the same 4.5-second margin gives 5.5 seconds.
    constexpr double kShortWithin = kShortAllowance + 4.5;
    // The script's allowance and the bound on the whole start-up are given separately, because the
    // bound also covers reading the file and copying the globals.
    struct Case
    {
        const char* name;
        const char* script;
        const char* message; // "" for none
        double seconds;      // the script's real-time allowance
        double within;       // the bound of the whole start-up
    };
    // The repetition and sparse-table rows must end at once with no message: repeating an empty
    // string, or a negative count, answers without doing the work. Backtracking over 26 'a-' items
    // grows exponentially and is stopped by the budget. 'ab' repeated 2^30 times fails at its
    // size, and 10^5 'a*' items fail as too complex.
    const std::vector<Case> cases = {
        {"an exponential pattern", "TraceOn = true ('a'):rep(26):find(('a-'):rep(26) .. 'b')",
         "the script runs too long", kWorkAllowance, kWorkWithin},
        {"an exponential pattern whose errors are caught",
         "TraceOn = true for i = 1, 100 do pcall(string.match, ('a'):rep(26), ('a-'):rep(26) .. 'b') end",
         "the script runs too long", kWorkAllowance, kWorkWithin},
        {"an exponential pattern through gmatch's old name",
         "TraceOn = true for x in string.gfind(('a'):rep(26), ('a-'):rep(26) .. 'b') do end",
         "the script runs too long", kWorkAllowance, kWorkWithin},
        {"a plain search over long strings",
         "TraceOn = true local s = ('a'):rep(2^20) s:find(s:sub(2^19) .. 'b', 1, true)", "the script runs too long",
         kWorkAllowance, kWorkWithin},
        {"empty repetitions", "for i = 1, 1000 do string.rep('', 2^31 - 1) string.rep('ab', -2^31) end TraceOn = true", "",
         kWorkAllowance, kWorkWithin},
        {"a repetition past the memory", "TraceOn = true local s = string.rep('ab', 2^30)", "resulting string too large",
         kWorkAllowance, kWorkWithin},
        {"a pattern too deep for the stack", "TraceOn = true string.find(('a'):rep(1e5), ('a*'):rep(1e5))",
         "pattern too complex", kWorkAllowance, kWorkWithin},
        {"a long sort in the default order",
         "TraceOn = true local t = {} for i = 1, 2^19 do t[i] = (i * 7919) % 2^19 end table.sort(t)",
         "the script runs too long", kWorkAllowance, kWorkWithin},
        // each comparison walks the whole table in C, about n squared steps before the sort fails
        {"a sort with an order function in C",
         "TraceOn = true local t = {} for i = 1, 2^17 do t[i] = t end table.sort(t, table.maxn)",
         "the script runs too long", kClockAllowance, kClockWithin},
        // each read walks a million entries in C and runs two instructions
        {"a metamethod in C",
         "TraceOn = true local t = {} for i = 1, 2^20 do t[i] = i end setmetatable(t, {__index = table.maxn})\n"
         "while true do local x = t.missing end",
         "the script runs too long", kClockAllowance, kClockWithin},
        // the result is interned after the first round: with the collector stopped, the rounds
        // allocate nothing and copy and compare 24 MB each
        {"long concatenations",
         "TraceOn = true local s = 'x' for i = 1, 22 do s = s .. s end s = s .. s .. s\n"
         "collectgarbage() collectgarbage('stop') while true do local t = s .. s end",
         "the script runs too long", kClockAllowance, kClockWithin},
        // a coroutine runs under hooks of its own: the limit reaches it too, resumed or wrapped
        {"a metamethod in C inside coroutines",
         "TraceOn = true local t = {} for i = 1, 2^20 do t[i] = i end setmetatable(t, {__index = table.maxn})\n"
         "local inner = coroutine.create(function() while true do local x = t.missing end end)\n"
         "coroutine.wrap(function() coroutine.resume(inner) end)()",
         "the script runs too long", kClockAllowance, kClockWithin},
        {"long substitutions",
         "TraceOn = true local s = ('x'):rep(2^22) while true do local t = s:gsub('x', 'y') end",
         "the script runs too long", kClockAllowance, kClockWithin},
        // a C order function runs no instruction: the comparisons themselves count
        {"a sort with an order function in C, by its work",
         "TraceOn = true local t = {} for i = 1, 2^19 do t[i] = i end table.sort(t, rawequal)",
         "the script runs too long", kWorkAllowance, kWorkWithin},
        {"error handlers of failures raised by the time limit",
         "TraceOn = true while true do xpcall(function() while true do end end, function() while true do end end) end",
         "the script runs too long", kShortAllowance, kShortWithin},
        // Lua's own unpack lets a range as wide as int through, and its insert and remove visit
        // every index of a range as wide as int, or as long as a sparse table's length
        {"unpack over a range as wide as int",
         "TraceOn = true local ok, m = pcall(unpack, {}, 0, 2^31 - 1) error(m, 0)", "too many results to unpack",
         kShortAllowance, kShortWithin},
        {"insertions far from a table",
         "TraceOn = true table.insert({}, -2^31, 1) table.insert({'a', 'b'}, -2^31, 'x') table.insert({}, 2^31 - 1, 1)",
         "", kShortAllowance, kShortWithin},
        // the parser runs in C: a function nested deep among many locals takes it long for each
        // name, and with its code already grown it allocates nothing for a million of them
        {"a chunk slow to parse",
         "TraceOn = true local v = {} for i = 1, 199 do v[i] = 'v' .. i end\n"
         "local head = ('local function f()\\nlocal ' .. table.concat(v, ',') .. '\\n'):rep(180)\n"
         "loadstring(head .. 'local x' .. (' x=1'):rep(1100000) .. (' x=b'):rep(1000000) .. ('\\nend'):rep(180))",
         "the script runs too long", kClockAllowance, kClockWithin},
        // past its time the script's allocations fail: it may catch that and end, or the timer
        // thread may stop it first
        {"memory taken until the time is up, its failure caught",
         "TraceOn = true local ok, m = pcall(function() local t = {} local i = 0 while true do i = i + 1 t[i] = 'x' .. i end end)",
         "the script runs too long", kShortAllowance, kShortWithin},
        {"long strings made until the time is up, their failure caught",
         "TraceOn = true local s = ('x'):rep(2^18)\n"
         "local ok, m = pcall(function() local i = 0 while true do i = i + 1 local t = s .. i end end)",
         "the script runs too long", kShortAllowance, kShortWithin},
        {"long chunks parsed again and again",
         "TraceOn = true local s = ('x = 1 '):rep(2^17) while true do loadstring(s) end", "the script runs too long",
         kWorkAllowance, kWorkWithin},
        {"insertions and removals in a table whose length is its largest index",
         "TraceOn = true local s = {} for i = 0, 29 do s[#s + 1] = '[' .. 2^i .. ']=' .. i end\n"
         "local sparse = loadstring('return {' .. table.concat(s, ',') .. '}')\n"
         "table.insert(sparse(), 1, 'x') table.remove(sparse(), 1) table.remove(sparse(), 3)",
         "", kShortAllowance, kShortWithin},
    };
    // reset() runs before each row; the row then sets its own budgets on the fresh settings.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        settings().traceLogName.clear();
        // Every row gets the same budget of 4,000,000 instructions; the work rows are meant to
        // exceed it.
        settings().scriptInstructions = 4000000;
        settings().scriptSeconds = c.seconds;
        script(c.script);
        PrintCapture printed;
        // The clock is read around the whole of Init, including reading the script and copying the
        // globals, and compared with the row's bound.
        const auto begin = std::chrono::steady_clock::now();
        wTime::Init();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), c.within);
        // Each script sets TraceOn before its long work (the repetition row after), and the value
        // is kept even when the work is stopped.
        EXPECT_TRUE(settings().traceOn);
        if (*c.message)
            EXPECT_THAT(PrintCapture::text(), HasSubstr(c.message));
        else
            EXPECT_EQ(PrintCapture::text(), "");
    }
}

// The script's time is that of its own code: its body and the metamethods its globals are read
// through. The timer's own copy of what it read is not: on a clock that jumps while the names are
// copied, a script that ends in its time keeps them, and a function of the script run by a later
// read is not blamed for the copy; one that runs past the allowance while read is still reported.
TEST_F(ConfigTest, OnlyTheScriptsOwnCodeSpendsItsTime)
{
    // Each reading moves the clock on by 10 ms; each name the timer holds puts it 1000 s later.
    class CopyClock : public TestClock
    {
    public:
        // Each call moves the counter on by 10000, which the test's comment gives as 10 ms. Reads
        // from the thread that made the clock add 10^9 for each name already copied, which the
        // comment gives as 1000 s.
        int64_t performanceCounter() override
        {
            now += 10000;
            // Only the thread that made the clock sees the jump. That is the test thread, which
            // runs Init and copies the names; reads on any other thread see only the steady steps.
            const int64_t names = std::this_thread::get_id() == owner ? int64_t(settings().traceNames.size()) : 0;
            return now + names * 1000000000;
        }
        // Set when the clock is made, on the test thread.
        std::thread::id owner = std::this_thread::get_id();
    };
    // 15 strings of 2^20 - 64 bytes stay under the 16 MB bound. Once they are copied, the clock
    // seen by the copying thread is 15000 s later, far past the 60-second allowance, so if the
    // copy's time counted against the script, the script would be reported.
    const std::string names =
        "local s = ('x'):rep(2^20 - 64) TraceNames = {} for i = 1, 15 do TraceNames[i] = s end TraceOn = true\n";
    struct Case
    {
        const char* name;
        std::string script;
        const char* message;
        bool traceFramesOn;
    };
    // The first row expects no message despite the jump. In the second, the __index function runs
    // after the copy, is not blamed, and its TraceFramesOn is kept. In the third, the function
    // loops forever while TraceFramesOn is read, so it is reported and traceFramesOn stays false,
    // while the globals read before it are kept.
    const std::vector<Case> cases = {
        {"names copied past the allowance", names + "ExcludeNames = {'e'} StopTimes = {7}", "", false},
        {"globals read through the script's function after the copy",
         names + "StopTimes = {7} setmetatable(_G, {__index = function(t, k)\n"
                 "  if k == 'TraceFramesOn' then return true end if k == 'ExcludeNames' then return {'e'} end end})",
         "", true},
        {"a global read through a function that runs past the allowance",
         names + "ExcludeNames = {'e'} StopTimes = {7} setmetatable(_G, {__index = function(t, k)\n"
                 "  if k == 'TraceFramesOn' then while true do end end end})",
         "Model Timer::Can't execute Lua file the script runs too long\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        // The clock exists for this row only, from its set-up to its end.
        CopyClock clock;
        settings().traceLogName.clear();
        // An allowance of 60 seconds, which the jumping clock passes as soon as a name is held.
        settings().scriptSeconds = 60;
        // only the time stops the endless function
        settings().scriptInstructions = 1000000000000;
        script(c.script);
        PrintCapture printed;
        wTime::Init();
        EXPECT_EQ(PrintCapture::text(), c.message);
        EXPECT_TRUE(settings().traceOn);
        EXPECT_EQ(settings().traceFramesOn, c.traceFramesOn);
        // All 15 names survive in every row, including the one reported for running too long.
        EXPECT_EQ(settings().traceNames.size(), 15u);
        EXPECT_THAT(settings().excludeNames, ElementsAre("e"));
        EXPECT_THAT(stopTimes(), ElementsAre(7.0));
        // Shutdown closes the row's Lua state before the next row's clock is made.
        wTime::Shutdown();
    }
}

// A C function runs on past the script's time where no hook reaches it: once the time is up its
// next growing allocation fails, and so does the function.
TEST_F(ConfigTest, AStatePastItsTimeRefusesToGrow)
{
    for (const bool late : {false, true})
    {
        SCOPED_TRACE(late ? "past its time" : "in its time");
        // The late row gets the short allowance (1) and the other row the long one (120); the
        // first two arguments are the same for both.
        lua_State* L = luastate::open(64u << 20, 100000000, late ? 1 : 120);
        ASSERT_NE(L, nullptr);
        // Renewed before entering the script, so the allowance counts from here.
        luastate::renewBudget(L);
        // Reads the wait flag from the pointer lua_cpcall passes as its first argument. It
        // optionally waits until the state is marked out of time, then makes one 64 KiB string,
        // which is the allocation that must fail past the time.
        const lua_CFunction grow = [](lua_State* state) -> int {
            const bool wait = *static_cast<bool*>(lua_touserdata(state, 1));
            // the watchdog marks the end of the time; a minute bounds a watchdog that never fires
            for (int i = 0; wait && !luastate::outOfTime(state) && i < 6000; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A static, zero-filled block: pushing it makes a new 64 KiB string inside the state,
            // which is a growing allocation.
            static const char block[1 << 16] = {};
            lua_pushlstring(state, block, sizeof block);
            return 0;
        };
        bool wait = late;
        // the time runs while the script's code may
        luastate::enterScript(L);
        // Past the time, the push fails as a memory error; within it, the call returns 0.
        EXPECT_EQ(lua_cpcall(L, grow, &wait), late ? LUA_ERRMEM : 0);
        // Left before closing, pairing with enterScript above.
        luastate::leaveScript(L);
        luastate::close(L);
    }
}

// coroutine.resume and coroutine.wrap answer as Lua's: values both ways, errors with their
// positions, the status of each coroutine, and coroutines nested as deep as Lua's allow.
TEST_F(ConfigTest, CoroutinesKeepLuasAnswers)
{
    script("local function list(...) local t = {...} for i = 1, select('#', ...) do t[i] = tostring(t[i]) end\n"
           "  return table.concat(t, ',') end\n"
           "local function message(f) return select(2, pcall(f)) end\n"
           "local co = coroutine.create(function(a, b) local c, d = coroutine.yield(a + b) error(c .. d) end)\n"
           "local outer outer = coroutine.create(function()\n"
           "  return coroutine.resume(coroutine.create(function() return coroutine.status(outer), coroutine.resume(outer) end))\n"
           "end)\n"
           "local count = coroutine.wrap(function(n) for i = 1, 3 do n = n + coroutine.yield(i) end return 'end', n end)\n"
           "local function depth(n) return n == 0 and 0 or coroutine.wrap(function() return depth(n - 1) + 1 end)() end\n"
           "local function wide(n) return n == 0 and 0 or coroutine.wrap(wide)(n - 1, unpack({}, 1, 40)) + 1 end\n"
           "local function narrow(n) return n == 0 and 0 or coroutine.wrap(narrow)(n - 1) + 1 end\n"
           "local function deepest(f) local n = 190 while pcall(f, n + 1) do n = n + 1 end return n end\n"
           "TraceNames = {list(coroutine.resume(co, 1, 2)), list(coroutine.resume(co, 'bo', 'om')), list(coroutine.resume(co)),\n"
           "  list(count(10), count(20), count(30), count(40)), message(count), list(coroutine.resume(outer)), depth(150),\n"
           "  message(function() coroutine.resume(5) end), message(function() coroutine.wrap(print) end),\n"
           "  message(coroutine.wrap(function() error('x') end)), select(2, pcall(coroutine.wrap(function() error('x', 0) end))),\n"
           "  list(coroutine.wrap(function() return coroutine.resume(coroutine.running()) end)()),\n"
           "  list(deepest(wide), deepest(narrow))}\n");
    PrintCapture printed;
    wTime::Init();
    EXPECT_EQ(PrintCapture::text(), "");
    const std::string at = "./Config/ModelTimer/ModelTimer.lua:";
    // at is the prefix Lua puts on errors raised with a position in the script file.
    EXPECT_THAT(settings().traceNames,
                ElementsAre("true,3", "false," + at + "4: boom", "false,cannot resume dead coroutine", "1,2,3,end,100",
                            "cannot resume dead coroutine", "true,true,normal,false,cannot resume normal coroutine", "150",
                            at + "15: bad argument #1 to 'resume' (coroutine expected)",
                            at + "15: bad argument #1 to 'wrap' (Lua function expected)", at + "16: x", "x",
                            "false,cannot resume running coroutine", "198,198"));
}

// table.sort meters its comparisons and still answers as Lua's: orders in Lua and in C, and the
// error for an order that is no function.
TEST_F(ConfigTest, SortingKeepsLuasAnswers)
{
    // rawequal as the order is never true for two different numbers, so {2, 1} is left as it is.
    script("local function list(t) return table.concat(t, ',') end\n"
           "local down = {3, 1, 2} table.sort(down, function(a, b) return a > b end)\n"
           "local plain = {'b', 'c', 'a'} table.sort(plain)\n"
           "local kept = {2, 1} table.sort(kept, rawequal)\n"
           "TraceNames = {list(down), list(plain), list(kept), select(2, pcall(table.sort, {2, 1}, 5)),\n"
           "  select(2, pcall(table.sort, {2, 1}, function(a, b) error('inside', 0) end))}\n");
    PrintCapture printed;
    wTime::Init();
    EXPECT_EQ(PrintCapture::text(), "");
    // The wrong-order row is matched by substring because its message also carries a position.
    EXPECT_THAT(settings().traceNames, ElementsAre("3,2,1", "a,b,c", "2,1",
                                                   HasSubstr("(function expected, got number)"), "inside"));
}

// The first part writes no line, because an empty window leaves both times at DBL_MAX. The second
// part moves the window to 0 and checks one line per planning, cancellation, event, kill and end.
TEST_F(ConfigTest, EventsAreTracedLineByLine)
{
    // the window starts at the largest double unless the script moves it
    script("TraceOn = true");
    wTime::Init();
    probe("unseen", 1.0)->PutToSleep();
    // Even with an activity due within the step, the log stays empty.
    wTime::Step(1.0);
    EXPECT_EQ(logAfterShutdown(), "");

    // reset() clears the first part's settings and scheduler, so the ids below start again at 1.
    reset();
    script("TraceOn = true TraceBeginTime = 0");
    wTime::Init();
    ASSERT_NE(wTime::GetTraceLog(), nullptr);
    // Stepping to 1.0 first makes the model time 1, so the probe due at 0.5 is in the past when it
    // is put to sleep.
    wTime::Step(1.0);
    Probe* late = probe("late", 0.5);
    late->PutToSleep();
    Probe* a = probe("a", 2.0);
    // After its event at 2, the activity is due again at 3.5; its log line shows "next at:
    // 3.500000", and it ends at 3.5.
    a->next = {3.5};
    a->PutToSleep();
    // An unnamed activity is shown by its class name instead.
    Probe* unnamed = probe("", 2.0);
    unnamed->PutToSleep();
    Probe* cancelled = probe("cancelled", 3.0);
    cancelled->PutToSleep();
    // The cancellation is logged with the model time at that moment, 1.0, not its planned time.
    cancelled->Cancel();
    Probe* dies = probe("dies", 2.5);
    // An activity that kills itself in its own event is logged as killed instead of terminated.
    dies->onEvent = [](Probe& p) { p.Kill(); };
    dies->PutToSleep();
    wTime::Step(5.0);
    EXPECT_EQ(logAfterShutdown(),
              "wTime::PutToSleep. Activity: late wake up time (0.500000) in the past\n"
              "wTime. Plan activity: 1(a) to start at 2.000000\n"
              "wTime. Plan activity: 2(class timertest::Probe) to start at 2.000000\n"
              "wTime. Plan activity: 3(cancelled) to start at 3.000000\n"
              "wTime. Activity: 3(cancelled) is canceled at 1.000000\n"
              "wTime. Plan activity: 4(dies) to start at 2.500000\n"
              "wTime. Model time: 2.000000, activity: 1(a), next at: 3.500000\n"
              "wTime. Model time: 2.000000, activity: 2(class timertest::Probe), terminated\n"
              "wTime. Model time: 2.500000, activity: 4(dies), killed\n"
              "wTime. Model time: 3.500000, activity: 1(a), terminated\n");
}

TEST_F(ConfigTest, LongNamesMakeWholeLines)
{
    script("TraceOn = true TraceBeginTime = 0");
    wTime::Init();
    // A 1500-character name must appear whole on a single line, with the next line following
    // intact.
    const std::string name(1500, 'n');
    probe(name, 2.0)->PutToSleep();
    probe("short", 3.0)->PutToSleep();
    wTime::Step(5.0);
    EXPECT_EQ(logAfterShutdown(), "wTime. Plan activity: 1(" + name + ") to start at 2.000000\n"
                                  "wTime. Plan activity: 2(short) to start at 3.000000\n"
                                  "wTime. Model time: 2.000000, activity: 1(" + name + "), terminated\n"
                                  "wTime. Model time: 3.000000, activity: 2(short), terminated\n");
}

TEST_F(ConfigTest, AHalfLineIsNotCarriedIntoTheNextLog)
{
    script("TraceOn = true");
    // Each text is traced in a fresh run: a text with no line end must not reach the log, while a
    // whole line must.
    for (const char* text : {"half ", "whole\n"})
    {
        SCOPED_TRACE(text);
        reset();
        wTime::Init();
        ASSERT_NE(wTime::GetTraceLog(), nullptr);
        // The text is passed as an argument to "%s", so it is never read as a format.
        wTimeDetail::trace("%s", text);
        EXPECT_EQ(logAfterShutdown(), std::strchr(text, '\n') ? text : "");
    }
}

TEST_F(ConfigTest, TracingKeepsToItsWindow)
{
    script("TraceOn = true TraceBeginTime = 100 TraceEndTime = 200");
    wTime::Init();
    // Every probe is planned at model time 0, outside the window, so no planning lines appear.
    // Only the events at 100 and 200 are logged, so both ends of the window are included; ids 1
    // and 4, at 99.9 and 200.1, are left out.
    for (double t : {99.9, 100.0, 200.0, 200.1}) probe("w", t)->PutToSleep();
    wTime::Step(300.0);
    EXPECT_EQ(logAfterShutdown(),
              "wTime. Model time: 100.000000, activity: 2(w), terminated\n"
              "wTime. Model time: 200.000000, activity: 3(w), terminated\n");
}

TEST_F(ConfigTest, TheFilterTakesListedNamesAndDropsExcludedOnes)
{
    // Each row gives a script and the expected filter answers for "a", "b" and an unnamed probe.
    struct Case
    {
        const char* script;
        std::vector<bool> passes;   // for "a", "b" and an unnamed probe
    };
    // Empty lists pass all three. A name in ExcludeNames is dropped even when it is also listed.
    // Names are matched exactly, so 'A' passes nothing. An unnamed probe is matched by its class
    // name.
    const std::vector<Case> cases = {
        {"", {true, true, true}},
        {"TraceNames = {'a'}", {true, false, false}},
        {"ExcludeNames = {'a'}", {false, true, true}},
        {"TraceNames = {'a', 'b'} ExcludeNames = {'a'}", {false, true, false}},
        {"TraceNames = {'A'}", {false, false, false}},
        {"TraceNames = {'class timertest::Probe'}", {false, false, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.script);
        reset();
        // The filter is asked directly, so no log is needed.
        settings().traceLogName.clear();
        script(c.script);
        wTime::Init();
        Probe a("a", 0, nullptr), b("b", 0, nullptr), unnamed("", 0, nullptr);
        EXPECT_EQ(wTime::PassesTraceFilter(&a), c.passes[0]);
        EXPECT_EQ(wTime::PassesTraceFilter(&b), c.passes[1]);
        EXPECT_EQ(wTime::PassesTraceFilter(&unnamed), c.passes[2]);
    }

    // The second part checks the filter against the log: c is not listed and b is excluded, so
    // only a's lines are written.
    reset();
    script("TraceOn = true TraceBeginTime = 0 TraceNames = {'a', 'b'} ExcludeNames = {'b'}");
    wTime::Init();
    probe("a", 1)->PutToSleep();
    probe("b", 1)->PutToSleep();
    probe("c", 1)->PutToSleep();
    wTime::Step(2);
    EXPECT_EQ(logAfterShutdown(),
              "wTime. Plan activity: 1(a) to start at 1.000000\n"
              "wTime. Model time: 1.000000, activity: 1(a), terminated\n");
}

TEST_F(ConfigTest, TheSwitchesAndTheirWindow)
{
    // The switches are asked directly, so no log is opened.
    settings().traceLogName.clear();
    script("TraceCommandsDiscreteOn = true TraceObjectsOn = true TraceBeginTime = 10 TraceEndTime = 20");
    wTime::Init();
    // The discrete-commands and objects switches answer true at the start, before the model time
    // reaches the window; the three switches below do not.
    EXPECT_TRUE(wTime::IsTracingCommandsDiscrete());
    EXPECT_FALSE(wTime::IsTracingCommandsAnalog());
    EXPECT_TRUE(wTime::IsTracingObjects());
    wTime::SetTraceOn();
    wTime::SetTraceDurationOn();
    wTime::SetTraceFramesOn();
    // The model time is still outside 10 to 20, so the switches just turned on all answer false.
    EXPECT_FALSE(wTime::InTraceWindow());
    EXPECT_FALSE(wTime::IsTracing() || wTime::IsTracingDuration() || wTime::IsTracingFrames());
    // Model time 15 lies inside the window, so all three now answer true.
    wTime::setModelTime(15);
    EXPECT_TRUE(wTime::IsTracing() && wTime::IsTracingDuration() && wTime::IsTracingFrames());
    wTime::SetTraceFramesOff();
    wTime::SetTraceDurationOff();
    EXPECT_FALSE(wTime::IsTracingFrames() || wTime::IsTracingDuration());
    wTime::SetTraceDurationOn();
    wTime::SetTraceOff();   // duration goes with it
    wTime::SetTraceOn();
    EXPECT_TRUE(wTime::IsTracing());
    EXPECT_FALSE(wTime::IsTracingDuration());
    // Moving the window to 0 to 14 puts the model time of 15 outside it.
    wTime::SetTraceWindow(0, 14);
    EXPECT_FALSE(wTime::IsTracing());
}

TEST_F(ConfigTest, DurationsAreMeasuredOnTheRealClock)
{
    // The test clock stands in for the performance counter while it exists, so advanceMs moves the
    // real time the timer measures.
    TestClock clock;
    // A fresh measurer before the test, so the tick period is measured on the test clock, and
    // another at its end, so that period does not carry into later tests.
    cpuTickPeriod = FrequencyMeasurer();
    hightimer::RealTimer real;
    real.setDebugMode(-1);
    // Set before Init, to show the timer keeps a clock the host already set.
    hightimer::globalRealTimer = &real;
    script("TraceOn = true TraceDurationOn = true TraceDurationMin = 0.02 TraceBeginTime = 0");
    wTime::Init();
    EXPECT_EQ(hightimer::globalRealTimer, &real);   // the host's clock stays
    Probe* slow = probe("slow", 1.0);
    // The slow event spends 30 ms and the quick one 10 ms. With a minimum of 0.02, both durations
    // are measured and kept on the probes, but only 0.03 is written to the log.
    slow->onEvent = [&](Probe&) { clock.advanceMs(30); };
    slow->PutToSleep();
    Probe* quick = probe("quick", 2.0);
    quick->onEvent = [&](Probe&) { clock.advanceMs(10); };
    quick->PutToSleep();
    wTime::Step(3.0);
    ASSERT_EQ(slow->durations.size(), 1u);
    EXPECT_DOUBLE_EQ(slow->durations[0].modelTime, 1.0);
    EXPECT_NEAR(slow->durations[0].realDuration, 0.03, 1e-9);
    ASSERT_EQ(quick->durations.size(), 1u);
    EXPECT_NEAR(quick->durations[0].realDuration, 0.01, 1e-9);
    // duration tracing writes its own lines and no event lines
    EXPECT_EQ(logAfterShutdown(), "Model time:\t1.000000\tReal duration:\t0.03\tActivity:\t1\tslow\n");
    cpuTickPeriod = FrequencyMeasurer();
}

TEST_F(ConfigTest, DurationTracingAloneOpensNoLogAndMeasuresNothing)
{
    // With TraceOn false, no log is opened, and duration tracing measures nothing.
    script("TraceOn = false TraceDurationOn = true");
    wTime::Init();
    EXPECT_EQ(wTime::GetTraceLog(), nullptr);
    Probe* p = probe("p", 1.0);
    p->PutToSleep();
    wTime::Step(2.0);
    EXPECT_TRUE(p->durations.empty());
}

TEST_F(ConfigTest, WithoutAHostClockTheTimerSetsItsOwn)
{
    // TearDown clears this pointer after every test, so the test starts without a host clock.
    ASSERT_EQ(hightimer::globalRealTimer, nullptr);
    script("TraceOn = true TraceDurationOn = true TraceBeginTime = 0");
    wTime::Init();
    ASSERT_NE(hightimer::globalRealTimer, nullptr);
    Probe* p = probe("p", 1.0);
    p->PutToSleep();
    wTime::Step(2.0);
    ASSERT_EQ(p->durations.size(), 1u);
    EXPECT_GE(p->durations[0].realDuration, 0.0);
    // Shutdown removes the clock Init set, so none is left behind.
    wTime::Shutdown();
    EXPECT_EQ(hightimer::globalRealTimer, nullptr);
}

TEST_F(ConfigTest, ALogThatCannotBeCreatedIsReported)
{
    script("TraceOn = true");
    // The log name points into a folder that does not exist, so the log cannot be opened.
    wTime::SetTraceLogName("Missing\\Folder\\Jorvath.log");
    PrintCapture printed;
    wTime::Init();
    EXPECT_EQ(wTime::GetTraceLog(), nullptr);
    EXPECT_THAT(PrintCapture::text(), HasSubstr("Model Timer:: Can't create trace log "));
    EXPECT_THAT(PrintCapture::text(), HasSubstr("Missing\\Folder\\Jorvath.log"));
    // Events still run without a log.
    probe("p", 1.0)->PutToSleep();
    wTime::Step(2.0);
    // A second Init with a name in an existing folder opens the log. Nothing is traced before
    // Shutdown, so the file is empty.
    wTime::SetTraceLogName("Temp\\Other.log");
    wTime::Init();
    ASSERT_NE(wTime::GetTraceLog(), nullptr);
    wTime::Shutdown();
    EXPECT_TRUE(dir.read("Temp/Other.log").empty());
}

// A pipe in the log's place is not waited on: the log is reported as not created.
TEST_F(ConfigTest, ATraceLogThatIsAPipeIsReportedAndNotWaitedOn)
{
    script("TraceOn = true");
    // Opening a pipe for writing would block until a reader came, so Init returning at all shows
    // the pipe is not waited on.
    ASSERT_EQ(::mkfifo((dir / kLog).c_str(), 0600), 0);
    PrintCapture printed;
    wTime::Init();
    EXPECT_EQ(wTime::GetTraceLog(), nullptr);
    EXPECT_THAT(PrintCapture::text(), HasSubstr("Model Timer:: Can't create trace log "));
    wTime::Shutdown();
}

// A script that is a pipe or a device is named with the reason; it is never waited on or read.
TEST_F(ConfigTest, AScriptThatIsNoFileIsNamedWithItsReason)
{
    struct Case
    {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    // A socket is reported with the same reason as a pipe.
    const std::vector<Case> cases = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo((dir / kScript).c_str(), 0600), 0); }, "it is a pipe, not a file"},
        {"device", [&] { std::filesystem::create_symlink("/dev/zero", dir / kScript); }, "it is a device, not a file"},
        {"socket", [&] { ASSERT_TRUE(testing_support::makeUnixSocket(dir / kScript)); }, "it is a pipe, not a file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made in every row, since the script path needs its folder before the node is created.
        dir.mkdir("Config/ModelTimer");
        // Removes the previous row's node, so each row creates its own.
        std::filesystem::remove(dir / kScript);
        c.make();
        PrintCapture printed;
        wTime::Init();
        EXPECT_THAT(PrintCapture::text(), HasSubstr(std::string("Model Timer::Can't execute Lua file ./Config/ModelTimer/"
                                                                "ModelTimer.lua: ") +
                                                    c.reason + "\n"));
        wTime::Shutdown();
    }
}

// The script is read in one read, as one state of the file, and no further than its bound: a
// script that grows while it is read is named with that reason and not run, and a kernel's file,
// which shows no size, is refused once more than the bound has come.
TEST_F(ConfigTest, AScriptChangedWhileItIsReadOrPastItsBoundIsNotRun)
{
    struct Case
    {
        const char* name;
        std::function<void()> make;
        std::function<void(const std::string&)> change;   // while the script is read; null: none
        const char* message;
    };
    // In the first row the file grows between the timer's look at it and its read, so it is
    // refused as changed. The second row links to a kernel file that shows no size, and reading it
    // is refused once more than 16 MB has come.
    const std::vector<Case> cases = {
        {"grown while it is read", [&] { script("TraceOn = true\n"); },
         [](const std::string& path) { std::ofstream(path, std::ios::app | std::ios::binary) << "TraceFramesOn = true\n"; },
         "Model Timer::Can't execute Lua file ./Config/ModelTimer/ModelTimer.lua: the file changed while it was read\n"},
        {"a kernel's file past the bound",
         [&] {
             dir.mkdir("Config/ModelTimer");
             std::filesystem::create_symlink("/proc/self/pagemap", dir / kScript);
         },
         nullptr, "Model Timer::Can't execute Lua file the file is larger than 16 MB\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        std::filesystem::remove(dir / kScript);
        c.make();
        PrintCapture printed;
        if (c.change)
        {
            // The helper runs Init while the change is made to the file; its result is expected to
            // be true.
            EXPECT_TRUE(testing_support::readWhileChanged(dir / kScript, c.change, [] { wTime::Init(); }));
        }
        else
            wTime::Init();
        EXPECT_EQ(PrintCapture::text(), c.message);
        // Neither script is run, so even the TraceOn = true of the first one is not applied.
        EXPECT_FALSE(settings().traceOn);
        EXPECT_FALSE(settings().traceFramesOn);
        wTime::Shutdown();
    }
}

TEST_F(ConfigTest, HeapChecksRunAsTheSettingsAsk)
{
    // Installs a heap-check hook that returns 0 for this test, which the timer reports as a
    // damaged heap, and removes the hook when the test ends.
    struct HookScope
    {
        HookScope() { platform::setHeapCheckHook([] { return 0; }); }
        ~HookScope() { platform::setHeapCheckHook(nullptr); }
    } damaged;
    // Collects every check's report, whether or not it makes a log line. It keeps them across
    // reset(), so the later counts add up.
    CheckCapture checks;

    // every five model seconds, from the start of the window
    script("CheckMemoryTimeStep = 5 TraceBeginTime = 0");
    // A log is opened even without TraceOn, for the heap reports.
    wTime::Init();
    ASSERT_NE(wTime::GetTraceLog(), nullptr);
    // With checks every 5 model seconds from 0, a check runs before the first event at or past
    // each multiple: the event at 5 (id 3), the one at 10 (id 6), and for 15 the one at 16 (id 7).
    // That gives 3 reports.
    for (double t : {1.0, 4.0, 5.0, 7.0, 9.0, 10.0, 16.0}) probe("p", t)->PutToSleep();
    wTime::Step(20.0);
    EXPECT_EQ(logAfterShutdown(),
              "wTime: Bad heap memory before NextEvent(). Model time: 5.000000, activity: 3(p)\n"
              "wTime: Bad heap memory before NextEvent(). Model time: 10.000000, activity: 6(p)\n"
              "wTime: Bad heap memory before NextEvent(). Model time: 16.000000, activity: 7(p)\n");
    ASSERT_EQ(CheckCapture::reports().size(), 3u);
    EXPECT_THAT(CheckCapture::reports()[0], HasSubstr("wTime"));

    // every check of every event, and the step's own
    reset();
    // With a step of 0 and checks at every step, a check runs before and after the step, around
    // each event, and around the deletion of adjudged objects.
    script("CheckMemoryTimeStep = 0 CheckMemoryAtEveryTimeStep = true TraceBeginTime = 0");
    wTime::Init();
    Probe* gone = probe("gone", 1.0);
    // The activity deletes itself in its event, so the check after its event has no activity left
    // to name.
    gone->onEvent = [](Probe& p) { delete &p; };
    gone->PutToSleep();
    probe("p", 1.0)->PutToSleep();
    wTime::Step(2.0);
    EXPECT_EQ(logAfterShutdown(),
              "wTime: Bad heap memory before simulation step. Model time: 0.000000\n"
              "wTime: Bad heap memory before NextEvent(). Model time: 1.000000, activity: 1(gone)\n"
              "wTime: Bad heap memory before NextEvent(). Model time: 1.000000, activity: 2(p)\n"
              "wTime: Bad heap memory after NextEvent(). Model time: 1.000000, activity: 2(p)\n"
              "wTime: Bad heap memory before deleting adjudged objects. Model time: 1.000000\r\n"
              "wTime: Bad heap memory after deleting adjudged objects. Model time: 1.000000\r\n"
              "wTime: Bad heap memory after simulation step. Model time: 2.000000\n");
    // the check after the event of the activity that deleted itself is reported without a line
    EXPECT_EQ(CheckCapture::reports().size(), 3u + 8u);

    // an intact heap reports nothing; outside the window nothing is checked
    reset();
    // Without the hook, the heap is intact and no check reports a failure.
    platform::setHeapCheckHook(nullptr);
    // No TraceBeginTime here, so the window stays at DBL_MAX: no check runs and the report count
    // stays at 11.
    script("CheckMemoryTimeStep = 0 CheckMemoryAtEveryTimeStep = true");
    wTime::Init();
    probe("p", 1.0)->PutToSleep();
    wTime::Step(2.0);
    EXPECT_EQ(logAfterShutdown(), "");
    EXPECT_EQ(CheckCapture::reports().size(), 11u);
}
// Missed wake-ups are traced with the notifier id as it is, and before the activity hears of them.
TEST_F(ConfigTest, MissedWakeUpsAreTracedWhateverTheIdAndTheActivityDo)
{
    script("TraceOn = true TraceBeginTime = 0");
    wTime::Init();
    // ids past the largest int32 turn negative
    wTimeDetail::scheduler().notifierCounter = INT32_MAX;
    Probe* wrapped = probe("wrapped", 2.0);
    wrapped->PutToSleep();
    // Moved to 0.5, before the model time of 1.0 the next step reaches, so the wake-up is missed.
    wrapped->setWakeUp(0.5);
    wTime::Step(1.0);
    wTime::Step(3.0);
    struct Quitter : wTime
    {
        using wTime::wTime;
        // The activity deletes itself as soon as it hears of the missed wake-up, so the trace line
        // has to be written before this call.
        void OnMissedWakeUp() override { delete this; }
    };
    // Wakes at 0.25 while the model time is already 3, so the wake-up is missed at once; its name
    // is still in the log line.
    Quitter* quitter = new Quitter(0.25);
    quitter->SetActivityName("quitter");
    quitter->PutToSleep();
    EXPECT_EQ(logAfterShutdown(), "wTime. Plan activity: -2147483648(wrapped) to start at 2.000000\n"
                                  "wTime. Activity: -2147483648(wrapped) wake up time (0.500000) in the past\n"
                                  "wTime::PutToSleep. Activity: quitter wake up time (0.250000) in the past\n");
}
} // namespace
