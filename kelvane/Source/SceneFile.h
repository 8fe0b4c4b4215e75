// The reader of scene files: placements by terrain square and shape, imported into the object list.
#pragma once

#include "image/include/MappedFile.h"
#include "kelvane/Source/SceneObjects.h"

#include <cstdint>
#include <string>
#include <vector>

class viObjectManager;

namespace kelvane
{
// Layout (little-endian): header {int32 unused, int32 square count n, int32 offset[n] from the
// file start}; square {int16 x, int16 z, int32 group count m, int32 offset[m] from the square};
// group {char name[32], int32 placement count k, Position[k] of 48 bytes}. Each record has bytes of
// its own: a file whose offsets reach a record twice, or make two records share bytes, is damaged,
// so no file yields more placements than its bytes hold.
class SceneFile
{
public:
    static constexpr uint32_t kHeaderSize = 8;
    static constexpr uint32_t kSquareSize = 8;
    static constexpr uint32_t kGroupSize = 36;
    static constexpr uint32_t kNameSize = 32;
    static constexpr uint32_t kPlacementSize = 48;

    struct Group
    {
        std::string name;
        int32_t count = 0;
        uint32_t placements = 0;  // file offset of the first placement
    };
    // One square record; several records may have the same key.
    struct Square
    {
        int16_t x = 0;
        int16_t z = 0;
        std::vector<uint32_t> groups;  // indices into the reader's group records
    };

    SceneFile() = default;
    virtual ~SceneFile();
    SceneFile(const SceneFile&) = delete;
    SceneFile& operator=(const SceneFile&) = delete;

    // False when the file cannot be mapped. Every header, count, offset, name and array is checked
    // against the file's size here, so import never reads outside the mapping; a damaged file
    // raises misc::error naming the record and the file, and the reader stays closed.
    bool open(const char* fileName);
    void close();
    bool isOpen() const { return open_; }
    // Why the last open could not map the file ("CreateFile() 2"); the system's code stays in
    // GetLastError().
    const char* openError() const { return file_.lastError().message(); }

    int32_t entryCount() const { return static_cast<int32_t>(squares_.size()); }
    const Square& entry(int32_t i) const { return squares_[static_cast<size_t>(i)]; }
    int32_t groupCount(const Square& square) const { return static_cast<int32_t>(square.groups.size()); }
    const Group& group(const Square& square, int32_t j) const { return groups_[square.groups[static_cast<size_t>(j)]]; }
    Position placement(const Group& group, int32_t k) const;
    // The placements import appends: every listing of a record counts, so this is at most
    // kMostSceneObjects + 1 (the count is not followed further).
    int64_t placementCount() const { return placementCount_; }

    // Appends one entry per placement, with the id of an object already standing at its origin in
    // the manager's loaded scene (none without a manager); the number appended. A scene file gives
    // no links and no messages. A placement that is not finite, or more placements than a scene
    // holds beside `objects`, raises misc::error naming the file (the latter before appending).
    virtual int32_t import(viObjectManager* manager, SceneObjectList& objects, SceneLinkList& links,
                           std::string& errorText);
    // Creates every placement directly (type 1); the number created, "%s not load\n" per failure.
    virtual int32_t createObjects(viObjectManager* manager, std::string& errorText);

private:
    void validate();
    void addPlacements(int64_t count);
    // Placement k of the group of square `square`; misc::error unless it is finite and its origin
    // lies in the world box.
    Position checkedPlacement(size_t square, const Group& group, int32_t k) const;

    misc::MappedFile file_;
    std::vector<Square> squares_;  // in header order
    std::vector<Group> groups_;
    int64_t placementCount_ = 0;
    bool open_ = false;
};

// The id of the object of the manager's loaded scene standing at (x, z), else -1.
int32_t idOfObjectAt(viObjectManager* manager, const std::string& shapeName, float x, float z);
// The manager, or null when its land-object storage holds no object that could stand anywhere.
viObjectManager* standingObjectsIn(viObjectManager* manager);
} // namespace kelvane
