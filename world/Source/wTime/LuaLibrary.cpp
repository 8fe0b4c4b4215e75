// The settings script's library. A library function runs in C, where no hook reaches it: it must
// call back into the interpreter at each step, or do work bounded by what it is given (which the
// memory limit bounds), or be written again here. Lua 5.1's unpack, table.insert, table.remove and
// table.sort are not bounded so, and its xpcall runs the handler with the hooks off: the versions
// below check their ranges first and meter their work, with Lua 5.1's answers and messages.
// Lua errors unwind these frames with longjmp: nothing here may need a destructor.
#include "world/Source/wTime/LuaLibrary.h"

#include "world/Source/wTime/LuaState.h"
#include "world/Source/wTime/LuaStrings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace lualibrary
{
namespace
{
// Steps of work are handed to the budget in batches.
constexpr long kBatch = 1024;

// unpack (t [, i [, j]]). Lua 5.1 counts the range in int, and a range as wide as int passes its
// test of the stack.
int unpack(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int first = luaL_optint(L, 2, 1);
    const int last = luaL_opt(L, luaL_checkint, 3, luaL_getn(L, 1));
    if (first > last) return 0;
    const long long count = static_cast<long long>(last) - first + 1;
    if (count >= INT_MAX || !lua_checkstack(L, static_cast<int>(count)))
        return luaL_error(L, "too many results to unpack");
    for (long long i = first; i <= last; ++i) lua_rawgeti(L, 1, static_cast<int>(i));
    return static_cast<int>(count);
}

// xpcall (f, handler). Lua runs the handler where the call failed, with its hooks off when the
// budget raised the failure: here it runs once the call has returned. As in Lua, a failing handler
// gets its own error, until C calls would nest too deep; a handler that is no function, a memory
// error and a failed error handling give their message as it is.
int xpcall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushvalue(L, 1);
    int status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status == 0)
    {
        lua_pushboolean(L, 1);
        lua_replace(L, 1);
        lua_remove(L, 2);
        return lua_gettop(L);
    }
    for (int tries = 0; status == LUA_ERRRUN; ++tries)
    {
        if (!lua_isfunction(L, 2) || tries == LUAI_MAXCCALLS)
        {
            lua_pop(L, 1);
            lua_pushliteral(L, "error in error handling");
            break;
        }
        lua_pushvalue(L, 2);
        lua_insert(L, -2);
        status = lua_pcall(L, 1, 1, 0);
    }
    lua_pushboolean(L, 0);
    lua_replace(L, 1);
    lua_remove(L, 2);
    return 2;
}

// The entries of the table at index 1, counted up to `most`.
long long countEntries(lua_State* L, long long most)
{
    long long n = 0;
    lua_pushnil(L);
    while (n < most && lua_next(L, 1))
    {
        lua_pop(L, 1);
        ++n;
    }
    if (n == most) lua_pop(L, 1);
    return n;
}

// Lua 5.1's loops of table.insert (up: t[i + 1] = t[i] for i from last down to first) and
// table.remove (t[i] = t[i + 1] for i from first up to last) on the table at index 1, where
// first >= INT_MIN and last < INT_MAX. The length of a sparse table may be its largest index and a
// position may lie far below the table: a range wider than the table visits only the indices that
// hold a value or whose next one does; the others stay absent either way.
void moveRange(lua_State* L, long long first, long long last, bool up)
{
    if (first > last) return;
    const long long range = last - first + 1;
    const long long entries = countEntries(L, range);
    luastate::charge(L, long(std::min(range, entries) / 16));
    if (entries >= range)
    {
        if (up)
            for (long long i = last; i >= first; --i)
            {
                lua_rawgeti(L, 1, int(i));
                lua_rawseti(L, 1, int(i + 1));
            }
        else
            for (long long i = first; i <= last; ++i)
            {
                lua_rawgeti(L, 1, int(i + 1));
                lua_rawseti(L, 1, int(i));
            }
        return;
    }
    // the integer keys from first to last + 1, in order
    int* keys = static_cast<int*>(lua_newuserdata(L, size_t(entries) * sizeof(int) + 1));
    size_t count = 0;
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TNUMBER) continue;
        const lua_Number k = lua_tonumber(L, -1);
        if (k == std::floor(k) && k >= lua_Number(first) && k <= lua_Number(last + 1) && count < size_t(entries))
            keys[count++] = int(k);
    }
    std::sort(keys, keys + count);
    // i moves when t[i] or t[i + 1] is there: the indices k and k - 1 of each key, each once
    long long done = LLONG_MIN;
    auto move = [&](long long i) {
        if (i < first || i > last || i == done) return;
        done = i;
        lua_rawgeti(L, 1, int(up ? i : i + 1));
        lua_rawseti(L, 1, int(up ? i + 1 : i));
    };
    if (up)
        for (size_t n = count; n-- > 0;)
        {
            move(keys[n]);
            move(keys[n] - 1LL);
        }
    else
        for (size_t n = 0; n < count; ++n)
        {
            move(keys[n] - 1LL);
            move(keys[n]);
        }
    lua_pop(L, 1);
}

