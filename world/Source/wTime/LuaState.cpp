// The thin layer over the Lua versions: 5.1 opens libraries through a protected call and lets
// the state's allocator and a count hook bound what a script may take.
#include "world/Source/wTime/LuaState.h"

#include <cstdlib>

#ifndef LUA_VERSION_NUM
#define LUA_VERSION_NUM 500
#endif

namespace luastate
{
namespace
{
constexpr int kHookEvery = 10000;

struct Budget
{
    size_t used = 0;
    size_t memoryLimit = 0;
    size_t memoryAllowance = 0;
    long instructions = 0;
    long instructionLimit = 0;
};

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
    // shrinking must never fail
    if (newSize > oldSize && budget->used - oldSize + newSize > budget->memoryLimit) return nullptr;
    void* moved = std::realloc(block, newSize);
    if (!moved) return nullptr;
    budget->used = budget->used - oldSize + newSize;
    return moved;
}

void countHook(lua_State* state, lua_Debug*)
{
    void* data = nullptr;
    lua_getallocf(state, &data);
    Budget* budget = static_cast<Budget*>(data);
    budget->instructions += kHookEvery;
    if (budget->instructions <= budget->instructionLimit) return;
    // From now on every instruction fails: a loop that catches the error itself (pcall) must not
    // get another ten thousand instructions each time round.
    lua_sethook(state, countHook, LUA_MASKCOUNT, 1);
    luaL_error(state, "the script runs too long");
}
#endif
} // namespace

lua_State* open(size_t memoryLimit, long instructionLimit)
{
#if LUA_VERSION_NUM >= 501
    Budget* budget = new Budget;
    budget->memoryLimit = memoryLimit;
    budget->memoryAllowance = memoryLimit;
    budget->instructionLimit = instructionLimit;
    lua_State* state = lua_newstate(allocate, budget);
    if (!state)
    {
        delete budget;
        return nullptr;
    }
    lua_sethook(state, countHook, LUA_MASKCOUNT, kHookEvery);
    return state;
#else
    (void)memoryLimit;
    (void)instructionLimit;
    return lua_open();
#endif
}

void renewBudget(lua_State* state)
{
#if LUA_VERSION_NUM >= 501
    void* data = nullptr;
    lua_getallocf(state, &data);
    Budget* budget = static_cast<Budget*>(data);
    budget->instructions = 0;
    budget->memoryLimit = budget->used + budget->memoryAllowance;
    lua_sethook(state, countHook, LUA_MASKCOUNT, kHookEvery);
#else
    (void)state;
#endif
}

void close(lua_State* state)
{
    if (!state) return;
#if LUA_VERSION_NUM >= 501
    void* data = nullptr;
    lua_getallocf(state, &data);
    lua_close(state);
    delete static_cast<Budget*>(data);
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

void clearGlobal(lua_State* state, const char* name)
{
    lua_pushstring(state, name);
    lua_pushnil(state);
    lua_settable(state, LUA_GLOBALSINDEX);
}

void pushGlobal(lua_State* state, const char* name)
{
    lua_pushstring(state, name);
    lua_gettable(state, LUA_GLOBALSINDEX);
}

int run(lua_State* state, const char* text, size_t size, const char* chunkName)
{
    int status = luaL_loadbuffer(state, text, size, chunkName);
    if (status == 0) status = lua_pcall(state, 0, 0, 0);
    return status;
}
} // namespace luastate
