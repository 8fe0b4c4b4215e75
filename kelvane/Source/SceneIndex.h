// An index of one scene file by terrain square.
#pragma once

#include "kelvane/Source/SceneFile.h"
#include "math/SquareGrid.h"

#include <cstdint>
#include <map>
#include <vector>

namespace kelvane
{
// The square records of a scene file filed under their keys. A key may occur in several records,
// interleaved with others; its records keep their file order, and the keys keep the order of
// their first occurrence.
class SceneIndex
{
public:
    using Records = std::vector<const SceneFile::Square*>;

    // False when the file cannot be mapped; a damaged file raises the reader's misc::error and
    // leaves the index empty.
    bool build(const char* fileName);

    int32_t keyCount() const { return static_cast<int32_t>(keys_.size()); }
    // The i-th distinct key in file order, and the records filed under it.
    SquareKey key(int32_t i) const { return keys_[static_cast<size_t>(i)]; }
    const Records& records(int32_t i) const { return squares_.at(key(i)); }
    const SceneFile& file() const { return file_; }

private:
    // By x, then z, both signed.
    struct KeyLess
    {
        bool operator()(SquareKey a, SquareKey b) const { return a.x != b.x ? a.x < b.x : a.z < b.z; }
    };

    SceneFile file_;
    std::map<SquareKey, Records, KeyLess> squares_;
    std::vector<SquareKey> keys_;
};
} // namespace kelvane
