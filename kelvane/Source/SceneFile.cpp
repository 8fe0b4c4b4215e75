// Scene files: validated once when opened, then read without further checks.
#include "kelvane/Source/SceneFile.h"

#include "kelvane/Source/CheckedBytes.h"
#include "kelvane/Source/PlacementCheck.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/viObjectManager.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace kelvane
{
// placement() copies exactly kPlacementSize bytes into a Position, so the struct must be the
// 48-byte record size or the copy would leave part of it unset or run past it.
static_assert(sizeof(Position) == SceneFile::kPlacementSize);

SceneFile::~SceneFile()
{
    close();
}

bool SceneFile::open(const char* fileName)
{
    // Any earlier file's records are dropped first, so a failed open leaves the reader closed
    // rather than holding another file's squares.
    close();
    if (!file_.open(fileName, true)) return false;
    try
    {
        // validate may throw part-way through filling squares_ and groups_; closing before
        // rethrowing discards that partial state, and open_ becomes true only after a full pass.
        validate();
    }
    catch (...)
    {
        close();
        throw;
    }
    open_ = true;
    return true;
}

void SceneFile::close()
{
    squares_.clear();
    groups_.clear();
    placementCount_ = 0;
    file_.close();
    open_ = false;
}

void SceneFile::addPlacements(int64_t count)
{
    // The count saturates one past the limit, which is all import needs in order to refuse. For
    // example, 1,999,000 plus 5,000 gives 2,000,000. Each step adds at most an int32 count to a
    // value near two million, so the sum cannot overflow.
    placementCount_ = std::min(placementCount_ + count, kMostSceneObjects + 1);
}

namespace
{
// The bytes a record occupies, from begin to end.
struct Extent
{
    int64_t begin;
    int64_t end;
    const char* what;
};
} // namespace

void SceneFile::validate()
{
    CheckedBytes bytes(file_);
    // The square count is the header's second int32; needArray then checks that its offset table
    // fits after the 8-byte header.
    int32_t squareCount = bytes.i32(4, "SceneFileHeader");
    bytes.needArray(kHeaderSize, squareCount, 4, "SceneFileHeader");
    const std::string& name = file_.fileName();
    // A record reached twice fails at once, so the work stays linear in the file's size however
    // often an offset repeats; records that share bytes fail once all are known.
    std::unordered_set<int64_t> squaresSeen, groupsSeen;
    // The header owns its 8 bytes and its offset table; with 3 squares it spans bytes 0 to 20.
    std::vector<Extent> extents{{0, kHeaderSize + 4 * int64_t(squareCount), "SceneFileHeader"}};
    squares_.reserve(static_cast<size_t>(squareCount));
    for (int32_t i = 0; i < squareCount; ++i)
    {
        int64_t square = bytes.i32(kHeaderSize + 4 * int64_t(i), "SceneFileHeader");
        // A square offset listed twice would repeat its groups and placements, so it fails here
        // rather than in the later overlap pass.
        if (!squaresSeen.insert(square).second)
            throw misc::error::whole("SceneFileSquare at %lld reached twice (%s)", static_cast<long long>(square),
                                     name.c_str());
        bytes.need(square, kSquareSize, "SceneFileSquare");
        Square record;
        record.x = bytes.read<int16_t>(square, "SceneFileSquare");
        record.z = bytes.read<int16_t>(square + 2, "SceneFileSquare");
        int32_t groupCount = bytes.i32(square + 4, "SceneFileSquare");
        bytes.needArray(square + kSquareSize, groupCount, 4, "SceneFileSquare");
        extents.push_back({square, square + kSquareSize + 4 * int64_t(groupCount), "SceneFileSquare"});
        record.groups.reserve(static_cast<size_t>(groupCount));
        for (int32_t j = 0; j < groupCount; ++j)
        {
            // Group offsets count from the square's start, whereas square offsets count from the
            // file start. A square at 100 that lists 12 has its group at 112.
            int64_t group = square + bytes.i32(square + kSquareSize + 4 * int64_t(j), "SceneFileSquare");
            if (!groupsSeen.insert(group).second)
                throw misc::error::whole("SceneFileGroup at %lld reached twice (%s)", static_cast<long long>(group),
                                         name.c_str());
            bytes.need(group, kGroupSize, "SceneFileGroup");
            Group g;
            g.name = bytes.name(group, kNameSize, "SceneFileGroup");
            g.count = bytes.i32(group + kNameSize, "SceneFileGroup");
            bytes.needArray(group + kGroupSize, g.count, kPlacementSize, "SceneFileGroup");
            // placement() later reads from this offset with no check, relying on the needArray
            // call above.
            g.placements = static_cast<uint32_t>(group + kGroupSize);
            // A group at 200 with 2 placements spans 200 to 200 + 36 + 96 = 332.
            extents.push_back({group, group + kGroupSize + int64_t(kPlacementSize) * g.count, "SceneFileGroup"});
            record.groups.push_back(static_cast<uint32_t>(groups_.size()));
            addPlacements(g.count);
            groups_.push_back(std::move(g));
        }
        squares_.push_back(std::move(record));
    }
    // After sorting by start, records are disjoint exactly when each begins at or after its
    // predecessor's end. Comparing neighbours is therefore enough; the stable sort keeps records
    // with the same start in the order they were found.
    std::stable_sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    for (size_t k = 1; k < extents.size(); ++k)
        if (extents[k].begin < extents[k - 1].end)
            throw misc::error::whole("%s at %lld overlaps %s at %lld (%s)", extents[k].what,
                                     static_cast<long long>(extents[k].begin), extents[k - 1].what,
                                     static_cast<long long>(extents[k - 1].begin), name.c_str());
}

Position SceneFile::placement(const Group& group, int32_t k) const
{
    Position p;
    // Offsets may be unaligned, so the bytes are copied rather than cast. The product is formed in
    // uint64, so no int32 overflow occurs.
    std::memcpy(static_cast<void*>(&p),
                static_cast<const unsigned char*>(file_.data()) + group.placements + kPlacementSize * uint64_t(k),
                kPlacementSize);
    return p;
}

viObjectManager* standingObjectsIn(viObjectManager* manager)
{
    // When storage 9 is a land-object storage holding no objects, the manager is dropped, and
    // idOfObjectAt then gives -1 for every placement.
    auto* land = manager ? dynamic_cast<LandObjectStorage*>(manager->storageByMask(9)) : nullptr;
    if (land && land->GetCount() == 0) return nullptr;
    return manager;
}

int32_t idOfObjectAt(viObjectManager* manager, const std::string& shapeName, float x, float z)
{
    if (!manager) return -1;
    viObject* found = manager->findObjectAt(shapeName.c_str(), x, z);
    if (!found) return -1;
    int32_t id = manager->objectId(found);
    return id > 0 ? id : -1;  // 0 is the registry's "not registered"
}

Position SceneFile::checkedPlacement(size_t square, const Group& group, int32_t k) const
{
    Position p = placement(group, k);
    const Square& s = squares_[square];
    // Finiteness is tested first, so a NaN is reported as not finite rather than as outside the
    // world box.
    if (!isFinitePlacement(p))
        throw misc::error::whole("placement %d of %s in square %zu (%d, %d) is not finite (%s)", k, group.name.c_str(),
                                 square, s.x, s.z, file_.fileName().c_str());
    if (!isInWorldBox(p))
        throw misc::error::whole(
            "placement %d of %s in square %zu (%d, %d) lies outside the world box, at (%g, %g, %g) (%s)", k,
            group.name.c_str(), square, s.x, s.z, p.origin.x, p.origin.y, p.origin.z, file_.fileName().c_str());
    return p;
}

int32_t SceneFile::import(viObjectManager* manager, SceneObjectList& objects, SceneLinkList&, std::string&)
{
    // This check runs before anything is appended. A saturated count is reported as "more than"
    // the limit, because its true size is unknown.
    if (int64_t(objects.size()) + placementCount_ > kMostSceneObjects)
        throw misc::error::whole(
            "%s lists %s%lld placements beside %zu already listed; a scene holds at most %lld objects",
            file_.fileName().c_str(), placementCount_ > kMostSceneObjects ? "more than " : "",
            static_cast<long long>(std::min(placementCount_, kMostSceneObjects)), objects.size(),
            static_cast<long long>(kMostSceneObjects));
    manager = standingObjectsIn(manager);
    int32_t count = 0;
    for (size_t square = 0; square < squares_.size(); ++square)
        for (uint32_t index : squares_[square].groups)
        {
            const Group& group = groups_[index];
            // The name is interned once per group, so all its entries share one index.
            const InternedName name(group.name);
            for (int32_t k = 0; k < group.count; ++k)
            {
                Position p = checkedPlacement(square, group, k);
                // Earlier entries keep their addresses as the deque grows. If a later placement
                // throws, the entries already appended remain in the list.
                SceneObjectEntry& entry = objects.emplace_back();
                entry.placement = p;
                entry.shapeName = name;
                entry.id = idOfObjectAt(manager, entry.shapeName, entry.placement.origin.x, entry.placement.origin.z);
                ++count;
            }
        }
    return count;
}

int32_t SceneFile::createObjects(viObjectManager* manager, std::string& errorText)
{
    // Without a manager nothing is created and no error text is added.
    if (!manager) return 0;
    int32_t count = 0;
    for (size_t square = 0; square < squares_.size(); ++square)
        for (uint32_t index : squares_[square].groups)
        {
            const Group& group = groups_[index];
            for (int32_t k = 0; k < group.count; ++k)
            {
                // A failed creation is recorded and the loop goes on. A placement failing
                // checkedPlacement throws instead, leaving the objects already created in place.
                if (manager->createObject(group.name.c_str(), checkedPlacement(square, group, k), 1, 0))
                    ++count;
                else
                    errorText += group.name + " not load\n";
            }
        }
    return count;
}
} // namespace kelvane
