// The library of the timer's settings script: the functions it gets from Lua's base, string, table
// and math libraries, some of them written again so that the script's limits reach them.
#pragma once

#include <cstddef>

struct lua_State;

namespace lualibrary
{
// Opens the libraries in a state made by luastate::open and leaves in them only the functions the
// script may use; string.rep refuses results over `maxString` bytes. False when the libraries could
// not be opened.
bool open(lua_State* state, size_t maxString);
} // namespace lualibrary
