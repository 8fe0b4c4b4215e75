// The world timer's start-up and shut-down, its script settings, trace tests and heap checks.
#include "common/include/AsyncLogFile.h"
#include "common/include/RealTimer.h"
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "platform/win32/paths.h"
#include "platform/win32/runtime.h"
#include "world/Source/wTime/LuaLibrary.h"
#include "world/Source/wTime/LuaState.h"
#include "world/Source/wTime/wTime.h"
#include "world/Source/wTime/wTimeState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace wTimeDetail;

namespace
{
const char* const kScript = "./Config/ModelTimer/ModelTimer.lua";
// A settings script is a few lines; its bounds (with those in the settings) only stop a runaway one.
constexpr size_t kScriptMemory = 64u << 20;

// The most a settings script file may hold; a larger one is refused unread.
constexpr size_t kScriptFileLimit = 16u << 20;
// The most text the timer takes from the script's lists: TraceNames and ExcludeNames together
// (each name's bytes and its string), and the strings of StopTimes, each converted.
constexpr size_t kListTextLimit = 16u << 20;

// The clock the timer reads when the host has set none.
std::unique_ptr<hightimer::RealTimer> ownRealTimer;

const char* const kTooLong = "the script runs too long";

// The globals the settings are read from.
const char* const kGlobals[] = {"TraceOn", "TraceDurationOn", "TraceCommandsDiscreteOn", "TraceCommandsAnalogOn",
                                "TraceObjectsOn", "TraceFramesOn", "TraceDurationMin", "TraceBeginTime", "TraceEndTime",
                                "RecordModelTimeAccelerationToTrack", "ConstTimeStep", "CheckMemoryTimeStep",
                                "CheckMemoryAtEveryTimeStep", "TraceNames", "ExcludeNames", "StopTimes"};

// Makes the names of the globals before the script runs, and keeps them: reading the globals then
// takes no new string. A new string may need Lua's string table to grow by megabytes, which a
// script that filled its memory leaves no room for.
int keepNames(lua_State* L)
{
    for (const char* name : kGlobals)
    {
        lua_pushstring(L, name);
        lua_pushboolean(L, 1);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    return 0;
}

// A read to run protected: call(state, context).
struct Read
{
    void (*call)(lua_State*, void*);
    void* context;
};

int runRead(lua_State* L)
{
    const Read* read = static_cast<const Read*>(lua_touserdata(L, 1));
    read->call(L, read->context);
    return 0;
}

// The registry key of runRead's function, made before the script runs: a protected call made
// anew would need memory, which a function of the script run by an earlier read may have taken.
const char kRunRead = 0;

int keepReader(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kRunRead));
    lua_pushcfunction(L, runRead);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// Lua's text of a number, made outside the state for the same reason.
void formatNumber(lua_Number n, char (&text)[64])
{
    std::snprintf(text, sizeof text, LUA_NUMBER_FMT, static_cast<double>(n));
}

void report(const char* message)
{
    dprintf("Model Timer::Can't execute Lua file %s\n", message);
}

// Reports the error object on the stack top and pops it.
void reportFailure(lua_State* L)
{
    // A number is formatted here: converting it in the state may need memory the script used up,
    // and that failure would not be caught.
    char number[64];
    const char* message = "(error object is not a string)";
    if (lua_type(L, -1) == LUA_TSTRING)
        message = lua_tostring(L, -1);
    else if (lua_type(L, -1) == LUA_TNUMBER)
    {
        formatNumber(lua_tonumber(L, -1), number);
        message = number;
    }
    // once the time is up allocations fail too, and say so less clearly
    if (luastate::spent(L)) message = kTooLong;
    report(message);
    lua_pop(L, 1);
}

// Runs take(L) in a protected call: a metamethod of the script may fail there or exhaust the
// script's budget, and a failure outside a protected call ends the process. False when it failed.
// Once the script's allowance is spent its globals are read as they stand, without its code.
// Only the script's own code spends the allowance (a metamethod run by the read), never the
// timer's work on what it read: a read that runs none of it cannot fail by its time.
template <class Take>
bool readProtected(lua_State* L, Take take)
{
    const bool runsCode = !luastate::spent(L);
    if (!runsCode) luastate::retire(L);
    Read read{[](lua_State* state, void* context) { (*static_cast<Take*>(context))(state); }, &take};
    lua_pushlightuserdata(L, const_cast<char*>(&kRunRead));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &read);
    const int status = lua_pcall(L, 1, 0, 0);
    // a metamethod that failed left the script's code without leaving it
    luastate::leaveScript(L);
    if (status != 0)
    {
        reportFailure(L);
        return false;
    }
    // code that ran past the time may have caught its failure
    if (runsCode && luastate::spent(L))
    {
        report(kTooLong);
        return false;
    }
    return true;
}

