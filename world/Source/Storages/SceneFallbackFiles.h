// The fallback pair of a scene: the .dmf file (object placements by id) and the .csf file (the
// quad tree of those ids), linked by plain byte offsets; their writers and the .dmf view.
#pragma once

#include "image/include/MappedFile.h"
#include "image/include/RelPointer.h"
#include "math/Box3.h"
#include "math/Position.h"
#include "world/Source/Registry/RegStorage.h"

#include <cstddef>
#include <cstdint>
#include <string>

class RegisterManager;
class ShapeQuadStorage;

// Offsets are from the start of the header, which is the start of the file.
struct DmfHeader
{
    misc::Packed<int32_t> version;
    misc::Packed<uint32_t> stamp[2];
    misc::Packed<int32_t> nameCount;
    // One record per id from the first id on.
    misc::Packed<int32_t> objectCount;
    misc::Packed<int32_t> firstId;
    misc::Packed<int32_t> names;
    misc::Packed<int32_t> objects;
};
static_assert(sizeof(DmfHeader) == 32 && alignof(DmfHeader) == 1);
static_assert(offsetof(DmfHeader, nameCount) == 12 && offsetof(DmfHeader, objectCount) == 16 &&
              offsetof(DmfHeader, firstId) == 20 && offsetof(DmfHeader, names) == 24 &&
              offsetof(DmfHeader, objects) == 28);

// A shape name in lower case, NUL-padded.
struct DmfName
{
    char name[32];
};
static_assert(sizeof(DmfName) == 32 && alignof(DmfName) == 1);

struct DmfObjectRecord
{
    // All 0 for an id without an object.
    misc::Packed<Position> position;
    // -1 for an id without an object.
    misc::Packed<int32_t> name;
};
static_assert(sizeof(DmfObjectRecord) == 52 && alignof(DmfObjectRecord) == 1);
static_assert(offsetof(DmfObjectRecord, name) == 48);

constexpr int32_t sceneFallbackVersion = 1;
// The reservation of the arena each fallback file is built in.
constexpr int32_t sceneFallbackArenaSize = 0x3000000;

// Writes the .dmf file of the registry's land objects with ids [firstId, endId). False when the
// arena cannot be opened. Raises misc::error for a shape name that does not fit its 32-byte
// record and when the file cannot be written (an earlier file stays).
bool writeDmf(RegisterManager* registry, uint32_t firstId, uint32_t endId, const uint32_t stamp[2], const char* path);

// Writes the .csf file of the tree, depth first; the same failures as writeDmf.
bool writeCsf(const ShapeQuadStorage& tree, const uint32_t stamp[2], const char* path = "objectstorage.csf");

// A mapped .dmf file; neither version nor stamp is looked at. The name table and the object
// records are checked to lie in the file when it is opened.
class DmfView : public LandSceneSource
{
public:
    // Forgets the previous file; false when the file cannot be mapped. A file shorter than its
    // header, with tables outside it, or with a record that names a shape at a placement that is
    // not finite or whose origin lies outside `world` raises misc::error naming the file.
    bool open(const char* path, const Box3& world);
    void close();
    bool isOpen() const { return header_ != nullptr; }

    const DmfHeader* header() const { return header_; }
    int64_t firstId() const { return header_ ? header_->firstId.get() : 0; }
    // First id plus object count.
    int64_t endId() const { return header_ ? firstId() + header_->objectCount.get() : 0; }

    // Null without a file or for an id outside [first id, end id).
    const DmfObjectRecord* record(int64_t id) const;
    // The name of a record's index; null when it is negative or not below the name count.
    const DmfName* name(const DmfObjectRecord& record) const;
    bool objectById(uint32_t id, std::string& shapeName, Position& placement) const override;

private:
    misc::MappedFile file_;
    const DmfHeader* header_ = nullptr;
};
