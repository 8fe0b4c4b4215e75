// The byte layouts are those of docs/formats.md; offsets are patched in once the records are placed.
#include "tools/demo/Encoders.h"

#include <cstring>

namespace demo
{
namespace
{
// Collects the encoded bytes in one string in native byte order; put returns the offset where a
// value starts, so a slot written as zero now can be patched later with an offset that is known
// only once its target record is placed.
class Bytes
{
public:
    size_t size() const { return data_.size(); }
    template <class T>
    size_t put(T value)
    {
        size_t at = data_.size();
        data_.resize(at + sizeof(T));
        std::memcpy(&data_[at], &value, sizeof(T));
        return at;
    }
    template <class T>
    void patch(size_t at, T value)
    {
        std::memcpy(&data_[at], &value, sizeof(T));
    }
    void name(const std::string& text, size_t size)
    {
        // The field is always `size` bytes: the text is cut to size - 1 bytes and padded with
        // zeros, so at least one zero ends it; a 40-character shape in a 32-byte field keeps its
        // first 31 characters.
        std::string field = text.substr(0, size - 1);
        field.resize(size, '\0');
        data_ += field;
    }
    void zeros(size_t n) { data_.append(n, '\0'); }
    void placement(const Placement& p)
    {
        // Twelve floats, 48 bytes per placement.
        for (float f : p) put(f);
    }
    std::string take() { return std::move(data_); }

private:
    std::string data_;
};

int32_t i32(size_t v)
{
    return static_cast<int32_t>(v);
}
} // namespace

Placement placeAt(float x, float y, float z)
{
    // The three unit axes X, Y and Z, then the origin, in the order the files store them.
    return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z};
}

std::string encodeSceneFile(const std::vector<SceneSquare>& squares)
{
    Bytes b;
    // The header is a zero int32, then the square count, then one int32 per square holding that
    // square's absolute offset, zeroed here and patched as each square is placed.
    b.put<int32_t>(0);
    b.put(i32(squares.size()));
    size_t table = b.size();
    b.zeros(4 * squares.size());
    for (size_t i = 0; i < squares.size(); ++i)
    {
        const SceneSquare& s = squares[i];
        size_t square = b.size();
        b.patch(table + 4 * i, i32(square));
        b.put(s.x);
        b.put(s.z);
        b.put(i32(s.groups.size()));
        size_t groups = b.size();
        b.zeros(4 * s.groups.size());
        for (size_t j = 0; j < s.groups.size(); ++j)
        {
            // Group offsets count from the square's start: the square header is 8 bytes, so in a
            // square of two groups the first group sits at 8 + 8 = 16.
            b.patch(groups + 4 * j, i32(b.size() - square));
            b.name(s.groups[j].shape, 32);
            b.put(i32(s.groups[j].placements.size()));
            for (const Placement& p : s.groups[j].placements) b.placement(p);
        }
    }
    return b.take();
}

