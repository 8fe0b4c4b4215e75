// The second half of the normal build: the objects of the list created in two passes, and the links.
#pragma once

#include "kelvane/Source/SceneObjects.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class viObjectManager;
class LandSceneRecords;

namespace kelvane
{
struct CreationCounts
{
    int32_t created = 0;     // objects made in either pass
    int32_t notCreated = 0;  // failed creation attempts
    int32_t fixed = 0;       // objects made in pass one under their saved id
};

// Pass one creates the entries that carry a saved id under that id; pass two the others, which
// receive fresh ids. An id carried by an earlier entry, or one the registry refuses, is not forced
// again: that entry is created in pass two. Each entry's id ends as its object's id, or -1.
// Prints "Create objects...\n" and "Fixed objects: %d\n".
CreationCounts createSceneObjects(viObjectManager* manager, SceneObjectList& objects);

// createSceneObjects for a build that needs no live object: when no entry carries a saved id and
// the manager, its land storage and the land registry are as made (no creators, nothing held),
// every object is kept as a compact record with the id and the tree place a live one would get,
// and the records are returned for saving. Null, with nothing done, in any other case.
std::unique_ptr<LandSceneRecords> recordSceneObjects(viObjectManager* manager, SceneObjectList& objects,
                                                     CreationCounts& counts);

// Why a run whose import brought objects has built nothing: none of them was created. Empty when
// one was, or when there was none (an empty scene is a result). When no entry's shape is in the
// tables it says so, with `noTableNote` (what the shape folder lacked) when that is not empty.
std::string nothingCreatedReason(const SceneObjectList& objects, const CreationCounts& counts,
                                 const std::string& noTableNote);

// A saved link end: kind, name and the registry id, -1 for a file end or an object not created.
struct SavedLinkEnd
{
    int32_t kind = 0;
    std::string name;
    int32_t id = -1;
};
struct SavedLink
{
    SavedLinkEnd first;
    SavedLinkEnd second;
};

// One saved link per import link, in order; ids are read from the entries after creation.
std::vector<SavedLink> collectLinks(const SceneLinkList& links);
} // namespace kelvane
