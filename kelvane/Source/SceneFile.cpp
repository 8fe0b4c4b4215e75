// Scene files: validated once when opened, then read without further checks.
#include "kelvane/Source/SceneFile.h"

#include "kelvane/Source/CheckedBytes.h"
#include "kelvane/Source/PlacementCheck.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/viObjectManager.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace kelvane
{
static_assert(sizeof(Position) == SceneFile::kPlacementSize);

SceneFile::~SceneFile()
{
    close();
}

bool SceneFile::open(const char* fileName)
{
    close();
    if (!file_.open(fileName, true)) return false;
    try
    {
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
    entries_.clear();
    squares_.clear();
    groups_.clear();
    placementCount_ = 0;
    file_.close();
    open_ = false;
}

void SceneFile::addPlacements(int64_t count)
{
    placementCount_ = std::min(placementCount_ + count, kMostSceneObjects + 1);
}

void SceneFile::validate()
{
    CheckedBytes bytes(file_);
    int32_t squareCount = bytes.i32(4, "SceneFileHeader");
    bytes.needArray(kHeaderSize, squareCount, 4, "SceneFileHeader");
    // Offsets may repeat: each record is checked once, so the work stays linear in the file's
    // size however often its records are listed.
    std::unordered_map<int64_t, uint32_t> squareAt, groupAt;
    // Distinct squares whose group tables overlap would still make the work grow with squares
    // times groups: in a sound file the tables of distinct squares fit in the file side by side.
    uint64_t tableBytes = 0;
    std::vector<int64_t> squarePlacements;
    entries_.reserve(static_cast<size_t>(squareCount));
    for (int32_t i = 0; i < squareCount; ++i)
    {
        int64_t square = bytes.i32(kHeaderSize + 4 * int64_t(i), "SceneFileHeader");
        auto [known, added] = squareAt.try_emplace(square, static_cast<uint32_t>(squares_.size()));
        entries_.push_back(known->second);
        if (!added)
        {
            addPlacements(squarePlacements[known->second]);
            continue;
        }
        bytes.need(square, kSquareSize, "SceneFileSquare");
        Square record;
        record.x = bytes.read<int16_t>(square, "SceneFileSquare");
        record.z = bytes.read<int16_t>(square + 2, "SceneFileSquare");
        int32_t groupCount = bytes.i32(square + 4, "SceneFileSquare");
        bytes.needArray(square + kSquareSize, groupCount, 4, "SceneFileSquare");
        tableBytes += 4 * uint64_t(groupCount);
        if (tableBytes > bytes.size())
            throw misc::error("group tables of distinct squares overlap on reading SceneFileSquare (%s)",
                              file_.fileName().c_str());
        record.groups.reserve(static_cast<size_t>(groupCount));
        int64_t placements = 0;
        for (int32_t j = 0; j < groupCount; ++j)
        {
            int64_t group = square + bytes.i32(square + kSquareSize + 4 * int64_t(j), "SceneFileSquare");
            auto [seen, fresh] = groupAt.try_emplace(group, static_cast<uint32_t>(groups_.size()));
            record.groups.push_back(seen->second);
            if (!fresh)
            {
                placements = std::min(placements + groups_[seen->second].count, kMostSceneObjects + 1);
                continue;
            }
            bytes.need(group, kGroupSize, "SceneFileGroup");
            Group g;
            g.name = bytes.name(group, kNameSize, "SceneFileGroup");
            g.count = bytes.i32(group + kNameSize, "SceneFileGroup");
            bytes.needArray(group + kGroupSize, g.count, kPlacementSize, "SceneFileGroup");
            g.placements = static_cast<uint32_t>(group + kGroupSize);
            placements = std::min(placements + g.count, kMostSceneObjects + 1);
            groups_.push_back(std::move(g));
        }
        squares_.push_back(std::move(record));
        squarePlacements.push_back(placements);
        addPlacements(placements);
    }
}

Position SceneFile::placement(const Group& group, int32_t k) const
{
    Position p;
    std::memcpy(static_cast<void*>(&p),
                static_cast<const unsigned char*>(file_.data()) + group.placements + kPlacementSize * uint64_t(k),
                kPlacementSize);
    return p;
}

int32_t idOfObjectAt(viObjectManager* manager, const std::string& shapeName, float x, float z)
{
    if (!manager) return -1;
    viObject* found = manager->findObjectAt(shapeName.c_str(), x, z);
    if (!found) return -1;
    int32_t id = manager->objectId(found);
    return id > 0 ? id : -1;  // 0 is the registry's "not registered"
}

Position SceneFile::finitePlacement(size_t square, const Group& group, int32_t k) const
{
    Position p = placement(group, k);
    if (!isFinitePlacement(p))
    {
        const Square& s = squares_[square];
        throw misc::error("placement %d of %s in square %zu (%d, %d) is not finite (%s)", k, group.name.c_str(), square,
                          s.x, s.z, file_.fileName().c_str());
    }
    return p;
}

int32_t SceneFile::import(viObjectManager* manager, SceneObjectList& objects, SceneLinkList&, std::string&)
{
    if (int64_t(objects.size()) + placementCount_ > kMostSceneObjects)
        throw misc::error("%s lists %s%lld placements beside %zu already listed; a scene holds at most %lld objects",
                          file_.fileName().c_str(), placementCount_ > kMostSceneObjects ? "more than " : "",
                          static_cast<long long>(std::min(placementCount_, kMostSceneObjects)), objects.size(),
                          static_cast<long long>(kMostSceneObjects));
    int32_t count = 0;
    for (uint32_t square : entries_)
        for (uint32_t index : squares_[square].groups)
        {
            const Group& group = groups_[index];
            for (int32_t k = 0; k < group.count; ++k)
            {
                Position p = finitePlacement(square, group, k);
                SceneObjectEntry& entry = objects.emplace_back();
                entry.placement = p;
                entry.shapeName = group.name;
                entry.id = idOfObjectAt(manager, entry.shapeName, entry.placement.origin.x, entry.placement.origin.z);
                ++count;
            }
        }
    return count;
}

int32_t SceneFile::createObjects(viObjectManager* manager, std::string& errorText)
{
    if (!manager) return 0;
    int32_t count = 0;
    for (uint32_t square : entries_)
        for (uint32_t index : squares_[square].groups)
        {
            const Group& group = groups_[index];
            for (int32_t k = 0; k < group.count; ++k)
            {
                if (manager->createObject(group.name.c_str(), finitePlacement(square, group, k), 1, 0))
                    ++count;
                else
                    errorText += group.name + " not load\n";
            }
        }
    return count;
}
} // namespace kelvane
