// Road: access, lengths and chainage, walks by distance, and changes of the whole road.
#include "roads/include/Road.h"

#include "math/MathConstants.h"

#include <algorithm>
#include <cstring>

// Both links point back at this road, and atStart tells the start link (1) from the end link (0).
Road::Road() : width(0.0f), attributes(0), bounds(Box3()), startMark(0.0f)
{
    startLink.roadLink = this;
    startLink.atStart = uint8_t(1);
    endLink.roadLink = this;
    endLink.atStart = uint8_t(0);
}

Road::~Road() = default;

// Returns null for any index outside the segments. Callers use this as their range test for
// neighbours.
RoadSegment* Road::segment(int32_t i) const
{
    if (i < 0 || i >= count()) return nullptr;
    return &segments[i];
}

// Read from the last segment's running total, so it is current only after recomputeLengths or
// offsetAll.
float Road::length() const
{
    return count() ? segments.back().lengthAtEnd.get() : 0.0f;
}

float Road::endMark() const
{
    return count() ? segments.back().markAtEnd.get() : 0.0f;
}

Vector3 Road::startDirection() const
{
    return count() ? segments[0].startDirection() : Vector3();
}

Vector3 Road::endDirection() const
{
    return count() ? segments.back().endDirection() : Vector3();
}

// Vertices run from 0 to count(): vertex 0 is the first segment's start, and vertex i is the end
// of segment i - 1. Indices outside that range give a zero vector.
Vector3 Road::vertex(int32_t i) const
{
    if (i == 0) return count() ? segments[0].start.get() : Vector3();
    // Before the start there is no vertex; the test also keeps i - 1 in range.
    if (i < 0) return Vector3();
    const RoadSegment* s = segment(i - 1);
    return s ? s->end.get() : Vector3();
}

// Zeroing the whole field first pads shorter names with zeros.
void Road::setName(const char* text)
{
    std::memset(name, 0, sizeof name);
    // A name of the full field width has no terminator, as stored.
    if (text) std::memcpy(name, text, strnlen(text, sizeof name));
}

// Stores running totals: segments of lengths 3 and 4 get 3 and 7. Marks are not touched.
int32_t Road::recomputeLengths()
{
    float sum = 0.0f;
    for (RoadSegment& s : segments)
    {
        sum += s.length();
        s.lengthAtEnd = sum;
    }
    return count();
}

// An empty road gets a default-constructed Box3.
void Road::computeBounds()
{
    Box3 box;
    for (const RoadSegment& s : segments) s.bounds(box);
    bounds = box;
}

void Road::resetMarks()
{
    startMark = 0.0f;
    for (RoadSegment& s : segments) s.markAtEnd = s.lengthAtEnd.get();
}

// Maps chainage linearly onto m0 to m1. For example, with length 200, m0 100 and m1 300, a segment
// ending at 50 gets 150. Relies on current lengthAtEnd values.
void Road::setMarkRange(float m0, float m1)
{
    startMark = m0;
    const float l = length();
    // A road without length spans the range at once.
    for (RoadSegment& s : segments) s.markAtEnd = l > 0.0f ? s.lengthAtEnd * (m1 - m0) / l + m0 : m1;
}

void Road::setMarkOffset(float m0)
{
    startMark = m0;
    for (RoadSegment& s : segments) s.markAtEnd = s.lengthAtEnd + m0;
}

// Distances outside 0 to length() clamp to the nearer end and return false. Otherwise lower_bound
// finds the first segment whose end chainage reaches d, which needs current, non-decreasing
// totals. With ends at 3 and 7, d 5 picks the second segment and gives parameter 1 - (7 - 5) / 4 =
// 0.5.
bool Road::pointAtDistance(float d, RoadPoint& out) const
{
    if (d < 0.0f)
    {
        out = startPoint();
        return false;
    }
    if (d > length())
    {
        out = endPoint();
        return false;
    }
    const RoadSegment* first = segments.begin();
    // An empty array yields a null begin, so both bounds are null and lower_bound sees an empty
    // range.
    const RoadSegment* last = first ? segments.end() : nullptr;
    const RoadSegment* s = std::lower_bound(first, last, d, [](const RoadSegment& a, float v) { return a.lengthAtEnd < v; });
    if (s == last)
    {
        out = endPoint();
        return false;
    }
    const float l = s->length();
    out = RoadPoint(this, static_cast<int32_t>(s - first), l > 0.0f ? 1.0f - (s->lengthAtEnd - d) / l : 1.0f);
    return true;
}