std::string encodeRoadNetworkFile(const RoadNetwork& n)
{
    Bytes b;
    // The header is a zero int32, the kind, four section offsets (16 bytes, patched below) and a
    // 128-byte name, so the first section starts at 152.
    b.put<int32_t>(0);
    b.put(n.kind);
    size_t sections = b.size();
    b.zeros(16);
    b.name(n.name, 128);

    const float* s = n.start;
    const float* e = n.end;
    auto vec = [&b](const float* v) {
        for (int k = 0; k < 3; ++k) b.put(v[k]);
    };

    size_t roadSlot = 0, crossSlot = 0, squareSlot = 0;
    int32_t roads = n.withRoad ? 1 : 0;
    // The road, crossroad and square sections each hold a count and, with a road, one slot that is
    // patched at the end with that record's absolute offset; the item section follows them.
    b.patch(sections + 0, i32(b.size()));
    b.put(roads);
    if (roads) roadSlot = b.put<int32_t>(0);
    b.patch(sections + 4, i32(b.size()));
    b.put(roads);
    if (roads) crossSlot = b.put<int32_t>(0);
    b.patch(sections + 8, i32(b.size()));
    b.put(roads);
    if (roads) squareSlot = b.put<int32_t>(0);
    b.patch(sections + 12, i32(b.size()));
    b.put(i32(n.items.size()));
    // Each item takes 84 bytes: a 32-byte name, its placement and a zero int32.
    for (const RoadItem& item : n.items)
    {
        b.name(item.shape, 32);
        b.placement(item.placement);
        b.put<int32_t>(0);
    }
    // Without a road the file ends after the items, with no strip, line, road, crossroad or square
    // record.
    if (!roads) return b.take();

    // The strip: a quad of four vertices and two triangles along the road.
    size_t strip = b.size();
    b.put<int32_t>(0);
    b.put<int32_t>(0);  // surface type
    b.put<int32_t>(4);
    b.put<int32_t>(2);
    b.put<int32_t>(0);  // road index
    b.zeros(36);
    size_t stripOffsets = b.size();
    b.zeros(16);
    // The quad spans z - 4 to z + 4 along the segment from start to end, so the strip is 8 units
    // wide.
    float quad[4][3] = {{s[0], s[1], s[2] - 4}, {e[0], e[1], e[2] - 4}, {e[0], e[1], e[2] + 4}, {s[0], s[1], s[2] + 4}};
    // Strip offsets count from the strip's start: 20 bytes of counts plus 36 zeros put the offsets
    // at 56, so the vertices start at 72 and the texture coordinates at 120.
    b.patch(stripOffsets + 0, i32(b.size() - strip));
    for (auto& v : quad) vec(v);
    b.patch(stripOffsets + 4, i32(b.size() - strip));
    for (int k = 0; k < 4; ++k)
    {
        // For vertices 0 to 3 this gives (0,0), (1,0), (1,1) and (0,1).
        b.put(float(k == 1 || k == 2));
        b.put(float(k >= 2));
    }
    // The third offset slot stays zero; the 16-bit triangle indices start at 152.
    b.patch(stripOffsets + 12, i32(b.size() - strip));
    for (uint16_t t : {0, 1, 2, 0, 2, 3}) b.put(t);

    size_t line = b.size();
    b.put<int32_t>(2);
    b.zeros(4);
    b.put<int16_t>(0);
    b.put<int16_t>(0);
    b.zeros(36);
    b.put(i32(56));
    b.zeros(4);
    vec(s);
    vec(e);

    size_t road = b.size();
    // The road record ends with the absolute offsets of the strip and the line, so both must be
    // written before it.
    b.patch(roadSlot, i32(road));
    b.put<int32_t>(1);
    b.put<int32_t>(1);
    b.put<int32_t>(1);
    b.name("road0", 32);
    b.put(8.0f);
    b.put<uint16_t>(0);
    b.put<uint16_t>(0);
    b.put<int32_t>(0);
    b.zeros(8);
    b.put<int32_t>(0);
    b.put<int32_t>(0);
    vec(s);
    vec(e);
    vec(s);
    b.put<int32_t>(0);
    b.put(0.0f);
    b.put(0.0f);
    b.put<int32_t>(0);
    b.zeros(4);
    b.put(i32(strip));
    b.put(i32(line));

    size_t cross = b.size();
    b.patch(crossSlot, i32(cross));
    b.put<int32_t>(1);
    b.put<uint32_t>(1);
    b.put<uint32_t>(0);
    b.placement(placeAt(s[0], s[1], s[2]));
    b.put<int32_t>(-1);

    size_t square = b.size();
    b.patch(squareSlot, i32(square));
    b.put<int16_t>(0);
    b.put<int16_t>(0);
    b.put<uint16_t>(0);
    b.put<uint16_t>(1);
    b.put<uint16_t>(1);
    b.zeros(4);
    b.put<int32_t>(0);
    b.put(i32(strip));
    return b.take();
}

// Each LF gets a CR before it, and a CR is never checked, so text already in CR LF becomes CR CR
// LF.
std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
} // namespace demo
