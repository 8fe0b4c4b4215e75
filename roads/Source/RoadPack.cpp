// Road: the packed exchange form, a 76-byte header followed by the segments as stored.
#include "roads/include/Road.h"

#include <cstring>

namespace
{
// Fixed exchange layout whose offsets follow from the field sizes: form at 0, name at 4 through
// 35, width at 36, attributes at 40, bounds at 44 (six floats, 24 bytes), startMark at 68 and
// count at 72, giving 76 bytes; the asserts below stop the build if padding or a type size moves
// any of these.
struct PackedRoadHeader
{
    misc::Packed<int32_t> form;
    char name[32];
    misc::Packed<float> width;
    misc::Packed<int32_t> attributes;
    misc::Packed<Box3> bounds;
    misc::Packed<float> startMark;
    misc::Packed<int32_t> count;
};
static_assert(sizeof(PackedRoadHeader) == Road::packedHeaderSize);
static_assert(offsetof(PackedRoadHeader, bounds) == 44 && offsetof(PackedRoadHeader, startMark) == 68 &&
              offsetof(PackedRoadHeader, count) == 72);
} // namespace

// Fails without writing anything when the buffer is null or smaller than packedSize(); on success
// it writes the header, then copies the segment array byte for byte right after it.
bool Road::pack(void* buffer, int32_t size) const
{
    if (!buffer || size < packedSize()) return false;
    PackedRoadHeader h;
    h.form = packedForm;
    std::memcpy(h.name, name, sizeof name);
    h.width = width.get();
    h.attributes = attributes.get();
    h.bounds = bounds.get();
    h.startMark = startMark.get();
    h.count = count();
    auto* out = static_cast<unsigned char*>(buffer);
    std::memcpy(out, &h, sizeof h);
    if (count() > 0) std::memcpy(out + sizeof h, segments.begin(), static_cast<size_t>(count()) * sizeof(RoadSegment));
    return true;
}

bool Road::unpack(const void* buffer, int32_t size)
{
    // Everything is checked before the road changes.
    if (!buffer || size < packedHeaderSize) return false;
    PackedRoadHeader h;
    std::memcpy(&h, buffer, sizeof h);
    if (h.form != packedForm) return false;
    const int64_t n = h.count;
    // Widened to 64 bits so a large count times the segment size cannot overflow; a negative
    // count, or segments that would run past the given size, are refused.
    if (n < 0 || n * int64_t(sizeof(RoadSegment)) > int64_t(size) - packedHeaderSize) return false;
    // Segments are copied into a local list first, so every failure above returns before any
    // member of the road is touched.
    std::vector<RoadSegment> list(static_cast<size_t>(n));
    if (n > 0)
        std::memcpy(static_cast<void*>(list.data()), static_cast<const unsigned char*>(buffer) + sizeof h,
                    static_cast<size_t>(n) * sizeof(RoadSegment));
    std::memcpy(name, h.name, sizeof name);
    width = h.width.get();
    attributes = h.attributes.get();
    bounds = h.bounds.get();
    startMark = h.startMark.get();
    insertSegments(list.data(), static_cast<int32_t>(n), count());
    return true;
}
