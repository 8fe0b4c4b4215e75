// Compiled model files: header, image (root group, record table, records) and texture names.
#include "tools/demo/CmdEncoder.h"

#include <cstring>
#include <deque>
#include <stdexcept>

namespace demo
{
namespace
{
// A byte buffer that grows as records are added; every position it hands out is a byte offset from
// the start of the image, so positions stay valid as the string reallocates.
class Image
{
public:
    std::string bytes;
    // Appends the size rounded up to a multiple of 4 as zero bytes and returns where they start,
    // e.g. 6 bytes reserve 8; the zero fill leaves every field a record does not set at 0.
    uint32_t reserve(size_t size)
    {
        const size_t at = bytes.size();
        bytes.resize(at + ((size + 3) & ~size_t(3)), '\0');
        return static_cast<uint32_t>(at);
    }
    template <class T>
    void put(uint32_t at, T value)
    {
        // The caller must already have reserved at least sizeof value bytes at `at`; the value is
        // copied in host byte order.
        std::memcpy(&bytes[at], &value, sizeof value);
    }
    void putName(uint32_t at, const std::string& name)
    {
        // At most 31 bytes are copied into the 32-byte name field; the reserve's zero fill keeps
        // at least its last byte 0.
        std::memcpy(&bytes[at], name.data(), std::min<size_t>(name.size(), 31));
    }
    template <class T>
    uint32_t array(const std::vector<T>& values)
    {
        // An empty array yields offset 0, which the records read as none; no array can start at 0
        // because the root group is there.
        if (values.empty()) return 0;
        const uint32_t at = reserve(values.size() * sizeof(T));
        std::memcpy(&bytes[at], values.data(), values.size() * sizeof(T));
        return at;
    }
};

// Table entries: every node but the root and the levels of a switch.
int tableEntries(const CmdNode& node)
{
    // A child counts itself plus its subtree, but a switch's levels are written inline in its
    // record, so only their descendants take slots; e.g. boxModel with 3 levels gives 1 for the
    // switch plus 1 per level's box, 4 in all.
    int count = 0;
    for (const CmdNode& child : node.children) count += 1 + tableEntries(child);
    for (const CmdNode& level : node.levels) count += tableEntries(level);
    return count;
}

class Writer
{
public:
    // The root group takes bytes 0 to 48 and the record table follows at 48, so slot n lies at 48
    // + 4n.
    explicit Writer(int entries) : entries_(entries)
    {
        image_.reserve(48);
        image_.reserve(size_t(entries) * 4);
    }

    // Gives each group's children a run of table slots, breadth first, then writes the records.
    void write(const CmdNode& root)
    {
        // The root is written in place, queuing its children; the queue is first in first out, so
        // records are appended breadth first and each record's offset goes into the slot it was
        // queued with.
        writeGroupAt(0, root);
        while (!pending_.empty())
        {
            auto [node, slot] = pending_.front();
            pending_.pop_front();
            image_.put<uint32_t>(48 + uint32_t(slot) * 4, writeRecord(*node));
        }
        // next_ counts the slots handed out; it must equal the count the table was reserved for.
        if (next_ != entries_) throw std::logic_error("table slots miscounted");
    }
    std::string& bytes() { return image_.bytes; }

private:
    void writeGroupAt(uint32_t at, const CmdNode& group)
    {
        // Group layout: tag 10, the name at 4, the child count at 36 and at 40 the table offset of
        // the first child's slot.
        image_.put<int32_t>(at, 10);
        image_.putName(at + 4, group.name);
        image_.put<int32_t>(at + 36, int32_t(group.children.size()));
        // The children get the next slots in a row, starting at next_ as it stands before the loop
        // below.
        image_.put<uint32_t>(at + 40, group.children.empty() ? 0 : 48 + uint32_t(next_) * 4);
        // The queue keeps pointers into the node tree, which must stay alive and unchanged until
        // write returns.
        for (const CmdNode& child : group.children) pending_.emplace_back(&child, next_++);
    }