// Absent, of another type or failing to read: unchanged.
void readBool(lua_State* L, const char* name, bool& value)
{
    bool read = value;
    if (readProtected(L, [name, &read](lua_State* state) {
            luastate::pushGlobal(state, name);
            if (lua_type(state, -1) == LUA_TBOOLEAN) read = lua_toboolean(state, -1) != 0;
            lua_pop(state, 1);
        }))
        value = read;
}

// Absent, of another type or failing to read: the fallback.
void readBool(lua_State* L, const char* name, bool& value, bool fallback)
{
    value = fallback;
    readBool(L, name, value);
}

void readNumber(lua_State* L, const char* name, double& value)
{
    double read = value;
    if (readProtected(L, [name, &read](lua_State* state) {
            luastate::pushGlobal(state, name);
            if (lua_isnumber(state, -1)) read = lua_tonumber(state, -1);
            lua_pop(state, 1);
        }))
        value = read;
}

void readNumber(lua_State* L, const char* name, double& value, double fallback)
{
    value = fallback;
    readNumber(L, name, value);
}

// Calls take(state) for every value of the global table, the value on the stack top; false when
// the read failed.
template <class Take>
bool walkTable(lua_State* L, const char* name, Take take)
{
    return readProtected(L, [name, &take](lua_State* state) {
        luastate::pushGlobal(state, name);
        if (lua_istable(state, -1))
        {
            lua_pushnil(state);
            while (lua_next(state, -2) != 0)
            {
                take(state);
                lua_pop(state, 1);
            }
        }
        lua_pop(state, 1);
    });
}

// The text a list's read takes out of the script's memory, copied or converted: a list may name
// one long string many times, so the bound is on the text taken, whatever the script holds.
class ListText
{
public:
    explicit ListText(const char* overflow) : overflow(overflow) {}
    // Counts `cost` for the list being read; going past the room fails the read.
    void take(lua_State* state, size_t cost)
    {
        if (cost > room - taken) luaL_error(state, "%s", overflow);
        taken += cost;
    }
    // The list ends: what it took stays taken when it was read.
    void end(bool read)
    {
        if (read) room -= taken;
        taken = 0;
    }

private:
    const char* overflow;
    size_t room = kListTextLimit;
    size_t taken = 0;
};

void readNames(lua_State* L, const char* name, std::vector<std::string>& names, ListText& taken)
{
    names.clear();
    const bool read = walkTable(L, name, [&](lua_State* state) {
        char number[64];
        const char* text = number;
        size_t length = 0;
        if (lua_type(state, -1) == LUA_TSTRING)
            text = lua_tolstring(state, -1, &length);
        else if (lua_type(state, -1) == LUA_TNUMBER)
        {
            formatNumber(lua_tonumber(state, -1), number);
            length = std::strlen(number);
        }
        else
            return;
        taken.take(state, sizeof(std::string) + length);
        names.emplace_back(text, length);
    });
    taken.end(read);
    if (!read) names.clear();
}

void readStopTimes(lua_State* L, wTime::StopTimeQueue& times)
{
    times = wTime::StopTimeQueue();
    ListText taken("StopTimes holds more than 16 MB of text");
    const bool read = walkTable(L, "StopTimes", [&](lua_State* state) {
        // a string is read whole to convert it
        if (lua_type(state, -1) == LUA_TSTRING) taken.take(state, lua_objlen(state, -1));
        if (!lua_isnumber(state, -1)) return;
        const double t = lua_tonumber(state, -1);
        // NaN is never reached and would hold back every stop time behind it
        if (!std::isnan(t)) times.push(t);
    });
    taken.end(read);
    if (!read) times = wTime::StopTimeQueue();
}

// Reads the script file whole, in one read; empty, or why it was not read. A file over the limit
// is not read.
std::string readScript(std::string& text)
{
    if (platform::readWholeFile(kScript, text, kScriptFileLimit)) return std::string();
    if (errno == EFBIG || errno == EOVERFLOW) return "the file is larger than 16 MB";
    return std::string(kScript) + ": " + platform::fileErrorText(errno);
}

