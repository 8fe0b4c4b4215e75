// The string functions of the timer's script whose work Lua does not bound: rep and the pattern
// functions, with Lua 5.1's results, charged to the script's budget.
#pragma once

#include <cstddef>

struct lua_State;

namespace luastrings
{
// Replaces string.rep, find, match, gmatch (gfind too) and gsub in the state's string table. rep refuses a
// result larger than `maxResult` bytes; the pattern functions charge their steps through
// luastate::charge and refuse patterns nested deeper than 200 items ("pattern too complex").
void open(lua_State* state, size_t maxResult);
} // namespace luastrings
