// The thin layer over the Lua versions: 5.1 opens libraries through a protected call and lets
// the state's allocator, a count hook and a watchdog bound the memory, instructions and time a
// script may take (the time spent in its own code, on the platform's clock).
#include "world/Source/wTime/LuaState.h"

#include "platform/win32/clocks.h"
#include "platform/win32/mmtimer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>

#ifndef LUA_VERSION_NUM
#define LUA_VERSION_NUM 500
#endif

namespace luastate
{
namespace
{
constexpr int kHookEvery = 10000;
// Kept back from the script for the reads of its globals after it: a script that fills its memory
// still has them read (a protected call and a name take a few bytes each).
constexpr size_t kReadReserve = 64u << 10;

// Seconds on the platform's clock, which tests may drive by hand.
double now()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) / double(frequency.QuadPart);
}

// A coroutine being resumed; the nodes live in the frames of the resuming calls, innermost first.
struct Resumed
{
    lua_State* thread;
    Resumed* outer;
};

struct Budget
{
    lua_State* state = nullptr;
    size_t used = 0;
    size_t memoryLimit = 0;
    size_t memoryAllowance = 0;
    // The part of the allowance the script may not take; given back by endScript.
    size_t reserve = 0;
    long instructions = 0;
    long instructionLimit = 0;
    // Seconds. The time counts only while the script's own code may run (enterScript to
    // leaveScript): what the timer does between (reading, copying) is not the script's.
    double timeAllowance = 0;
    double timeUsed = 0;
    bool inScript = false;
    double enteredAt = 0;
    // Set by the script's thread or by the watchdog on the timer thread.
    std::atomic<bool> outOfTime{false};
    // The one-shot timer that stops the script at the end of its time; runs only while its code
    // may run, 0 when none runs.
    UINT watchdog = 0;
    // A coroutine runs under hooks of its own: the watchdog stops the ones being resumed too.
    std::mutex resumedLock;
    Resumed* resumed = nullptr;
    // A thread that never runs: it lends its C-call level of 0 to a coroutine whose stack grows.
    lua_State* levelZero = nullptr;
    // Set by retire: no code of the script runs any more, and the time no longer bounds memory.
    bool retired = false;

    bool timeUp()
    {
        if (outOfTime.load(std::memory_order_relaxed)) return true;
        if (!inScript || timeUsed + (now() - enteredAt) <= timeAllowance) return false;
        outOfTime = true;
        return true;
    }
    bool spent() { return timeUp() || instructions > instructionLimit; }
};

const char* const kTooLong = "the script runs too long";

#if LUA_VERSION_NUM >= 501
void* allocate(void* data, void* block, size_t oldSize, size_t newSize)
{
    Budget* budget = static_cast<Budget*>(data);
    if (newSize == 0)
    {
        std::free(block);
        budget->used -= oldSize;
        return nullptr;
    }
    // Shrinking must never fail. A growing block is refused once the time is up: the C functions
    // that work longest (concatenations, gsub, rep) allocate as they go.
    if (newSize > oldSize &&
        (budget->used - oldSize + newSize > budget->memoryLimit || (!budget->retired && budget->timeUp())))
        return nullptr;
    void* moved = std::realloc(block, newSize);
    if (!moved) return nullptr;
    budget->used = budget->used - oldSize + newSize;
    return moved;
}

void stopHook(lua_State* state, lua_Debug*)
{
    luaL_error(state, "%s", kTooLong);
}

// From now on every instruction and every call fails: a loop that catches the error itself (pcall)
// gets no further, nor does a C function that calls back (sort's order, a metamethod). The timer
// thread may call this too: Lua lets hooks be set asynchronously.
void stopEveryStep(lua_State* state)
{
    lua_sethook(state, stopHook, LUA_MASKCOUNT | LUA_MASKCALL, 1);
}

void countHook(lua_State* state, lua_Debug*)
{
    void* data = nullptr;
    lua_getallocf(state, &data);
    Budget* budget = static_cast<Budget*>(data);
    budget->instructions += kHookEvery;
    if (!budget->spent()) return;
    stopEveryStep(state);
    luaL_error(state, "%s", kTooLong);
}

