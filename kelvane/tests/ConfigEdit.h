// Edits of a written tree's configuration text.
#pragma once

#include <string>

namespace kelvanetest
{
// Replaces the configuration's DisplayMode block with block (an empty one removes it); false where
// the text has no such block.
inline bool replaceDisplayMode(std::string& config, const std::string& block)
{
    const size_t from = config.find("DisplayMode");
    const size_t to = config.find("}\r\n", from);
    if (from == std::string::npos || to == std::string::npos) return false;
    config.replace(from, to + 3 - from, block);
    return true;
}
} // namespace kelvanetest
