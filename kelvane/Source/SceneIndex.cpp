// The scene index: square records of a scene file by key.
#include "kelvane/Source/SceneIndex.h"

namespace kelvane
{
bool SceneIndex::build(const char* fileName)
{
    squares_.clear();
    keys_.clear();
    if (!file_.open(fileName)) return false;
    for (int32_t i = 0; i < file_.entryCount(); ++i)
    {
        const SceneFile::Square& record = file_.entry(i);
        const SquareKey key(record.x, record.z);
        auto [at, added] = squares_.try_emplace(key);
        if (added) keys_.push_back(key);
        at->second.push_back(&record);
    }
    return true;
}
} // namespace kelvane