// Runs on the timer thread at the deadline. The count hook alone reads the clock too seldom: a
// single instruction or C function may work for long (a concatenation whose result is already
// interned allocates nothing, a C order function or metamethod runs no instruction).
void watchdogFired(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    Budget* budget = reinterpret_cast<Budget*>(user);
    budget->outOfTime = true;
    std::lock_guard<std::mutex> guard(budget->resumedLock);
    stopEveryStep(budget->state);
    for (Resumed* r = budget->resumed; r; r = r->outer) stopEveryStep(r->thread);
}

// The watchdog's delay for the seconds left, 0 for a time beyond the timer's range (the hook's clock
// still holds).
UINT watchdogDelay(double seconds)
{
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms < double(std::numeric_limits<UINT>::max()))) return 0;
    return static_cast<UINT>(std::max(ms, 1.0));
}

// When it returns, no callback of the old watchdog runs any more.
void stopWatchdog(Budget* budget)
{
    if (budget->watchdog) timeKillEvent(budget->watchdog);
    budget->watchdog = 0;
}

Budget* budgetOf(lua_State* state)
{
    void* data = nullptr;
    lua_getallocf(state, &data);
    return static_cast<Budget*>(data);
}

// The registry key of growStack.
const char kGrowStack = 0;

// Makes room on the running thread's stack, below this call, for as many values as its argument
// points to.
int growStack(lua_State* thread)
{
    const int count = *static_cast<const int*>(lua_touserdata(thread, 1));
    lua_pop(thread, 1);
    if (!lua_checkstack(thread, count)) return luaL_error(thread, "too many arguments to resume");
    return 0;
}

// What coroutine.status answers for `thread` seen from L.
const char* threadStatus(lua_State* L, lua_State* thread)
{
    if (L == thread) return "running";
    switch (lua_status(thread))
    {
    case LUA_YIELD: return "suspended";
    case 0:
    {
        lua_Debug ar;
        if (lua_getstack(thread, 0, &ar) > 0) return "normal";
        return lua_gettop(thread) == 0 ? "dead" : "suspended";
    }
    default: return "dead";
    }
}

// Lua's resume of `thread` with the `count` values on the stack top, the coroutine known to the
// watchdog while it runs (lua_resume raises no error). The number of results moved onto the stack,
// or -1 with the error on it.
int resumeKnown(lua_State* L, lua_State* thread, int count)
{
    const char* status = threadStatus(L, thread);
    if (lua_gettop(thread) + count > LUAI_MAXCSTACK) luaL_error(L, "too many arguments to resume");
    if (std::strcmp(status, "suspended") != 0)
    {
        lua_pushfstring(L, "cannot resume %s coroutine", status);
        return -1;
    }
    // A suspended coroutine has room for fewer values than that without growing its stack.
    if (count >= LUA_MINSTACK)
    {
        // Growing it from outside fails outside any protected call, which ends the process: it
        // grows in a call of its own, and a failure is raised here. The call is not counted as
        // the resumer's: Lua's own resume takes no call to grow the stack.
        lua_setlevel(budgetOf(L)->levelZero, thread);
        lua_pushlightuserdata(thread, const_cast<char*>(&kGrowStack));
        lua_rawget(thread, LUA_REGISTRYINDEX);
        lua_pushlightuserdata(thread, &count);
        if (lua_pcall(thread, 1, 0, 0) != 0)
        {
            lua_xmove(thread, L, 1);
            lua_error(L);
        }
    }
    lua_xmove(L, thread, count);
    lua_setlevel(L, thread);
    Budget* budget = budgetOf(L);
    Resumed node{thread, nullptr};
    {
        std::lock_guard<std::mutex> guard(budget->resumedLock);
        node.outer = budget->resumed;
        budget->resumed = &node;
        // the watchdog may have fired before it knew this coroutine
        if (budget->outOfTime.load()) stopEveryStep(thread);
    }
    const int result = lua_resume(thread, count);
    {
        std::lock_guard<std::mutex> guard(budget->resumedLock);
        budget->resumed = node.outer;
    }
    if (result != 0 && result != LUA_YIELD)
    {
        lua_xmove(thread, L, 1);
        return -1;
    }
    const int results = lua_gettop(thread);
    if (!lua_checkstack(L, results + 1)) luaL_error(L, "too many results to resume");
    lua_xmove(thread, L, results);
    return results;
}

