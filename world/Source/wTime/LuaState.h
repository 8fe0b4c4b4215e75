// The few Lua calls of the timer's script, over Lua 5.1 or 5.0 (where the two differ).
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstddef>

namespace luastate
{
// A new state; null when it cannot be made. A script run in it fails with an error once it has
// taken more than `memoryLimit` bytes, run about `instructionLimit` instructions (steps charged by
// C functions included) or, from the first renewBudget on, spent `seconds` on the platform's clock
// in its own code (5.1 only). Past its time it stops at its next instruction or call, even inside
// C functions.
lua_State* open(size_t memoryLimit, long instructionLimit, double seconds);
// Gives the state its instruction allowance again, its memory allowance on top of what it holds
// (less a little kept back until endScript), and starts its time allowance anew. Not thread-safe:
// one thread runs the state.
void renewBudget(lua_State* state);
// The script has ended: what follows (the reads of its globals) goes on with what it left of its
// allowance, and the memory kept back.
void endScript(lua_State* state);
// The script's own code may run from enterScript to leaveScript (run and pushGlobal mark it): only
// that time counts against its allowance. Leaving when not entered does nothing; an error raised
// in between leaves the state entered, for the caller of the protected call to leave.
void enterScript(lua_State* state);
void leaveScript(lua_State* state);
// Counts `steps` of work done in a C function as instructions; raises "the script runs too long"
// once the budget is spent.
void charge(lua_State* state, long steps);
// True once the state's time allowance ran out (its allocations fail from then on).
bool outOfTime(lua_State* state);
// True once the time or the instructions are spent, whoever noticed it first (the clock is read
// now): a script past its allowance has run too long, even if it caught the failure and ended.
bool spent(lua_State* state);
// No code of the script runs any more: the hooks and the watchdog stop, allocations are bounded by
// the memory alone, and pushGlobal reads without metamethods. For a state whose allowance is spent.
void retire(lua_State* state);
// Closes a state made by open (null is ignored).
void close(lua_State* state);
// Runs a library's opener (luaopen_base, ...); false when it failed.
bool openLibrary(lua_State* state, lua_CFunction opener, const char* name);
// Makes load and loadstring refuse precompiled chunks and removes string.dump.
void refusePrecompiledChunks(lua_State* state);
// Makes coroutine.resume and coroutine.wrap tell the time limit which coroutines run, so that it
// stops them too.
void watchCoroutines(lua_State* state);
// Pushes the global's value (raw once the state is retired). Only a name that the globals do not
// hold asks their __index, as the script's code.
void pushGlobal(lua_State* state, const char* name);
// Loads the chunk and runs it, as the script's code, without arguments or results; on failure the
// error is left on the stack and the answer is not 0. A precompiled chunk is refused.
int run(lua_State* state, const char* text, size_t size, const char* chunkName);
} // namespace luastate