    uint32_t writeRecord(const CmdNode& node)
    {
        switch (node.kind)
        {
        case CmdNode::group:
        {
            // A nested group's children are queued behind all those already pending, keeping the
            // breadth-first order.
            const uint32_t at = image_.reserve(48);
            writeGroupAt(at, node);
            return at;
        }
        case CmdNode::transforms:
        {
            // Each item takes 52 bytes at fixed offsets, copied field by field so the layout does
            // not depend on the struct's padding; bytes 44 to 48 stay zero.
            std::vector<char> items(node.items.size() * 52, '\0');
            for (size_t i = 0; i < node.items.size(); ++i)
            {
                const CmdTransformItem& t = node.items[i];
                char* p = items.data() + i * 52;
                std::memcpy(p, &t.kind, 4);
                std::memcpy(p + 4, t.a.data(), 12);
                std::memcpy(p + 16, t.b.data(), 12);
                std::memcpy(p + 28, &t.start, 4);
                std::memcpy(p + 32, &t.end, 4);
                std::memcpy(p + 36, &t.argument0, 4);
                std::memcpy(p + 40, &t.argument1, 4);
                std::memcpy(p + 48, &t.argument, 2);
                std::memcpy(p + 50, &t.reverse, 2);
            }
            // The items go before the 12-byte record, which holds tag 12, their offset and their
            // count.
            const uint32_t itemsAt = image_.array(items);
            const uint32_t at = image_.reserve(12);
            image_.put<int32_t>(at, 12);
            image_.put<uint32_t>(at + 4, itemsAt);
            image_.put<int32_t>(at + 8, int32_t(node.items.size()));
            return at;
        }
        case CmdNode::lod:
        {
            // The record below has room for exactly 16 distances and 16 level offsets.
            if (node.levels.size() > 16 || node.distances.size() != node.levels.size())
                throw std::invalid_argument("a level switch has up to 16 levels, one distance each");
            std::vector<uint32_t> levels;
            for (const CmdNode& level : node.levels)
            {
                // Levels are written as group records at once, outside the table; only their
                // children are queued for slots.
                const uint32_t levelAt = image_.reserve(48);
                writeGroupAt(levelAt, level);
                levels.push_back(levelAt);
            }
            // 136 bytes: tag 31 and the level count, then 16 distances from 8 and 16 level offsets
            // from 72.
            const uint32_t at = image_.reserve(136);
            image_.put<int32_t>(at, 31);
            image_.put<int32_t>(at + 4, int32_t(levels.size()));
            for (size_t k = 0; k < levels.size(); ++k)
            {
                image_.put<float>(at + 8 + uint32_t(k) * 4, node.distances[k]);
                image_.put<uint32_t>(at + 72 + uint32_t(k) * 4, levels[k]);
            }
            return at;
        }
        case CmdNode::mesh:
            return writeMesh(node.meshData);
        }
        throw std::invalid_argument("unknown node kind");
    }

    uint32_t writeMesh(const CmdMesh& mesh)
    {
        // Ambient, diffuse and specular as four floats each, the fourth set to 1 below.
        std::vector<float> colors(12, 0.0f);
        for (int c = 0; c < 3; ++c)
        {
            colors[size_t(c)] = mesh.ambient[size_t(c)];
            colors[size_t(4 + c)] = mesh.diffuse[size_t(c)];
            colors[size_t(8 + c)] = mesh.specular[size_t(c)];
        }
        colors[3] = colors[7] = colors[11] = 1.0f;
        const uint32_t colorsAt = image_.array(colors);
        const uint32_t positions = image_.array(mesh.positions);
        const uint32_t normals = image_.array(mesh.normals);
        const uint32_t texCoords = image_.array(mesh.texCoords);
        const uint32_t indices = image_.array(mesh.indices);
        int32_t primitives = mesh.primitiveCount;
        const size_t used = mesh.indices.empty() ? mesh.positions.size() : mesh.indices.size();
        // A negative count is derived from the indices, or the positions without indices, per
        // primitive; e.g. boxMesh's 36 indices with kind 3 give 12; the max keeps a kind of 0 or
        // less from dividing by zero.
        if (primitives < 0) primitives = int32_t(used / size_t(std::max(mesh.primitiveKind, 1)));
        // Mesh record of 80 bytes with tag 34; array offsets of 0 mean the array is absent, and
        // only the position count is stored.
        const uint32_t at = image_.reserve(80);
        image_.put<int32_t>(at, 34);
        image_.put<uint32_t>(at + 20, colorsAt);
        image_.put<int32_t>(at + 36, mesh.texture);
        image_.put<uint32_t>(at + 40, positions);
        image_.put<uint32_t>(at + 44, normals);
        image_.put<uint32_t>(at + 48, texCoords);
        image_.put<uint32_t>(at + 56, indices);
        image_.put<int32_t>(at + 60, int32_t(mesh.positions.size()));
        image_.put<int32_t>(at + 68, primitives);
        image_.put<int32_t>(at + 72, mesh.primitiveKind);
        image_.put<uint32_t>(at + 76, mesh.flags);
        return at;
    }