void readConfiguration()
{
    Settings& c = settings();
    if (!platform::pathExists(kScript) || platform::isDirectory(kScript))
    {
        dprintf("Model Timer:: Can't find Lua script\n");
        return;
    }
    lua_State* L = luastate::open(kScriptMemory, c.scriptInstructions, c.scriptSeconds);
    if (!L)
    {
        dprintf("Model Timer::Error Initializing Lua\n");
        return;
    }
    c.lua = L;
    // The script is data: no file, operating-system, debug or library-loading access.
    if (!lualibrary::open(L, kScriptMemory) || lua_cpcall(L, keepNames, nullptr) != 0 ||
        lua_cpcall(L, keepReader, nullptr) != 0)
    {
        dprintf("Model Timer::Error Initializing Lua\n");
        return;
    }

    std::string text;
    int status = 0;
    // the script's allowance is its own from here: the set-up above took none of it
    luastate::renewBudget(L);
    if (const std::string failure = readScript(text); !failure.empty())
    {
        lua_pushstring(L, failure.c_str());
        status = 1;
    }
    else
    {
        // a first line starting with '#' is skipped as a file loader does; its line end stays
        // so that error messages keep the file's line numbers
        if (!text.empty() && text[0] == '#') text.erase(0, std::min(text.find('\n'), text.size()));
        status = luastate::run(L, text.data(), text.size(), "@./Config/ModelTimer/ModelTimer.lua");
    }
    if (status != 0)
        reportFailure(L);
    else if (luastate::spent(L))
        report(kTooLong);
    // the reads below take what the script left of its allowance
    luastate::endScript(L);

    readBool(L, "TraceOn", c.traceOn);
    readBool(L, "TraceDurationOn", c.traceDurationOn);
    readBool(L, "TraceCommandsDiscreteOn", c.traceCommandsDiscreteOn);
    readBool(L, "TraceCommandsAnalogOn", c.traceCommandsAnalogOn);
    readBool(L, "TraceObjectsOn", c.traceObjectsOn);
    readBool(L, "TraceFramesOn", c.traceFramesOn);
    readNumber(L, "TraceDurationMin", c.traceDurationMin);
    readNumber(L, "TraceBeginTime", c.traceBeginTime);
    readNumber(L, "TraceEndTime", c.traceEndTime);
    readBool(L, "RecordModelTimeAccelerationToTrack", c.recordAcceleration, true);
    readNumber(L, "ConstTimeStep", c.constTimeStep);
    readNumber(L, "CheckMemoryTimeStep", c.checkMemoryTimeStep, -1.0);
    readBool(L, "CheckMemoryAtEveryTimeStep", c.checkMemoryAtEveryTimeStep, false);
    ListText names("TraceNames and ExcludeNames hold more than 16 MB");
    readNames(L, "TraceNames", c.traceNames, names);
    readNames(L, "ExcludeNames", c.excludeNames, names);
    readStopTimes(L, c.stopTimes);
}

// The part of a trace line written so far on one thread, for one log.
// Logs opened so far: a half line belongs to the opening it was started for, not to an address
// that a later log may get again.
std::atomic<uint64_t> traceLogOpenings{0};

struct PendingLine
{
    uint64_t opening = 0;
    std::string text;
};

void appendFormatted(std::string& out, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return;
    const size_t at = out.size();
    out.resize(at + size_t(length) + 1);
    std::vsnprintf(out.data() + at, size_t(length) + 1, format, args);
    out.resize(at + size_t(length));
}

bool holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}
} // namespace

namespace wTimeDetail
{
Settings& settings()
{
    static Settings s;
    return s;
}

bool eventTracing(const wTime* activity)
{
    const Settings& c = settings();
    return wTime::IsTracing() && !c.traceDurationOn && c.traceLog && wTime::PassesTraceFilter(activity);
}

bool durationTracing()
{
    return wTime::IsTracingDuration() && settings().traceLog;
}

void trace(const char* format, ...)
{
    Brastel::Common::AsyncLogFile* log = settings().traceLog;
    if (!log) return;
    // A line may be written in parts; each thread queues only whole lines, so that no other
    // line comes between the parts.
    thread_local PendingLine pending;
    const uint64_t opening = traceLogOpenings.load(std::memory_order_acquire);
    if (pending.opening != opening) pending = PendingLine{opening, {}};
    va_list args;
    va_start(args, format);
    appendFormatted(pending.text, format, args);
    va_end(args);
    const size_t end = pending.text.rfind('\n');
    if (end == std::string::npos) return;
    log->write(pending.text.substr(0, end + 1));
    pending.text.erase(0, end + 1);
}

bool everyStepCheckDue()
{
    return wTime::InTraceWindow() && settings().checkMemoryAtEveryTimeStep;
}

bool perEventCheckDue()
{
    const Settings& c = settings();
    if (!wTime::InTraceWindow() || c.checkMemoryTimeStep < 0) return false;
    return c.checkMemoryTimeStep == 0 || c.lastCheckTime + c.checkMemoryTimeStep <= wTime::getModelTime();
}

void heapCheck(const char* format, ...)
{
    Settings& c = settings();
    c.lastCheckTime = wTime::getModelTime();
    if (_CrtCheckMemory()) return;
    std::string text;
    if (format)
    {
        va_list args;
        va_start(args, format);
        appendFormatted(text, format, args);
        va_end(args);
    }
    else
        text = "wTime: Bad heap memory";
    platform::reportAssertion(__FILE__, __LINE__, text.c_str());
    // the step's messages without a line end still make lines of their own
    if (format && c.traceLog) c.traceLog->write(text);
}

double realNow()
{
    return hightimer::globalRealTimer ? hightimer::globalRealTimer->getTime() : 0.0;
}
} // namespace wTimeDetail