// Works like pointAtDistance over marks. A segment's span starts at the previous segment's mark,
// or at startMark for the first. With startMark 100 and marks 150 and 200, m 175 gives parameter
// 0.5 on the second segment.
bool Road::pointAtMark(float m, RoadPoint& out) const
{
    if (m < startMark)
    {
        out = startPoint();
        return false;
    }
    if (m > endMark())
    {
        out = endPoint();
        return false;
    }
    const RoadSegment* first = segments.begin();
    const RoadSegment* last = first ? segments.end() : nullptr;
    const RoadSegment* s = std::lower_bound(first, last, m, [](const RoadSegment& a, float v) { return a.markAtEnd < v; });
    if (s == last)
    {
        out = endPoint();
        return false;
    }
    const float m0 = s == first ? startMark.get() : (s - 1)->markAtEnd.get();
    const float span = s->markAtEnd - m0;
    out = RoadPoint(this, static_cast<int32_t>(s - first), span != 0.0f ? 1.0f - (s->markAtEnd - m) / span : 1.0f);
    return true;
}

// Even when d is outside the road and false is returned, position holds the clamped end point.
bool Road::positionAtDistance(float d, Vector3& position) const
{
    RoadPoint p;
    const bool inside = pointAtDistance(d, p);
    p.updatePoint();
    position = p.point.toVector3();
    return inside;
}

// The first segment with the smallest distance wins ties. On an empty road out is left unchanged.
void Road::nearestPoint(const Vector3& p, RoadPoint& out) const
{
    float best = 1e10f;
    int32_t found = -1;
    for (int32_t i = 0; i < count(); ++i)
    {
        const float d = segments[i].distanceTo(p);
        if (d < best)
        {
            best = d;
            found = i;
        }
    }
    if (found < 0) return;
    segments[found].nearestPoint(p, out);
    out.segment = found;
    out.road = this;
}

// An empty road reports 1e10.
float Road::distanceTo(const Vector3& p) const
{
    float best = 1e10f;
    for (const RoadSegment& s : segments) best = std::min(best, s.distanceTo(p));
    return best;
}

bool Road::isWithin(const Vector3& p) const
{
    for (const RoadSegment& s : segments)
        if (s.isWithin(p, width)) return true;
    return false;
}

// Checks every segment from the lower to the higher of the two points' segments, in either order;
// negative indices are clamped to 0.
bool Road::noBit4Between(const RoadPoint& a, const RoadPoint& b) const
{
    const int32_t lo = std::max(std::min(a.segment, b.segment), int32_t(0)), hi = std::max(a.segment, b.segment);
    for (int32_t i = lo; i <= hi && i < count(); ++i)
        if (segments[i].flags & RoadSegment::Bit4) return false;
    return true;
}

bool Road::noMask4ABetween(const RoadPoint& a, const RoadPoint& b) const
{
    const int32_t lo = std::max(std::min(a.segment, b.segment), int32_t(0)), hi = std::max(a.segment, b.segment);
    for (int32_t i = lo; i <= hi && i < count(); ++i)
        if (segments[i].hasMask4A()) return false;
    return true;
}

// Bits in mask are cleared and value is ORed in. value is not masked, so its bits outside mask are
// set too. For example, flags 0x5 with value 0x2 and mask 0x6 give 0x3.
void Road::setSegmentFlags(uint32_t value, uint32_t mask)
{
    for (RoadSegment& s : segments) s.flags = value | (s.flags & ~mask);
}

void Road::translateAll(const Vector3& v)
{
    for (RoadSegment& s : segments) s.translate(v);
}

void Road::rotateAll(const Vector3& pivot, float a)
{
    for (RoadSegment& s : segments) s.rotateAbout(pivot, a);
}

// offset() is called before reading all, so every segment is offset even after a failure. The
// result is false if any offset failed, and running lengths are rebuilt in the same pass.
bool Road::offsetAll(float d)
{
    bool all = true;
    float sum = 0.0f;
    for (RoadSegment& s : segments)
    {
        all = s.offset(d) && all;
        sum += s.length();
        s.lengthAtEnd = sum;
    }
    return all;
}