    Image image_;
    int entries_;
    int next_ = 0;
    std::deque<std::pair<const CmdNode*, int>> pending_;
};

// Appends the raw bytes of value in host byte order.
template <class T>
void append(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
} // namespace

std::string encodeCmdFile(const CmdModel& model)
{
    // The slots are counted first so the table can be reserved before any record is written.
    const int entries = tableEntries(model.root);
    Writer writer(entries);
    writer.write(model.root);
    std::string& image = writer.bytes();
    uint32_t segmentsAt = 0;
    // Segments follow the records inside the image, 28 bytes each (two points and 4 zero bytes);
    // their offset stays 0 when there are none.
    if (!model.segments.empty())
    {
        segmentsAt = uint32_t(image.size());
        for (const auto& s : model.segments)
        {
            for (const Float3& p : s) image.append(reinterpret_cast<const char*>(p.data()), 12);
            image.append(4, '\0');
        }
    }
    std::string out;
    // A 56-byte header: image size, table entries, two zero fields, segment offset and count, the
    // model box and two zero floats; then the image and the texture names.
    append<int32_t>(out, int32_t(image.size()));
    append<int32_t>(out, entries);
    append<int32_t>(out, 0);
    append<int32_t>(out, 0);
    append<uint32_t>(out, segmentsAt);
    append<int32_t>(out, int32_t(model.segments.size()));
    for (float v : model.boxMin) append(out, v);
    for (float v : model.boxMax) append(out, v);
    append<float>(out, 0);
    append<float>(out, 0);
    out += image;
    append<int32_t>(out, int32_t(model.textures.size()));
    for (const std::string& name : model.textures)
    {
        // Each name fills a 32-byte field, zero padded when shorter; a name of 32 bytes or more
        // fills it with no zero byte.
        std::string field(32, '\0');
        std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 32));
        out += field;
    }
    return out;
}

CmdMesh boxMesh(float sizeX, float sizeY, float sizeZ, int32_t texture)
{
    // Half sizes on x and z centre the box; y is the full height because the box stands on y = 0.
    const float x = sizeX / 2, z = sizeZ / 2, y = sizeY;
    // Each face: its normal and four corners, counter-clockwise seen from outside.
    const struct
    {
        Float3 normal;
        Float3 corners[4];
    } faces[6] = {
        {{0, 1, 0}, {{-x, y, -z}, {-x, y, z}, {x, y, z}, {x, y, -z}}},
        {{0, -1, 0}, {{-x, 0, -z}, {x, 0, -z}, {x, 0, z}, {-x, 0, z}}},
        {{1, 0, 0}, {{x, 0, -z}, {x, y, -z}, {x, y, z}, {x, 0, z}}},
        {{-1, 0, 0}, {{-x, 0, -z}, {-x, 0, z}, {-x, y, z}, {-x, y, -z}}},
        {{0, 0, 1}, {{-x, 0, z}, {x, 0, z}, {x, y, z}, {-x, y, z}}},
        {{0, 0, -1}, {{-x, 0, -z}, {-x, y, -z}, {x, y, -z}, {x, 0, -z}}},
    };
    CmdMesh mesh;
    mesh.texture = texture;
    for (const auto& face : faces)
    {
        // Index of this face's first vertex; each face adds its own four, 24 in all.
        const auto first = uint16_t(mesh.positions.size());
        for (int c = 0; c < 4; ++c)
        {
            mesh.positions.push_back(face.corners[c]);
            mesh.normals.push_back(face.normal);
            // Corners 0 to 3 map to texture coordinates (0,0), (1,0), (1,1) and (0,1).
            mesh.texCoords.push_back({c == 1 || c == 2 ? 1.0f : 0.0f, c >= 2 ? 1.0f : 0.0f});
        }
        // Two triangles per face, 0-1-2 and 0-2-3, sharing the diagonal from corner 0 to corner 2.
        for (uint16_t i : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(uint16_t(first + i));
    }
    return mesh;
}

CmdModel boxModel(float sizeX, float sizeY, float sizeZ, int levels, const std::string& texture)
{
    CmdModel model;
    model.root.name = "root";
    model.textures.push_back(texture);
    model.boxMin = {-sizeX / 2, 0, -sizeZ / 2};
    model.boxMax = {sizeX / 2, sizeY, sizeZ / 2};
    CmdNode box;
    box.kind = CmdNode::mesh;
    box.meshData = boxMesh(sizeX, sizeY, sizeZ, 0);
    // With one level or fewer the box sits directly under the root, with no switch.
    if (levels <= 1)
    {
        model.root.children.push_back(box);
        return model;
    }
    CmdNode lod;
    lod.kind = CmdNode::lod;
    for (int k = 0; k < levels; ++k)
    {
        CmdNode level;
        level.name = "level" + std::to_string(k);
        level.children.push_back(box);
        lod.levels.push_back(level);
        // Level k switches at 100 times k + 1, e.g. three levels at 100, 200 and 300, each level
        // holding the same box.
        lod.distances.push_back(100.0f * float(k + 1));
    }
    model.root.children.push_back(lod);
    return model;
}
} // namespace demo