// table.insert (t, [pos,] value)
int insert(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int e = luaL_getn(L, 1) + 1;
    int pos = e;
    switch (lua_gettop(L))
    {
    case 2: break;
    case 3:
        pos = luaL_checkint(L, 2);
        if (pos > e) e = pos;
        moveRange(L, pos, static_cast<long long>(e) - 1, true);
        break;
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, pos);
    return 0;
}

// table.remove (t [, pos])
int remove(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int e = luaL_getn(L, 1);
    const int pos = luaL_optint(L, 2, e);
    if (!(1 <= pos && pos <= e)) return 0;
    lua_rawgeti(L, 1, pos);
    moveRange(L, pos, static_cast<long long>(e) - 1, false);
    lua_pushnil(L);
    lua_rawseti(L, 1, e);
    return 1;
}

// Lua 5.1's quicksort, with each comparison metered: the order runs in C (lua_lessthan, or a C
// function given as the order), where the hooks do not reach.
struct Sorter
{
    lua_State* L;
    long steps;
};

// True when the value at a is less than the one at b (negative indices).
bool less(Sorter& s, int a, int b)
{
    lua_State* L = s.L;
    long steps = 1;
    // strings compare in C over their whole length
    if (lua_type(L, a) == LUA_TSTRING && lua_type(L, b) == LUA_TSTRING)
        steps += long((lua_objlen(L, a) + lua_objlen(L, b)) / 64);
    s.steps += steps;
    if (s.steps >= kBatch)
    {
        const long batch = s.steps;
        s.steps = 0;
        luastate::charge(L, batch);
    }
    if (lua_isnil(L, 2)) return lua_lessthan(L, a, b) != 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1);
    lua_pushvalue(L, b - 2);
    lua_call(L, 2, 1);
    const bool result = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return result;
}

void set2(lua_State* L, int i, int j)
{
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

void sortRange(Sorter& s, int l, int u)
{
    lua_State* L = s.L;
    while (l < u)
    {
        // a[l], a[(l + u) / 2] and a[u] in order
        lua_rawgeti(L, 1, l);
        lua_rawgeti(L, 1, u);
        if (less(s, -1, -2))
            set2(L, l, u);
        else
            lua_pop(L, 2);
        if (u - l == 1) break;
        int i = int((static_cast<long long>(l) + u) / 2);
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, l);
        if (less(s, -2, -1))
            set2(L, i, l);
        else
        {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, u);
            if (less(s, -1, -2))
                set2(L, i, u);
            else
                lua_pop(L, 2);
        }
        if (u - l == 2) break;
        // the pivot goes to u - 1; a[l] <= P == a[u - 1] <= a[u]
        lua_rawgeti(L, 1, i);
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, u - 1);
        set2(L, i, u - 1);
        i = l;
        int j = u - 1;
        for (;;)
        {
            while (lua_rawgeti(L, 1, ++i), less(s, -1, -2))
            {
                if (i > u) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), less(s, -3, -1))
            {
                if (j < l) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i)
            {
                lua_pop(L, 3);
                break;
            }
            set2(L, i, j);
        }
        lua_rawgeti(L, 1, u - 1);
        lua_rawgeti(L, 1, i);
        set2(L, u - 1, i);
        // the smaller part recursively, the larger one in this loop
        if (i - l < u - i)
        {
            j = l;
            i = i - 1;
            l = i + 2;
        }
        else
        {
            j = i + 1;
            i = u;
            u = j - 2;
        }
        sortRange(s, j, i);
    }
}