// Reverses the segment order and each segment's direction so the road runs the other way. Chainage
// is rebuilt but marks are left as they were.
void Road::reverseAll()
{
    if (count() > 0) std::reverse(segments.begin(), segments.end());
    for (RoadSegment& s : segments) s.reverse();
    recomputeLengths();
}

void Road::clearSegments()
{
    segments.clear();
}

// Replaces the array with a heap copy of list. Running lengths are not recomputed here.
void Road::setSegmentsFrom(const std::vector<RoadSegment>& list)
{
    segments.clear();
    if (list.empty()) return;
    segments.createOnHeap(static_cast<int32_t>(list.size()));
    std::copy(list.begin(), list.end(), segments.begin());
}

// Rebuilds the whole array to add one segment and leaves running lengths unchanged.
void Road::appendSegment(const RoadSegment& s)
{
    std::vector<RoadSegment> list(segments.begin(), segments.end());
    list.push_back(s);
    setSegmentsFrom(list);
}

// Clamps at into 0 to count(), inserts, merges away short segments and then rebuilds chainage.
void Road::insertSegments(const RoadSegment* list, int32_t n, int32_t at)
{
    std::vector<RoadSegment> all(segments.begin(), segments.end());
    at = std::clamp(at, 0, count());
    if (list && n > 0) all.insert(all.begin() + at, list, list + n);
    setSegmentsFrom(all);
    removeShortSegments();
    recomputeLengths();
}

// Copies name, width, attributes and segments, with their marks. Both links are cut from any
// crossroad and pointed back at this road. startMark is not copied.
void Road::copyFrom(const Road& source, misc::ImageArena* arena)
{
    std::memcpy(name, source.name, sizeof name);
    width = source.width.get();
    attributes = source.attributes.get();
    startLink.crossroad = nullptr;
    startLink.roadLink = this;
    startLink.atStart = uint8_t(1);
    endLink.crossroad = nullptr;
    endLink.roadLink = this;
    endLink.atStart = uint8_t(0);
    segments.clear();
    const int32_t n = source.count();
    if (n > 0)
    {
        if (arena)
            segments.create(n, *arena);
        else
            segments.createOnHeap(n);
        std::copy(source.segments.begin(), source.segments.end(), segments.begin());
    }
    recomputeLengths();
    computeBounds();
}

// Only the segments, with their stored totals and marks, are carried over. The caller owns the new
// road.
Road* Road::cloneSegments() const
{
    Road* copy = new Road();
    copy->setSegmentsFrom(std::vector<RoadSegment>(segments.begin(), segments.end()));
    return copy;
}

void Road::removeShortSegments()
{
    std::vector<RoadSegment> list(segments.begin(), segments.end());
    const size_t n = list.size();
    if (n <= 1) return;
    float total = 0.0f;
    for (const RoadSegment& s : list) total += s.length();
    // One compaction pass: list[0, kept) holds the segments kept so far, the last of them being
    // the previous neighbour of segment i.
    size_t kept = 0, i = 0;
    // Stops while one segment would remain, so compaction never empties the road.
    for (; i < n && kept + (n - i) > 1; ++i)
    {
        const RoadSegment s = list[i];
        if (!s.isShort())
        {
            list[kept++] = s;
            continue;
        }
        // A road end counts as an arc neighbour, so a short first or last segment hands its end
        // point to its only neighbour.
        const bool first = kept == 0, last = i + 1 == n;
        const bool prevArc = first || list[kept - 1].isArc();
        const bool nextArc = last || list[i + 1].isArc();
        Vector3 replacement = (s.start.get() + s.end.get()) * 0.5f;
        // Between two arcs a short segment stays, unless the whole road is shorter than 0.1. Next
        // to one arc, the shared point is taken from the arc side, so the arc's end is not moved.
        // Between lines the chord midpoint is used.
        if (prevArc && nextArc)
        {
            if (!(total < 0.1f))
            {
                list[kept++] = s;
                continue;
            }
        }
        else if (prevArc)
            replacement = s.start;
        else if (nextArc)
            replacement = s.end;
        if (!first) list[kept - 1].end = replacement;
        if (!last) list[i + 1].start = replacement;
    }
    // Nothing was dropped, so the array is left untouched.
    if (i == kept) return;
    for (; i < n; ++i) list[kept++] = list[i];
    list.resize(kept);
    setSegmentsFrom(list);
}

