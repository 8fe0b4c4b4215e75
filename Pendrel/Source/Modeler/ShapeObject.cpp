// Reading .cmd files and the checked views of their records.
#include "Pendrel/Source/Modeler/ShapeObject.h"

#include "platform/win32/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace Graphics
{
namespace
{
// Larger trees are refused: a group list may name one child many times, so a small file could
// otherwise unfold into an endless walk.
constexpr uint64_t maxTreeNodes = 1u << 20;
// Bounds the recursion in checkCycles: a path more than 256 groups or level switches deep is
// refused.
constexpr int maxTreeDepth = 256;

// Copies possibly unaligned bytes into a value. The caller must already have checked that offset
// plus sizeof(T) lies inside bytes.
template <class T>
T readAt(const std::string& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}
} // namespace

// Failure shows only through Error() or HasImage(), because a constructor returns nothing.
gShapeObject::gShapeObject(const std::string& fileName, const std::string& prefix, std::vector<std::string>& textures)
{
    textures.clear();
    Load(fileName, prefix, textures);
}

// Returns the object to the empty state that Load starts from and that every failed load ends in.
void gShapeObject::release()
{
    memory_.reset();
    image_ = nullptr;
    imageSize_ = 0;
    recordCount_ = 0;
    h0_ = h1_ = segmentTable_ = 0;
    segmentCount_ = 0;
}

bool gShapeObject::Load(const std::string& fileName, const std::string& /*prefix*/, std::vector<std::string>& textures)
{
    release();
    error_.clear();
    if (fileName.empty())
    {
        error_ = "empty file name";
        return false;
    }
    std::string bytes;
    // Cleared so that a read failure that sets no errno adds no stale error text.
    errno = 0;
    if (!platform::readWholeFile(fileName, bytes))
    {
        error_ = "cannot read " + fileName;
        if (errno != 0) error_ += ": " + platform::fileErrorText(errno);
        return false;
    }
    // Every check after the read ends here, so a damaged file never leaves a partial image behind.
    auto damaged = [&](const std::string& what) {
        release();
        error_ = "damaged model file " + fileName + ": " + what;
        return false;
    };
    if (bytes.size() < cmd::headerSize) return damaged("header cut short");
    const int32_t size = readAt<int32_t>(bytes, 0);
    if (size < 0) return damaged("negative image size");
    // The stored size is rounded down to whole 4-byte words, so 103 gives an image of 100 bytes.
    // The sum below is done in 64 bits so a large size cannot wrap, and its extra 4 bytes are the
    // texture name count that follows the image.
    const uint32_t imageBytes = static_cast<uint32_t>(size >> 2) * 4u;
    if (uint64_t(cmd::headerSize) + imageBytes + 4 > bytes.size()) return damaged("image cut short");
    recordCount_ = readAt<int32_t>(bytes, 4);
    h0_ = readAt<uint32_t>(bytes, 8);
    h1_ = readAt<uint32_t>(bytes, 12);
    segmentTable_ = readAt<uint32_t>(bytes, 16);
    segmentCount_ = readAt<int32_t>(bytes, 20);
    // Eight floats from offset 24 fill the header up to its 56 bytes.
    std::memcpy(header_, bytes.data() + 24, sizeof header_);

    const size_t namesAt = cmd::headerSize + imageBytes;
    const int32_t storedNames = readAt<int32_t>(bytes, namesAt);
    // A negative stored count reads as no names, and a count above 4096 is limited to 4096, so the
    // names past that are ignored.
    const int32_t names = std::clamp(storedNames, 0, cmd::maxNames);
    if (namesAt + 4 + uint64_t(names) * cmd::nameSize > bytes.size()) return damaged("texture names cut short");

    // The 32 spare bytes let the image start on a 32-byte boundary. If the block begins 8 bytes
    // past a boundary, the image starts 24 bytes in; if it begins on one, the skip is 0.
    memory_.reset(new (std::nothrow) std::byte[imageBytes + 32]);
    if (!memory_) return damaged("no memory for the image");
    const auto base = reinterpret_cast<uintptr_t>(memory_.get());
    image_ = memory_.get() + ((32 - base % 32) % 32);
    imageSize_ = imageBytes;
    std::memcpy(image_, bytes.data() + cmd::headerSize, imageBytes);
    try
    {
        validate();
    }
    catch (const CmdFormatError& e)
    {
        return damaged(e.what());
    }
    // Names are appended only after validation passes, so a damaged file adds none. A name with no
    // NUL in its 32 bytes is cut at 32.
    for (int32_t i = 0; i < names; ++i)
    {
        const char* name = bytes.data() + namesAt + 4 + size_t(i) * cmd::nameSize;
        textures.emplace_back(name, strnlen(name, cmd::nameSize));
    }
    return true;
}

// Size is compared with the room left after offset, so no sum can overflow: with 100 image bytes,
// offset 96 with size 8 fails because 8 exceeds 4. With no image, every request fails.
void gShapeObject::need(uint64_t offset, uint64_t size, const char* what) const
{
    if (!image_ || offset > imageSize_ || size > imageSize_ - offset)
        throw CmdFormatError(std::string(what) + " outside the image");
}

// Reads a value at an image offset after a bounds check, copying it so the offset need not be
// aligned.
template <class T>
T gShapeObject::word(uint32_t offset) const
{
    need(offset, sizeof(T), "field");
    T value;
    std::memcpy(&value, image_ + offset, sizeof value);
    return value;
}

// The record table starts right after the root group's 48 bytes. Each distinct record the table
// names is checked by its kind, records of other kinds are not checked, and the cycle and size
// walk runs last.
void gShapeObject::validate()
{
    if (recordCount_ < 0) throw CmdFormatError("negative record count");
    need(cmd::groupSize, uint64_t(recordCount_) * 4, "record table");
    // Walks start at the root as a group, and the table's checks do not reach it.
    if (KindAt(0) != cmd::kindGroup) throw CmdFormatError("root record that is not a group");
    checkGroup(0, "root group");
    if (segmentTable_)
    {
        if (segmentCount_ < 0) throw CmdFormatError("negative segment count");
        need(segmentTable_, uint64_t(segmentCount_) * cmd::segmentSize, "segment table");
    }
    // Many entries may name one record: each is checked once, or its arrays would be read again
    // for every entry.
    std::unordered_set<uint32_t> checked;
    for (int32_t i = 0; i < recordCount_; ++i)
    {
        const uint32_t record = RecordAt(i);
        if (!checked.insert(record).second) continue;
        switch (KindAt(record))
        {
        case cmd::kindMesh:
            checkMesh(record);
            break;
        case cmd::kindTransformChain:
            // Reading the chain checks its items; the result is not kept.
            GetTransformChain(record);
            break;
        case cmd::kindGroup:
            checkGroup(record, "group");
            break;
        case cmd::kindLod:
        {
            const cmd::Lod lod = GetLod(record);
            for (int32_t k = 0; k < lod.levelCount; ++k)
            {
                if (KindAt(lod.levels[k]) != cmd::kindGroup) throw CmdFormatError("level that is not a group");
                checkGroup(lod.levels[k], "level");
            }
            break;
        }
        default:
            break;
        }
    }
    checkCycles();
}

void gShapeObject::checkGroup(uint32_t record, const char* what) const
{
    need(record, cmd::groupSize, what);
    GetGroup(record);
}

// Vertex positions and normals take 12 bytes (three floats) per vertex, texture coordinates 8 and
// indices 2 each. With indices, each one must name an existing vertex. Without them, primitives
// use vertices in order, so 4 triangles need at least 12 vertices.
void gShapeObject::checkMesh(uint32_t record) const
{
    const cmd::Mesh mesh = GetMesh(record);
    if (mesh.vertexCount < 0 || mesh.primitiveCount < 0) throw CmdFormatError("negative mesh count");
    if (mesh.verticesPerPrimitive() == 0) throw CmdFormatError("unknown primitive kind");
    const uint64_t vertices = uint64_t(mesh.vertexCount);
    if (vertices && !mesh.positions) throw CmdFormatError("mesh without positions");
    if (mesh.positions) need(mesh.positions, vertices * 12, "mesh positions");
    if (mesh.normals) need(mesh.normals, vertices * 12, "mesh normals");
    if (mesh.texCoords) need(mesh.texCoords, vertices * 8, "mesh texture coordinates");
    const uint64_t used = uint64_t(mesh.primitiveCount) * uint64_t(mesh.verticesPerPrimitive());
    if (mesh.indices)
    {
        need(mesh.indices, used * 2, "mesh indices");
        for (uint16_t index : Indices(mesh))
            if (index >= vertices) throw CmdFormatError("mesh index past its vertices");
    }
    else if (used > vertices)
        throw CmdFormatError("mesh primitives past its vertices");
}

void gShapeObject::checkCycles() const
{
    // Tree size under each group or level switch, counted once per record; -1 while on the walk.
    std::unordered_map<uint32_t, int64_t> sizes;
    // The walk goes depth first, and a record found still marked -1 is on the current path, so it
    // contains itself. A record seen before adds its stored size again, so totals count the
    // unfolded tree: a root naming group G (size 3) twice totals 1 + 3 + 3 = 7. Records other than
    // groups and level switches count 1 and are not stored.
    auto walk = [&](auto&& self, uint32_t record, int depth) -> uint64_t {
        if (depth > maxTreeDepth) throw CmdFormatError("model tree too deep");
        const int32_t kind = KindAt(record);
        if (kind != cmd::kindGroup && kind != cmd::kindLod) return 1;
        auto [it, fresh] = sizes.try_emplace(record, -1);
        if (!fresh)
        {
            if (it->second < 0) throw CmdFormatError("group that contains itself");
            return uint64_t(it->second);
        }
        // Checked after every child: many large siblings must not all be walked first.
        uint64_t total = 1;
        auto add = [&](uint64_t child) {
            total += child;
            if (total > maxTreeNodes) throw CmdFormatError("model tree too large");
        };
        if (kind == cmd::kindGroup)
        {
            const cmd::Group group = GetGroup(record);
            for (int32_t i = 0; i < group.childCount; ++i) add(self(self, ChildOf(group, i), depth + 1));
        }
        else
        {
            const cmd::Lod lod = GetLod(record);
            for (int32_t k = 0; k < lod.levelCount; ++k) add(self(self, lod.levels[k], depth + 1));
        }
        sizes[record] = int64_t(total);
        return total;
    };
    walk(walk, 0, 0);
}

// Entries are 4 bytes each, starting at image offset 48, so index 2 is read at 56.
uint32_t gShapeObject::RecordAt(int32_t index) const
{
    if (index < 0 || index >= recordCount_) throw CmdFormatError("record number outside the table");
    return word<uint32_t>(cmd::groupSize + uint32_t(index) * 4);
}

int32_t gShapeObject::KindAt(uint32_t record) const
{
    return word<int32_t>(record);
}

// The layout is the kind at 0, a 32-byte name at 4, the child count at 36 and the child list
// offset at 40.
cmd::Group gShapeObject::GetGroup(uint32_t record) const
{
    need(record, cmd::groupSize, "group");
    cmd::Group group;
    const char* name = reinterpret_cast<const char*>(image_ + record + 4);
    group.name.assign(name, strnlen(name, 32));
    group.childCount = word<int32_t>(record + 36);
    group.childList = word<uint32_t>(record + 40);
    if (group.childCount < 0) throw CmdFormatError("negative child count");
    if (group.childCount > 0)
    {
        // The list is a run of record-table entries.
        const uint64_t tableEnd = cmd::groupSize + uint64_t(recordCount_) * 4;
        // The list must start on an entry boundary inside the table and end inside it. With 10
        // records the table ends at 88, so a list at 56 may hold 8 children but not 9.
        if (group.childList < cmd::groupSize || (group.childList - cmd::groupSize) % 4 != 0 ||
            group.childList + uint64_t(group.childCount) * 4 > tableEnd)
            throw CmdFormatError("child list outside the record table");
    }
    return group;
}

uint32_t gShapeObject::ChildOf(const cmd::Group& group, int32_t index) const
{
    if (index < 0 || index >= group.childCount) throw CmdFormatError("child number outside its group");
    return word<uint32_t>(group.childList + uint32_t(index) * 4);
}

// The chain record holds the item offset at 4 and the count at 8. A zero item offset gives an
// empty chain whatever the count, and items lie 52 bytes apart.
std::vector<cmd::TransformItem> gShapeObject::GetTransformChain(uint32_t record) const
{
    need(record, 12, "transform chain");
    const uint32_t items = word<uint32_t>(record + 4);
    const int32_t count = word<int32_t>(record + 8);
    std::vector<cmd::TransformItem> chain;
    if (!items) return chain;
    if (count < 0) throw CmdFormatError("negative transform count");
    need(items, uint64_t(count) * cmd::transformItemSize, "transform items");
    chain.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t at = items + uint32_t(i) * cmd::transformItemSize;
        cmd::TransformItem& item = chain[size_t(i)];
        item.kind = word<int32_t>(at);
        std::memcpy(item.a, image_ + at + 4, 12);
        std::memcpy(item.b, image_ + at + 16, 12);
        item.start = word<float>(at + 28);
        item.end = word<float>(at + 32);
        item.argument0 = word<float>(at + 36);
        item.argument1 = word<float>(at + 40);
        item.argument = word<int16_t>(at + 48);
        item.reverse = word<int16_t>(at + 50);
    }
    return chain;
}