// coroutine.resume.
int watchedResume(lua_State* L)
{
    lua_State* thread = lua_tothread(L, 1);
    luaL_argcheck(L, thread, 1, "coroutine expected");
    const int results = resumeKnown(L, thread, lua_gettop(L) - 1);
    if (results < 0)
    {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(results + 1));
    return results + 1;
}

// The function of coroutine.wrap; upvalue: the coroutine. Errors are raised with the caller's
// position.
int resumeWrapped(lua_State* L)
{
    const int results = resumeKnown(L, lua_tothread(L, lua_upvalueindex(1)), lua_gettop(L));
    if (results >= 0) return results;
    if (lua_isstring(L, -1))
    {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

// coroutine.wrap.
int watchedWrap(lua_State* L)
{
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_State* thread = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, thread, 1);
    lua_pushcclosure(L, resumeWrapped, 1);
    return 1;
}
#endif

// Lua's check of precompiled chunks is not sound: a crafted one reads and writes memory.
const char* const kPrecompiledRefused = "precompiled chunks are refused";

bool isPrecompiled(const char* text, size_t size)
{
    return size > 0 && text[0] == LUA_SIGNATURE[0];
}

// The answer of load and loadstring: the function, or nil and the message.
int loaded(lua_State* state, int status)
{
    if (status == 0) return 1;
    lua_pushnil(state);
    lua_insert(state, -2);
    return 2;
}

// The parser runs in C, where no hook reaches it, and some chunks take it long per byte (deeply
// nested functions, long chains of jumps) while it allocates only now and then: it gets its text
// in slices, each charged before it is read.
constexpr size_t kSlice = 4096;

// What is left of a text being parsed.
struct Slices
{
    const char* text;
    size_t left;
};

const char* nextSlice(lua_State* state, Slices& slices, size_t* size)
{
    *size = std::min(slices.left, kSlice);
    if (*size == 0) return nullptr;
    charge(state, long(*size / 4));
    const char* slice = slices.text;
    slices.text += *size;
    slices.left -= *size;
    return slice;
}

const char* readSlices(lua_State* state, void* data, size_t* size)
{
    return nextSlice(state, *static_cast<Slices*>(data), size);
}

// Lua's luaL_loadbuffer, the text handed over in slices.
int loadSliced(lua_State* state, const char* text, size_t size, const char* name)
{
    Slices slices{text, size};
    return lua_load(state, readSlices, &slices, name);
}

// loadstring (text [, chunk name]) for text chunks only.
int loadText(lua_State* state)
{
    const char* text = luaL_checkstring(state, 1);
    const size_t size = lua_strlen(state, 1);
    const char* name = luaL_optstring(state, 2, text);
    if (isPrecompiled(text, size))
    {
        lua_pushnil(state);
        lua_pushstring(state, kPrecompiledRefused);
        return 2;
    }
    return loaded(state, loadSliced(state, text, size, name));
}

struct Pieces
{
    bool first = true;
    // the rest of the piece in slot 3
    Slices rest{nullptr, 0};
};

// Hands lua_load the pieces that load's function returns, in slices; the piece in use is kept in
// slot 3.
const char* readPiece(lua_State* state, void* data, size_t* size)
{
    Pieces& pieces = *static_cast<Pieces*>(data);
    if (pieces.rest.left > 0) return nextSlice(state, pieces.rest, size);
    bool& first = pieces.first;
    luaL_checkstack(state, 2, "too many nested functions");
    lua_pushvalue(state, 1);
    lua_call(state, 0, 1);
    if (lua_isnil(state, -1))
    {
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(state, -1)) luaL_error(state, "reader function must return a string");
    lua_replace(state, 3);
    const char* piece = lua_tostring(state, 3);
    const size_t length = lua_strlen(state, 3);
    // Lua decides on the first byte of the first piece; an empty piece ends the chunk.
    if (first && isPrecompiled(piece, length))
    {
        lua_pushstring(state, kPrecompiledRefused);
        lua_error(state);
    }
    first = false;
    pieces.rest = Slices{piece, length};
    return nextSlice(state, pieces.rest, size);
}

// load (function [, chunk name]) for text chunks only.
int loadPieces(lua_State* state)
{
    const char* name = luaL_optstring(state, 2, "=(load)");
    luaL_checktype(state, 1, LUA_TFUNCTION);
    lua_settop(state, 3);
    Pieces pieces;
    return loaded(state, lua_load(state, readPiece, &pieces, name));
}
} // namespace