// table.sort (t [, order])
int sort(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = luaL_getn(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    Sorter s{L, 0};
    sortRange(s, 1, n);
    if (s.steps > 0) luastate::charge(L, s.steps);
    return 0;
}

// What the script gets, by library ("" for the globals). A function is here when it calls back
// into the interpreter at each step, or does work bounded by what it is given, or is written again
// (here, in LuaStrings or in LuaState); each line says which. What is not here is removed: dofile,
// loadfile, string.dump (files and bytecode) and newproxy (a finalizer runs with the hooks off).
struct Entry
{
    const char* library;
    const char* name;
};

const Entry kAllowed[] = {
    {"", "_G"},
    {"", "_VERSION"},
    {"", "coroutine"},
    {"", "math"},
    {"", "string"},
    {"", "table"},
    {"", "assert"},         // a test and its message
    {"", "collectgarbage"}, // at most a full cycle: the heap, which the memory limit bounds
    {"", "error"},
    {"", "gcinfo"},
    {"", "getfenv"},        // walks at most the calls that are running
    {"", "setfenv"},
    {"", "getmetatable"},
    {"", "setmetatable"},
    {"", "ipairs"},         // one entry per call
    {"", "next"},           // at most one walk over the table per call
    {"", "pairs"},
    {"", "load"},           // calls its reader for each piece, compiled in charged slices; precompiled chunks are refused (LuaState)
    {"", "loadstring"},     // compiles the string given in charged slices; the same refusal
    {"", "pcall"},          // calls back
    {"", "print"},          // calls tostring for each of its arguments
    {"", "rawequal"},
    {"", "rawget"},
    {"", "rawset"},         // may grow the table: its size
    {"", "select"},         // its arguments
    {"", "tonumber"},       // the string given
    {"", "tostring"},       // the value given, or its __tostring called back
    {"", "type"},
    {"", "unpack"},         // written again here: the range is checked first
    {"", "xpcall"},         // written again here: the handler runs under the hooks
    {"coroutine", "create"},
    {"coroutine", "resume"}, // written again in LuaState: the time limit reaches the coroutine
    {"coroutine", "running"},
    {"coroutine", "status"},
    {"coroutine", "wrap"},   // as resume
    {"coroutine", "yield"},  // the values given
    {"string", "byte"},      // at most the stack's 8000 values
    {"string", "char"},      // its arguments
    {"string", "format"},    // widths and precisions of two digits: linear in the format and its values
    {"string", "len"},
    {"string", "lower"},     // linear in the string, allocating as it goes
    {"string", "upper"},
    {"string", "reverse"},
    {"string", "sub"},
    {"string", "find"},      // written again in LuaStrings: each step charged
    {"string", "gfind"},
    {"string", "gmatch"},
    {"string", "gsub"},
    {"string", "match"},
    {"string", "rep"},       // written again in LuaStrings: the result's size is checked first
    {"table", "concat"},     // stops at the first index without a string or a number: the table's size
    {"table", "foreach"},    // calls back for each entry
    {"table", "foreachi"},
    {"table", "getn"},       // a binary search, or a walk over the table
    {"table", "maxn"},       // one walk over the table
    {"table", "setn"},       // only raises its error in Lua 5.1
    {"table", "insert"},     // written again here: wide ranges visit only the table's entries
    {"table", "remove"},
    {"table", "sort"},       // written again here: each comparison is metered
    // numbers in and out, max and min over their arguments
    {"math", "abs"}, {"math", "acos"}, {"math", "asin"}, {"math", "atan"}, {"math", "atan2"},
    {"math", "ceil"}, {"math", "cos"}, {"math", "cosh"}, {"math", "deg"}, {"math", "exp"},
    {"math", "floor"}, {"math", "fmod"}, {"math", "frexp"}, {"math", "huge"}, {"math", "ldexp"},
    {"math", "log"}, {"math", "log10"}, {"math", "max"}, {"math", "min"}, {"math", "mod"},
    {"math", "modf"}, {"math", "pi"}, {"math", "pow"}, {"math", "rad"}, {"math", "random"},
    {"math", "randomseed"}, {"math", "sin"}, {"math", "sinh"}, {"math", "sqrt"}, {"math", "tan"},
    {"math", "tanh"},
};

bool allowed(const char* library, const char* name)
{
    for (const Entry& e : kAllowed)
        if (std::strcmp(e.library, library) == 0 && std::strcmp(e.name, name) == 0) return true;
    return false;
}

// Removes from the table on the stack top every entry that is not in the list for `library`.
void keepAllowed(lua_State* L, const char* library)
{
    lua_pushnil(L);
    while (lua_next(L, -2))
    {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TSTRING && allowed(library, lua_tostring(L, -1))) continue;
        // clearing a field during the walk is allowed
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, -4);
    }
}

void setField(lua_State* L, const char* library, const char* name, lua_CFunction f)
{
    luastate::pushGlobal(L, library);
    lua_pushstring(L, name);
    lua_pushcfunction(L, f);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Runs in a protected call: a failure to allocate is reported, not fatal.
int build(lua_State* L)
{
    lua_register(L, "unpack", unpack);
    lua_register(L, "xpcall", xpcall);
    setField(L, LUA_TABLIBNAME, "insert", insert);
    setField(L, LUA_TABLIBNAME, "remove", remove);
    setField(L, LUA_TABLIBNAME, "sort", sort);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    keepAllowed(L, "");
    lua_pop(L, 1);
    for (const char* library : {"coroutine", LUA_STRLIBNAME, LUA_TABLIBNAME, LUA_MATHLIBNAME})
    {
        luastate::pushGlobal(L, library);
        keepAllowed(L, library);
        lua_pop(L, 1);
    }
    return 0;
}
} // namespace

bool open(lua_State* state, size_t maxString)
{
    const bool opened = luastate::openLibrary(state, luaopen_base, "") &&
                        luastate::openLibrary(state, luaopen_string, LUA_STRLIBNAME) &&
                        luastate::openLibrary(state, luaopen_table, LUA_TABLIBNAME) &&
                        luastate::openLibrary(state, luaopen_math, LUA_MATHLIBNAME);
    if (!opened) return false;
    luastate::refusePrecompiledChunks(state);
    luastate::watchCoroutines(state);
    luastrings::open(state, maxString);
    if (lua_cpcall(state, build, nullptr) == 0) return true;
    lua_settop(state, 0);
    return false;
}
} // namespace lualibrary