// Sixteen distances from offset 8 and sixteen level offsets from offset 72 fill the record's 136
// bytes. The count must lie from 0 to 16, and the slots past it are zeroed so that only real
// levels carry offsets.
cmd::Lod gShapeObject::GetLod(uint32_t record) const
{
    need(record, cmd::lodSize, "level switch");
    cmd::Lod lod;
    lod.levelCount = word<int32_t>(record + 4);
    if (lod.levelCount < 0 || lod.levelCount > cmd::maxLevels) throw CmdFormatError("level count out of range");
    std::memcpy(lod.distances, image_ + record + 8, sizeof lod.distances);
    std::memcpy(lod.levels, image_ + record + 72, sizeof lod.levels);
    for (int32_t k = lod.levelCount; k < cmd::maxLevels; ++k) lod.levels[k] = 0;
    return lod;
}

// Each mesh must name a 48-byte colour block, and only the first three floats of each 16-byte
// colour are read. Counts are not checked here; checkMesh checks them during Load.
cmd::Mesh gShapeObject::GetMesh(uint32_t record) const
{
    need(record, cmd::meshSize, "mesh");
    cmd::Mesh mesh;
    mesh.colors = word<uint32_t>(record + 20);
    if (!mesh.colors) throw CmdFormatError("mesh without colours");
    need(mesh.colors, cmd::colorBlockSize, "mesh colours");
    std::memcpy(mesh.ambient, image_ + mesh.colors, 12);
    std::memcpy(mesh.diffuse, image_ + mesh.colors + 16, 12);
    std::memcpy(mesh.specular, image_ + mesh.colors + 32, 12);
    mesh.texture = word<int32_t>(record + 36);
    mesh.positions = word<uint32_t>(record + 40);
    mesh.normals = word<uint32_t>(record + 44);
    mesh.texCoords = word<uint32_t>(record + 48);
    mesh.indices = word<uint32_t>(record + 56);
    mesh.vertexCount = word<int32_t>(record + 60);
    mesh.primitiveCount = word<int32_t>(record + 68);
    mesh.primitiveKind = word<int32_t>(record + 72);
    mesh.flags = word<uint32_t>(record + 76);
    return mesh;
}