lua_State* open(size_t memoryLimit, long instructionLimit, double seconds)
{
#if LUA_VERSION_NUM >= 501
    Budget* budget = new Budget;
    budget->memoryLimit = memoryLimit;
    budget->memoryAllowance = memoryLimit;
    budget->instructionLimit = instructionLimit;
    // NaN allows no time
    budget->timeAllowance = std::min(seconds > 0 ? seconds : 0.0, 1e9);
    lua_State* state = lua_newstate(allocate, budget);
    if (!state)
    {
        delete budget;
        return nullptr;
    }
    budget->state = state;
    lua_sethook(state, countHook, LUA_MASKCOUNT, kHookEvery);
    return state;
#else
    (void)memoryLimit;
    (void)instructionLimit;
    (void)seconds;
    return lua_open();
#endif
}

void renewBudget(lua_State* state)
{
#if LUA_VERSION_NUM >= 501
    Budget* budget = budgetOf(state);
    stopWatchdog(budget);
    budget->instructions = 0;
    budget->reserve = std::min(kReadReserve, budget->memoryAllowance);
    budget->memoryLimit = budget->used + budget->memoryAllowance - budget->reserve;
    budget->timeUsed = 0;
    budget->inScript = false;
    budget->outOfTime = false;
    budget->retired = false;
    lua_sethook(state, countHook, LUA_MASKCOUNT, kHookEvery);
#else
    (void)state;
#endif
}

void enterScript(lua_State* state)
{
#if LUA_VERSION_NUM >= 501
    Budget* budget = budgetOf(state);
    if (budget->inScript || budget->retired) return;
    budget->enteredAt = now();
    budget->inScript = true;
    if (budget->outOfTime) return;
    if (const UINT delay = watchdogDelay(budget->timeAllowance - budget->timeUsed))
        budget->watchdog = timeSetEvent(delay, 1, watchdogFired, reinterpret_cast<DWORD_PTR>(budget), TIME_ONESHOT);
#else
    (void)state;
#endif
}

void leaveScript(lua_State* state)
{
#if LUA_VERSION_NUM >= 501
    Budget* budget = budgetOf(state);
    if (!budget->inScript) return;
    stopWatchdog(budget);
    budget->timeUsed += now() - budget->enteredAt;
    budget->inScript = false;
    if (budget->timeUsed > budget->timeAllowance) budget->outOfTime = true;
#else
    (void)state;
#endif
}

void charge(lua_State* state, long steps)
{
#if LUA_VERSION_NUM >= 501
    Budget* budget = budgetOf(state);
    budget->instructions += steps;
    if (!budget->spent()) return;
    stopEveryStep(state);
    luaL_error(state, "%s", kTooLong);
#else
    (void)state;
    (void)steps;
#endif
}

bool outOfTime(lua_State* state)
{
#if LUA_VERSION_NUM >= 501
    return budgetOf(state)->outOfTime;
#else
    (void)state;
    return false;
#endif
}

bool spent(lua_State* state)
{
#if LUA_VERSION_NUM >= 501
    return budgetOf(state)->spent();
#else
    (void)state;
    return false;
#endif
}

void endScript(lua_State* state)
{
#if LUA_VERSION_NUM >= 501
    Budget* budget = budgetOf(state);
    budget->memoryLimit += budget->reserve;
    budget->reserve = 0;
#else
    (void)state;
#endif
}

