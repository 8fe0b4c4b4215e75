// The three prototype nodes that tell a named block, an assignment and a list apart.
#pragma once

#include "common/include/ConfigToken.h"

namespace config
{
// Made on first use (not by static initialisation order), shared by every parser, read only.
const BlockToken& namedBlockPrototype();
const BlockToken& assignmentPrototype();
const BlockToken& listPrototype();

bool isNamedBlock(const Token* t);
bool isAssignment(const Token* t);
bool isList(const Token* t);
// A named block or an assignment: what a named level holds.
inline bool isItem(const Token* t)
{
    return isNamedBlock(t) || isAssignment(t);
}
} // namespace config