// A zero offset or a zero count gives an empty list with no bounds check; otherwise count floats
// of 4 bytes each must fit in the image.
std::vector<float> gShapeObject::floats(uint32_t offset, uint64_t count, const char* what) const
{
    std::vector<float> values;
    if (!offset || !count) return values;
    need(offset, count * 4, what);
    values.resize(count);
    std::memcpy(values.data(), image_ + offset, count * 4);
    return values;
}

// A negative vertex count reads as zero.
std::vector<float> gShapeObject::Positions(const cmd::Mesh& mesh) const
{
    return floats(mesh.positions, uint64_t(std::max(mesh.vertexCount, 0)) * 3, "mesh positions");
}

std::vector<float> gShapeObject::Normals(const cmd::Mesh& mesh) const
{
    return floats(mesh.normals, uint64_t(std::max(mesh.vertexCount, 0)) * 3, "mesh normals");
}

std::vector<float> gShapeObject::TexCoords(const cmd::Mesh& mesh) const
{
    return floats(mesh.texCoords, uint64_t(std::max(mesh.vertexCount, 0)) * 2, "mesh texture coordinates");
}

// indexCount is 0 when the mesh has no index offset or an unknown primitive kind, and a negative
// primitive count makes it negative; each of these gives an empty list.
std::vector<uint16_t> gShapeObject::Indices(const cmd::Mesh& mesh) const
{
    std::vector<uint16_t> values;
    const int64_t count = mesh.indexCount();
    if (count <= 0) return values;
    need(mesh.indices, uint64_t(count) * 2, "mesh indices");
    values.resize(size_t(count));
    std::memcpy(values.data(), image_ + mesh.indices, size_t(count) * 2);
    return values;
}

// SegmentCount is 0 without a segment table, so every index is refused then. The two points are
// the first 24 of the segment's 28 bytes.
cmd::Segment gShapeObject::GetSegment(int32_t index) const
{
    if (index < 0 || index >= SegmentCount()) throw CmdFormatError("segment number outside the table");
    const uint32_t at = segmentTable_ + uint32_t(index) * cmd::segmentSize;
    need(at, cmd::segmentSize, "segment");
    cmd::Segment segment;
    std::memcpy(segment.a, image_ + at, 12);
    std::memcpy(segment.b, image_ + at + 12, 12);
    return segment;
}
} // namespace Graphics