void retire(lua_State* state)
{
#if LUA_VERSION_NUM >= 501
    leaveScript(state);
    Budget* budget = budgetOf(state);
    lua_sethook(state, nullptr, 0, 0);
    budget->retired = true;
#else
    (void)state;
#endif
}

void close(lua_State* state)
{
    if (!state) return;
#if LUA_VERSION_NUM >= 501
    Budget* budget = budgetOf(state);
    stopWatchdog(budget);
    lua_close(state);
    delete budget;
#else
    lua_close(state);
#endif
}

bool openLibrary(lua_State* state, lua_CFunction opener, const char* name)
{
#if LUA_VERSION_NUM >= 501
    lua_pushcfunction(state, opener);
    lua_pushstring(state, name);
    const bool opened = lua_pcall(state, 1, 0, 0) == 0;
    lua_settop(state, 0);
    return opened;
#else
    (void)name;
    opener(state);
    lua_settop(state, 0);
    return true;
#endif
}

void refusePrecompiledChunks(lua_State* state)
{
    lua_register(state, "loadstring", loadText);
    lua_register(state, "load", loadPieces);
    pushGlobal(state, LUA_STRLIBNAME);
    if (lua_istable(state, -1))
    {
        lua_pushstring(state, "dump");
        lua_pushnil(state);
        lua_settable(state, -3);
    }
    lua_pop(state, 1);
}

void watchCoroutines(lua_State* state)
{
#if LUA_VERSION_NUM >= 501
    // lua_resume makes these messages in the coroutine outside a protected call: kept in the
    // registry, they are always found there and never allocated
    for (const char* message : {"C stack overflow", "error in error handling"})
    {
        lua_pushstring(state, message);
        lua_pushboolean(state, 1);
        lua_rawset(state, LUA_REGISTRYINDEX);
    }
    budgetOf(state)->levelZero = lua_newthread(state);
    lua_pushboolean(state, 1);
    lua_rawset(state, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(state, const_cast<char*>(&kGrowStack));
    lua_pushcfunction(state, growStack);
    lua_rawset(state, LUA_REGISTRYINDEX);
    pushGlobal(state, "coroutine");
    if (lua_istable(state, -1))
    {
        lua_pushstring(state, "resume");
        lua_pushcfunction(state, watchedResume);
        lua_settable(state, -3);
        lua_pushstring(state, "wrap");
        lua_pushcfunction(state, watchedWrap);
        lua_settable(state, -3);
    }
    lua_pop(state, 1);
#else
    (void)state;
#endif
}

void pushGlobal(lua_State* state, const char* name)
{
    lua_pushstring(state, name);
#if LUA_VERSION_NUM >= 501
    // Lua asks the globals' __index only for a name they do not hold: only then may the script's
    // code run, and only then is the time its own.
    lua_pushvalue(state, -1);
    lua_rawget(state, LUA_GLOBALSINDEX);
    if (budgetOf(state)->retired || !lua_isnil(state, -1) || !lua_getmetatable(state, LUA_GLOBALSINDEX))
    {
        lua_remove(state, -2);
        return;
    }
    lua_pushstring(state, "__index");
    lua_rawget(state, -2);
    const bool indexed = !lua_isnil(state, -1);
    lua_pop(state, 3);
    if (!indexed)
    {
        lua_pushnil(state);
        lua_remove(state, -2);
        return;
    }
    enterScript(state);
    lua_gettable(state, LUA_GLOBALSINDEX);
    leaveScript(state);
#else
    lua_gettable(state, LUA_GLOBALSINDEX);
#endif
}

int run(lua_State* state, const char* text, size_t size, const char* chunkName)
{
    if (isPrecompiled(text, size))
    {
        lua_pushstring(state, kPrecompiledRefused);
        return LUA_ERRSYNTAX;
    }
    enterScript(state);
    int status = loadSliced(state, text, size, chunkName);
    if (status == 0) status = lua_pcall(state, 0, 0, 0);
    leaveScript(state);
    return status;
}
} // namespace luastate