// Moves vertex index to target and drags segments on both sides. Each side's factor is the larger
// of slack and the move distance over that side's total line length. Indices outside 0 to count()
// return true without change.
bool Road::stretchEnd(int32_t index, const Vector3& target, float slack, bool includeEnds)
{
    const int32_t n = count();
    if (index < 0 || index > n) return true;
    const float reach = distance(vertex(index), target);
    auto lineLength = [&](int32_t from, int32_t to) {
        float sum = 0.0f;
        for (int32_t i = from; i <= to; ++i)
            if (const RoadSegment* s = segment(i); s && !s->isArc()) sum += s->length();
        return sum;
    };
    // Without includeEnds, the first and last segments are left out of the line-length sums.
    const float forwardSum = lineLength(index, includeEnds ? n - 1 : n - 2);
    const float backwardSum = lineLength(includeEnds ? 0 : 1, index - 1);
    if (forwardSum > 0.0f)
    {
        const float k = std::max(slack, reach / forwardSum);
        Vector3 current = target;
        for (int32_t i = index; i < n; ++i)
        {
            RoadSegment& s = segments[i];
            const Vector3 before = s.end;
            current = s.moveEnd(true, current, k);
            // Propagation stops once a moved end shifts by less than 0.1.
            if (distance(before, current) < 0.1f) break;
        }
    }
    if (backwardSum > 0.0f)
    {
        const float k = std::max(slack, reach / backwardSum);
        Vector3 current = target;
        for (int32_t i = index - 1; i >= 0; --i)
        {
            RoadSegment& s = segments[i];
            const Vector3 before = s.start;
            current = s.moveEnd(false, current, k);
            if (distance(before, current) < 0.1f) break;
        }
    }
    recomputeLengths();
    return true;
}

void Road::Approx2d() const
{
    throw "Road::Approx2d not implemented";
}

// Each segment may add up to two hits, tagged with its index and this road. The return value is
// the total size of hits, including any earlier entries.
int Road::intersectLine(const Vector3& a, const Vector3& b, std::vector<RoadPoint>& hits) const
{
    for (int32_t i = 0; i < count(); ++i)
    {
        RoadPoint found[2];
        const int n = segments[i].intersectLine(a, b, found);
        for (int k = 0; k < n; ++k)
        {
            found[k].segment = i;
            found[k].road = this;
            hits.push_back(found[k]);
        }
    }
    return static_cast<int>(hits.size());
}

int Road::intersectCircle(const Vector3& c, float r, std::vector<RoadPoint>& hits) const
{
    for (int32_t i = 0; i < count(); ++i)
    {
        float t[2];
        const int n = segments[i].intersectCircle(c, r, t);
        for (int k = 0; k < n; ++k) hits.emplace_back(this, i, t[k]);
    }
    return static_cast<int>(hits.size());
}

// Intersects a sideways-offset copy of each segment. Segments whose offset fails are skipped, and
// parameters belong to the offset copy but are stored against the original index.
int Road::intersectCircleOffset(float d, const Vector3& c, float r, std::vector<RoadPoint>& hits) const
{
    for (int32_t i = 0; i < count(); ++i)
    {
        RoadSegment copy = segments[i];
        if (!copy.offset(d)) continue;
        float t[2];
        const int n = copy.intersectCircle(c, r, t);
        for (int k = 0; k < n; ++k) hits.emplace_back(this, i, t[k]);
    }
    return static_cast<int>(hits.size());
}

int Road::intersectBox(const Vector3& min, const Vector3& max, std::vector<RoadPoint>& hits) const
{
    // The box is a rectangle in the XZ plane at y 0. Only hits added for each segment are tagged
    // with its index.
    const Vector3 corners[4] = {{min.x, 0.0f, min.z}, {max.x, 0.0f, min.z}, {max.x, 0.0f, max.z}, {min.x, 0.0f, max.z}};
    for (int32_t i = 0; i < count(); ++i)
    {
        const size_t first = hits.size();
        segments[i].intersectQuad(corners, hits);
        for (size_t k = first; k < hits.size(); ++k)
        {
            hits[k].segment = i;
            hits[k].road = this;
        }
    }
    return static_cast<int>(hits.size());
}