void wTime::Init()
{
    Settings& c = settings();
    // a second start-up replaces what the first one opened
    delete c.traceLog;
    c.traceLog = nullptr;
    luastate::close(c.lua);
    c.lua = nullptr;
    if (!hightimer::globalRealTimer)
    {
        ownRealTimer = std::make_unique<hightimer::RealTimer>();
        hightimer::globalRealTimer = ownRealTimer.get();
    }

    readConfiguration();

    const bool wanted = c.traceOn || c.traceCommandsDiscreteOn || c.traceCommandsAnalogOn || c.traceObjectsOn ||
                        c.traceFramesOn || c.checkMemoryAtEveryTimeStep || c.checkMemoryTimeStep >= 0;
    if (!wanted || c.traceLogName.empty()) return;
    auto log = std::make_unique<Brastel::Common::AsyncLogFile>(c.traceLogName, false);
    if (!log->start())
    {
        // a log that never starts would only hold its lines in memory
        dprintf("Model Timer:: Can't create trace log %s\n", log->getPath().c_str());
        return;
    }
    traceLogOpenings.fetch_add(1, std::memory_order_release);
    c.traceLog = log.release();
}

void wTime::Shutdown()
{
    Settings& c = settings();
    delete c.traceLog;
    c.traceLog = nullptr;
    luastate::close(c.lua);
    c.lua = nullptr;
    Clear();
    if (ownRealTimer && hightimer::globalRealTimer == ownRealTimer.get()) hightimer::globalRealTimer = nullptr;
    ownRealTimer.reset();
}

void wTime::SetTraceLogName(const std::string& name)
{
    settings().traceLogName = name;
}

Brastel::Common::AsyncLogFile* wTime::GetTraceLog()
{
    return settings().traceLog;
}

void wTime::SetTraceOn()
{
    settings().traceOn = true;
}

void wTime::SetTraceOff()
{
    settings().traceOn = false;
    settings().traceDurationOn = false;
}

void wTime::SetTraceDurationOn()
{
    settings().traceDurationOn = true;
}

void wTime::SetTraceDurationOff()
{
    settings().traceDurationOn = false;
}

void wTime::SetTraceFramesOn()
{
    settings().traceFramesOn = true;
}

void wTime::SetTraceFramesOff()
{
    settings().traceFramesOn = false;
}

void wTime::SetTraceWindow(double begin, double end)
{
    settings().traceBeginTime = begin;
    settings().traceEndTime = end;
}

bool wTime::InTraceWindow()
{
    const double t = getModelTime();
    return settings().traceBeginTime <= t && t <= settings().traceEndTime;
}

bool wTime::IsTracing()
{
    return settings().traceOn && InTraceWindow();
}

bool wTime::IsTracingDuration()
{
    return settings().traceOn && settings().traceDurationOn && InTraceWindow();
}

bool wTime::IsTracingFrames()
{
    return settings().traceFramesOn && InTraceWindow();
}

bool wTime::IsTracingCommandsDiscrete()
{
    return settings().traceCommandsDiscreteOn;
}

bool wTime::IsTracingCommandsAnalog()
{
    return settings().traceCommandsAnalogOn;
}

bool wTime::IsTracingObjects()
{
    return settings().traceObjectsOn;
}

double wTime::GetConstTimeStep()
{
    return settings().constTimeStep;
}

bool wTime::IsRecordingAcceleration()
{
    return settings().recordAcceleration;
}

bool wTime::PassesTraceFilter(const wTime* activity)
{
    if (!activity) return false;
    const Settings& c = settings();
    const std::string name = activity->GetTraceName();
    return (c.traceNames.empty() || holds(c.traceNames, name)) && !holds(c.excludeNames, name);
}

wTime::StopTimeQueue& wTime::GetStopTimes()
{
    return settings().stopTimes;
}
