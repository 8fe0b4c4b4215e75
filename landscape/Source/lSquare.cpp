// Square records: triangle walks, heights, segment walks, the square build and its mesh checks.
#include "landscape/include/lSquare.h"

#include "common/include/dprintf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

namespace landscape
{
// Builds and queries terrain squares: a geometry of vertex and triangle (or segment) arrays, parts
// grouping triangles by material, links from each triangle edge to a neighbour or to a place on
// one of four borders, and a triangle-to-part table. BuildSquare merges source parts into one
// geometry and, unless told not to check, buildLinks snaps, welds and validates the mesh and
// derives the links, which findTrg walks to reach the triangle under a point. SquareTrack carries
// a segment from square to square for walkToGround, and TrackPassage follows it through one
// square's triangles to the first point at or below the ground.
surface_error::surface_error(const Vector3& where, const char* format, ...) : point(where)
{
    va_list args;
    va_start(args, format);
    misc::error::format(format, args);
    va_end(args);
}
} // namespace landscape

namespace
{
// Messages of the square build, stored in code page 1251.
const char* const msgBadData = "Square::BuildSquare() \xed\xe5\xe2\xe5\xf0\xed\xfb\xe5 \xe4\xe0\xed\xed\xfb\xe5";
const char* const msgFormatsDiffer =
    "Square::BuildSquare() \xed\xe5 \xf1\xee\xe2\xef\xe0\xe4\xe0\xfe\xf2 \xf4\xee\xf0\xec\xe0\xf2\xfb \xf7\xe0\xf1\xf2\xe5\xe9";
const char* const msgDegenerate = "\xc2\xfb\xf0\xee\xe6\xe4\xe5\xed\xed\xfb\xe9 \xf2\xf0-\xea #%d \xf1\xec. {%d, %d, %d}";
const char* const msgDegenerateSegment =
    "\xc2\xfb\xf0\xee\xe6\xe4\xe5\xed\xed\xfb\xe9 \xf2\xf0-\xea (\xe2 \xee\xf2\xf0\xe5\xe7\xee\xea) #%d \xf1\xec. {%d, %d, %d}";
const char* const msgDuplicate = "\xc4\xf3\xe1\xeb\xe8\xf0\xf3\xfe\xf9\xe8\xe5\xf1\xff "
                                 "\xf2\xf0\xe5\xf3\xe3\xee\xeb\xfc\xed\xe8\xea\xe8 \xf2\xf0-\xea #%d \xe8 #%d \xf1\xec. {%d, %d, %d}";
const char* const msgNoNeighbour = "FaceNeighbour::FindNeighbour() \xcd\xe5 \xed\xe0\xe9\xe4\xe5\xed "
                                   "\xf1\xec\xe5\xe6\xed\xfb\xe9 \xf2\xf0-\xea %d (%d, %d)-(%d, %d)";

// Indices are stored as int16 but read as unsigned, so a stored -1 means vertex 65535; BuildSquare
// caps a square at 65536 vertices to match.
int vertexIndex(const IndexTriangle& t, int k)
{
    const int16_t v = k == 0 ? t.a : (k == 1 ? t.b : t.c);
    return static_cast<uint16_t>(v);
}

// Twice the signed area of u, v and the point in x-z. For u = (0, 0), v = (0, 1) and the point (1,
// 0) it is 1: a point on the +x side of an edge running toward +z is positive, and one on the line
// gives 0.
float orient(const Vector3& u, const Vector3& v, float px, float pz)
{
    return (v.z - u.z) * (px - u.x) - (pz - u.z) * (v.x - u.x);
}

// Integer coordinate for the build messages; far values are held inside int range.
int messageInt(float v)
{
    // NaN gives 0 (only NaN differs from itself); values at or beyond ±2e9, infinities included,
    // give ±2e9, so the cast cannot overflow.
    if (!(v > -2.0e9f)) return v != v ? 0 : -2000000000;
    if (!(v < 2.0e9f)) return 2000000000;
    return static_cast<int>(v);
}

// Solves s0 + t (s1 - s0) = e0 + m (e1 - e0) in x-z. m must lie in (0, 1], so a crossing exactly
// at e0 belongs to the edge ending there, and t must lie in [0, 1]; t is solved from the segment's
// larger component to avoid dividing by a small one. The point takes its height from the edge, not
// from the segment.
bool edgeCrossing(const Vector3& s0, const Vector3& s1, const Vector3& e0, const Vector3& e1, Vector3* point)
{
    const float dx = s1.x - s0.x, dz = s1.z - s0.z;
    const float ex = e1.x - e0.x, ez = e1.z - e0.z;
    // Only a segment leaving the triangle crosses its edge.
    if (dx * ez - dz * ex > 0.0f) return false;
    const float den = dz * ex - dx * ez;
    // A segment parallel to the edge never crosses it.
    if (std::fabs(den) < 0.000001f) return false;
    const float h = e0.z - s0.z, l = e0.x - s0.x;
    const float m = (dx * h - dz * l) / den;
    if (m <= 0.0f || m > 1.0f) return false;
    const float t = std::fabs(dz) < std::fabs(dx) ? (l + ex * m) / dx : (h + ez * m) / dz;
    if (t < 0.0f || t > 1.0f) return false;
    if (point) *point = Vector3(e0.x + m * ex, e0.y + m * (e1.y - e0.y), e0.z + m * ez);
    return true;
}

// Compares raw bytes, so floats compare by bit pattern: +0 and -0 differ, and NaNs with equal bits
// match.
template <class T> bool bytesEqual(const misc::RelArray<T>& a, const misc::RelArray<T>& b)
{
    if (a.size() != b.size()) return false;
    if (a.size() == 0) return true;
    return std::memcmp(&a[0], &b[0], sizeof(T) * a.size()) == 0;
}

// An n of zero or less leaves the array untouched; a null arena puts the array on the heap.
template <class T> void setArray(misc::RelArray<T>& array, const T* src, int n, misc::ImageArena* arena)
{
    if (n <= 0) return;
    if (arena)
        array.create(n, *arena);
    else
        array.createOnHeap(n);
    for (int i = 0; i < n; ++i) array[i] = src[i];
}

template <class T> void copyArray(misc::RelArray<T>& dst, const misc::RelArray<T>& src, misc::ImageArena& arena)
{
    const int n = static_cast<int>(src.size());
    if (n == 0) return;
    dst.create(n, arena);
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

// Name fields are 32 bytes and may lack a terminator, so no comparison reads past them.
int compareName(const char* a, const char* b)
{
    return compareNoCase(a, b, 32);
}
} // namespace

// A sum describing which per-vertex arrays exist, used by BuildSquare to require one layout across
// every geometry. Only the highest uv set present counts: vertices, normals and uv[0] give 2 + 16
// + 256 = 274, while uv[0] together with uv[1] gives 512, the same as uv[1] alone.
int SquareGeometry::formatCode() const
{
    int code = 0;
    if (vertices.size()) code += 2;
    if (normals.size()) code += 16;
    if (colours.size()) code += 64;
    if (uv[3].size())
        code += 1024;
    else if (uv[2].size())
        code += 768;
    else if (uv[1].size())
        code += 512;
    else if (uv[0].size())
        code += 256;
    return code;
}

bool SquareGeometry::operator==(const SquareGeometry& other) const
{
    // Vertices and normals use RelArray's own comparison; the rest compare byte for byte.
    return bytesEqual(triangles, other.triangles) && bytesEqual(segments, other.segments) &&
           vertices == other.vertices && normals == other.normals &&
           bytesEqual(uv[0], other.uv[0]) && bytesEqual(uv[1], other.uv[1]) && bytesEqual(uv[2], other.uv[2]) &&
           bytesEqual(uv[3], other.uv[3]) && bytesEqual(colours, other.colours);
}

void SquareGeometry::setTriangles(const IndexTriangle* src, int n, misc::ImageArena* arena) { setArray(triangles, src, n, arena); }
void SquareGeometry::setSegments(const IndexEdge* src, int n, misc::ImageArena* arena) { setArray(segments, src, n, arena); }
void SquareGeometry::setVertices(const Vector3* src, int n, misc::ImageArena* arena) { setArray(vertices, src, n, arena); }
void SquareGeometry::setNormals(const Vector3* src, int n, misc::ImageArena* arena) { setArray(normals, src, n, arena); }
void SquareGeometry::setUV(int set, const TexCoord* src, int n, misc::ImageArena* arena)
{
    // Set numbers outside 0 to 3 are ignored.
    if (set >= 0 && set < 4) setArray(uv[set], src, n, arena);
}
void SquareGeometry::setColours(const uint32_t* src, int n, misc::ImageArena* arena) { setArray(colours, src, n, arena); }

// Arrays that are empty in src are skipped, so this geometry keeps whatever it held in them.
void SquareGeometry::copyFrom(const SquareGeometry& src, misc::ImageArena& arena)
{
    copyArray(triangles, src.triangles, arena);
    copyArray(segments, src.segments, arena);
    copyArray(vertices, src.vertices, arena);
    copyArray(normals, src.normals, arena);
    for (int k = 0; k < 4; ++k) copyArray(uv[k], src.uv[k], arena);
    copyArray(colours, src.colours, arena);
}

// An empty input gives an empty box with zero centre and radius; the radius is half the box
// diagonal, so the sphere encloses the whole box.
void SquareBounds::compute(const Vector3* v, int n)
{
    box.setEmpty();
    centre = Vector3();
    radius = 0.0f;
    if (n <= 0) return;
    box.extend(v[0], true);
    for (int i = 1; i < n; ++i) box.extend(v[i], false);
    centre = box.center();
    radius = box.diagonal() * 0.5f;
}

void SurfaceMaterialTexture::setName(const char* text)
{
    // strncpy copies at most one byte less than the field and pads the rest with zeros; the last
    // byte is then forced to zero in case the text filled them all. A null text gives an empty
    // name.
    std::strncpy(name, text ? text : "", sizeof name - 1);
    name[sizeof name - 1] = '\0';
}

// Copies only when used is 1 or 2, else returns 0; the length is cut to size - 1, so "grass" into
// a buffer of 4 writes "gra" and returns 3.
int32_t SurfaceMaterialTexture::copyName(char* buffer, size_t size) const
{
    if ((used != 1 && used != 2) || size == 0) return 0;
    const size_t n = std::min(strnlen(name, sizeof name), size - 1);
    std::memcpy(buffer, name, n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}

SurfaceMaterial::SurfaceMaterial(const char* name_, const char* name2_)
{
    setName(name_);
    setName2(name2_);
}

void SurfaceMaterial::setName(const char* text)
{
    std::strncpy(name, text ? text : "", sizeof name - 1);
    name[sizeof name - 1] = '\0';
}

void SurfaceMaterial::setName2(const char* text)
{
    std::strncpy(name2, text ? text : "", sizeof name2 - 1);
    name2[sizeof name2 - 1] = '\0';
}

// Names are copied as whole fields, and each texture is copied into the arena. An empty texture
// list in src leaves this material's list as it was.
void SurfaceMaterial::assign(const SurfaceMaterial& src, misc::ImageArena& arena)
{
    std::memcpy(name, src.name, sizeof name);
    std::memcpy(name2, src.name2, sizeof name2);
    const int n = static_cast<int>(src.textures.size());
    if (n == 0) return;
    textures.create(n, arena);
    for (int i = 0; i < n; ++i)
    {
        textures[i].used = src.textures[i].used;
        std::memcpy(textures[i].name, src.textures[i].name, sizeof textures[i].name);
    }
}

int32_t SurfaceMaterial::typeId() const
{
    // The field may fill all 32 bytes without a terminator.
    char text[sizeof name2 + 1];
    std::memcpy(text, name2, sizeof name2);
    text[sizeof name2] = '\0';
    return surfaceTypeId(text);
}

// Case-insensitive within 32 bytes, over both names and every texture's used flag and name, in
// order.
bool materialsEqual(const SurfaceMaterial& a, const SurfaceMaterial& b)
{
    if (compareName(a.name, b.name) != 0 || compareName(a.name2, b.name2) != 0) return false;
    if (a.textures.size() != b.textures.size()) return false;
    for (int i = 0; i < static_cast<int>(a.textures.size()); ++i)
    {
        if (a.textures[i].used != b.textures[i].used) return false;
        if (compareName(a.textures[i].name, b.textures[i].name) != 0) return false;
    }
    return true;
}

// Orders by the same fields materialsEqual compares, with null first, so a std::map using it
// treats materials of equal content as one key even when they are distinct objects; BuildSquare
// groups parts this way.
bool SurfaceMaterialLess::operator()(const SurfaceMaterial* a, const SurfaceMaterial* b) const
{
    if (!a || !b) return !a && b;
    if (int c = compareName(a->name, b->name)) return c < 0;
    if (int c = compareName(a->name2, b->name2)) return c < 0;
    if (a->textures.size() != b->textures.size()) return a->textures.size() < b->textures.size();
    for (int i = 0; i < static_cast<int>(a->textures.size()); ++i)
    {
        if (a->textures[i].used != b->textures[i].used) return a->textures[i].used < b->textures[i].used;
        if (int c = compareName(a->textures[i].name, b->textures[i].name)) return c < 0;
    }
    return false;
}

// Each key is copied into the arena and the copy stored as its value, so Square::copyFrom can swap
// a source material for its shared copy.
void copySurfaceMaterials(SurfaceMaterialMap& materials, misc::ImageArena& arena)
{
    for (auto& entry : materials)
    {
        SurfaceMaterial* copy = new (arena) SurfaceMaterial();
        copy->assign(*entry.first, arena);
        entry.second = copy;
    }
}

SquarePart::SquarePart(SquareGeometry* geometry_, int32_t firstTriangle_, int32_t firstVertex_, int32_t triangleCount_,
                       int32_t vertexCount_, SurfaceMaterial* material_)
    : firstTriangle(firstTriangle_), firstVertex(firstVertex_), triangleCount(triangleCount_), vertexCount(vertexCount_)
{
    geometry = geometry_;
    material = material_;
}

SquarePart& SquarePart::operator=(const SquarePart& other)
{
    geometry = other.geometry;
    material = other.material;
    firstTriangle = other.firstTriangle;
    firstVertex = other.firstVertex;
    triangleCount = other.triangleCount;
    vertexCount = other.vertexCount;
    bounds = other.bounds;
    code = other.code;
    codeExtra = other.codeExtra;
    return *this;
}

// No geometry, an empty range, or a range running past the vertex array gives empty bounds instead
// of reading outside the array.
void SquarePart::computeBounds()
{
    const SquareGeometry* g = geometry.get();
    if (!g || vertexCount <= 0 || firstVertex < 0 ||
        static_cast<int64_t>(firstVertex) + vertexCount > static_cast<int64_t>(g->vertices.size()))
    {
        bounds.compute(nullptr, 0);
        return;
    }
    bounds.compute(&g->vertices[firstVertex], vertexCount);
}

// Appends source's elements and vertices after merged's current end, inside merged's geometry,
// whose arrays must already be large enough (BuildSquare creates them at full size). Indices move
// by shift: with merged holding vertices 0 to 99 and the source starting at vertex 40, shift is
// 60, so source index 45 becomes 105. Triangles are copied when the destination has any, segments
// otherwise; each per-vertex array is copied only where both sides have it.
void appendSquarePart(SquarePart& merged, const SquarePart& source)
{
    SquareGeometry& dst = *merged.geometry.get();
    const SquareGeometry& src = *source.geometry.get();
    const int t = merged.firstTriangle + merged.triangleCount;
    const int w = merged.firstVertex + merged.vertexCount;
    const int shift = w - source.firstVertex;
    // The counts grow only after t and w are taken, so those two mark where the source lands.
    merged.triangleCount += source.triangleCount;
    merged.vertexCount += source.vertexCount;
    for (int i = 0; i < source.triangleCount; ++i)
    {
        if (dst.triangles.size())
            dst.triangles[t + i] = src.triangles[source.firstTriangle + i].offset(shift);
        else
        {
            const IndexEdge& e = src.segments[source.firstTriangle + i];
            dst.segments[t + i] = IndexEdge(static_cast<int16_t>(e.a + shift), static_cast<int16_t>(e.b + shift));
        }
    }
    for (int i = 0; i < source.vertexCount; ++i)
    {
        const int s = source.firstVertex + i;
        dst.vertices[w + i] = src.vertices[s];
        if (dst.normals.size() && src.normals.size()) dst.normals[w + i] = src.normals[s];
        if (dst.colours.size() && src.colours.size()) dst.colours[w + i] = src.colours[s];
        for (int k = 0; k < 4; ++k)
            if (dst.uv[k].size() && src.uv[k].size()) dst.uv[k][w + i] = src.uv[k][s];
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

bool Square::pointInTriangle(float x, float z, int triangle) const
{
    const IndexTriangle& t = geometry.triangles[triangle];
    const Vector3& a = geometry.vertices[vertexIndex(t, 0)];
    const Vector3& b = geometry.vertices[vertexIndex(t, 1)];
    const Vector3& c = geometry.vertices[vertexIndex(t, 2)];
    return pointInTriangleXZ(a, b, c, x, z);
}

// Edges and vertices count as inside, so a point on a shared edge lies in both triangles; only
// triangles wound so that all three orient values can be non-negative hold any points.
bool pointInTriangleXZ(const Vector3& a, const Vector3& b, const Vector3& c, float x, float z)
{
    return orient(a, b, x, z) >= 0.0f && orient(b, c, x, z) >= 0.0f && orient(c, a, x, z) >= 0.0f;
}

// Walks from start (startTriangle for -1) across an edge the point lies outside of, never back
// across the edge just entered, until a triangle holds the point. Reaching a border link or an
// invalid link ends the walk at the current triangle, which then may not hold the point, so a
// point beyond the square yields a border triangle. After n steps the walk is taken as cycling:
// every triangle is tried in turn, and -1 means none holds the point.
int Square::findTrg(int start, float x, float z, const Vector3& centre) const
{
    const int n = triangleCount();
    if (start == -1) start = startTriangle;
    // A start out of range, or links missing for some triangle, leaves nothing to walk.
    if (start < 0 || start >= n || static_cast<int>(links.size()) < n) return -1;
    int prev = -1;
    int cur = start;
    for (int step = 0; step < n; ++step)
    {
        const IndexTriangle& t = geometry.triangles[cur];
        const Vector3& a = geometry.vertices[vertexIndex(t, 0)];
        const Vector3& b = geometry.vertices[vertexIndex(t, 1)];
        const Vector3& c = geometry.vertices[vertexIndex(t, 2)];
        const bool out[3] = {orient(a, b, x, z) < 0.0f, orient(b, c, x, z) < 0.0f, orient(c, a, x, z) < 0.0f};
        const TriangleLinks& l = links[cur];
        // The edge linked to the previous triangle is skipped, so the walk never crosses straight
        // back.
        int entry = -1;
        for (int k = 0; k < 3; ++k)
            if (l.edge[k].index == prev)
            {
                entry = k;
                break;
            }
        int cross = -1;
        // When the point lies outside several edges, the first in the order ab, bc, ca is crossed.
        for (int k = 0; k < 3; ++k)
            if (k != entry && out[k])
            {
                cross = k;
                break;
            }
        if (cross < 0) return cur;
        const FaceLink& link = l.edge[cross];
        if (link.side != 0 || link.index < 0 || link.index >= n) return cur;
        prev = cur;
        cur = link.index;
    }
    // centre only shifts x and z back to world coordinates for this message.
    dprintf("Square::findTrg(%d, %f,%f) - cycle\n", cur, x + centre.x, z + centre.z);
    for (int i = 0; i < n; ++i)
        if (pointInTriangle(x, z, i)) return i;
    return -1;
}

float Square::planeHeight(int triangle, float x, float z) const
{
    const IndexTriangle& t = geometry.triangles[triangle];
    return planeHeightOf(geometry.vertices[vertexIndex(t, 0)], geometry.vertices[vertexIndex(t, 1)],
                         geometry.vertices[vertexIndex(t, 2)], x, z);
}

// Writes the point's x-z offset from pa as u e1 + tt e2 and blends the heights with the same
// weights; det is the x-z cross product of the edges, and a triangle with no x-z extent (|det| <
// 1e-5) gives pa's height. For pa = (0, 0, 0), pb = (10, 2, 0), pc = (0, 4, 10) and the point (5,
// 5): det = -100, tt = 0.5, u = 0.5, height 0.5*2 + 0.5*4 = 3.
float planeHeightOf(const Vector3& pa, const Vector3& pb, const Vector3& pc, float x, float z)
{
    const Vector3 e1 = pb - pa;
    const Vector3 e2 = pc - pa;
    const float det = e2.x * e1.z - e2.z * e1.x;
    if (std::fabs(det) < 0.00001f) return pa.y;
    const float dx = x - pa.x, dz = z - pa.z;
    const float tt = (dx * e1.z - dz * e1.x) / det;
    // u is solved from e1's larger x-z component to avoid dividing by a near-zero one.
    const float u = std::fabs(e1.z) < std::fabs(e1.x) ? (dx - tt * e2.x) / e1.x : (dz - tt * e2.z) / e1.z;
    return u * e1.y + tt * e2.y + pa.y;
}

float Square::heightAt(float x, float z, const Vector3& centre) const
{
    // A point with no triangle reads as height 0.
    const int face = findTrg(-1, x, z, centre);
    return face < 0 ? 0.0f : planeHeight(face, x, z);
}

void Square::getTriangle(int triangle, Vector3& a, Vector3& b, Vector3& c, Vector3& normal) const
{
    const IndexTriangle& t = geometry.triangles[triangle];
    a = geometry.vertices[vertexIndex(t, 0)];
    b = geometry.vertices[vertexIndex(t, 1)];
    c = geometry.vertices[vertexIndex(t, 2)];
    normal = faceNormalOf(a, b, c);
}

// For corners wound as pointInTriangleXZ accepts, e.g. (0, 0, 0), (0, 0, 1), (1, 0, 0), the cross
// product is (0, 1, 0), so the normal points up.
Vector3 faceNormalOf(const Vector3& a, const Vector3& b, const Vector3& c)
{
    return (b - a).cross(c - a).normalizedSafe();
}

// Returns 1, 2 or 3 for the first of edges ab, bc, ca that the segment leaves the triangle by, or
// 0 for none.
int Square::exitEdge(const Vector3& s0, const Vector3& s1, int triangle, Vector3* point) const
{
    const IndexTriangle& t = geometry.triangles[triangle];
    const Vector3& a = geometry.vertices[vertexIndex(t, 0)];
    const Vector3& b = geometry.vertices[vertexIndex(t, 1)];
    const Vector3& c = geometry.vertices[vertexIndex(t, 2)];
    if (edgeCrossing(s0, s1, a, b, point)) return 1;
    if (edgeCrossing(s0, s1, b, c, point)) return 2;
    if (edgeCrossing(s0, s1, c, a, point)) return 3;
    return 0;
}

bool Square::planeHit(const Vector3& s0, const Vector3& s1, int triangle, Vector3* point) const
{
    Vector3 a, b, c, n;
    getTriangle(triangle, a, b, c, n);
    // d0 and d1 are the ends' signed distances from the plane, in units of the normal's length; a
    // shared sign means no meeting, and d0 = 3, d1 = -1 put the meeting at f = 0.75 of the way.
    const float d0 = n.dot(s0 - a);
    const float d1 = n.dot(s1 - a);
    if (d0 * d1 > 0.0f) return false;
    // A segment lying in the plane meets it at its start.
    const float f = d0 == d1 ? 0.0f : d0 / (d0 - d1);
    // From the start along the track: a vertical segment keeps its x and z exactly, so one standing
    // on a triangle's edge is not carried off it by rounding.
    const Vector3 p = s0 + (s1 - s0) * f;
    // The plane point must also lie within the triangle's x-z outline, edges included.
    if (!pointInTriangle(p.x, p.z, triangle)) return false;
    if (point) *point = p;
    return true;
}

// Side 0 names a triangle directly; sides 1 to 4 name a place in that border's list of triangles,
// sorted along the border by buildLinks. Any index out of range gives -1.
int Square::entryTriangle(FaceLink link) const
{
    if (link.side == 0) return link.index >= 0 && link.index < triangleCount() ? link.index : -1;
    if (link.side < 1 || link.side > 4) return -1;
    const misc::RelArray<int32_t>& list = borders[link.side - 1];
    if (link.index < 0 || link.index >= static_cast<int>(list.size())) return -1;
    const int t = list[link.index];
    return t >= 0 && t < triangleCount() ? t : -1;
}

int Square::entryTriangle(const SquareCursor& cursor) const
{
    FaceLink link;
    link.side = cursor.side;
    link.index = cursor.index;
    return entryTriangle(link);
}

// Shortens a segment longer than 1e6 to that length in the same direction: from the origin to
// (3e6, 0, 4e6), length 5e6, becomes (6e5, 0, 8e5). A NaN length fails the test and leaves the
// segment as it is.
void clampWalkSegment(const Vector3& from, Vector3& to)
{
    constexpr float longest = 1000000.0f;
    const Vector3 d = to - from;
    const float len = d.length();
    if (!(len > longest)) return;
    if (std::isfinite(len))
    {
        to = from + d * (longest / len);
        return;
    }
    // Ends some 1.8e19 or more apart overflow the single-precision length, which would cut the
    // segment to nothing: the same cut in double precision.
    const double dx = static_cast<double>(to.x) - from.x, dy = static_cast<double>(to.y) - from.y,
                 dz = static_cast<double>(to.z) - from.z;
    const double l = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (std::isfinite(l))
    {
        const double k = longest / l;
        to = Vector3(static_cast<float>(from.x + dx * k), static_cast<float>(from.y + dy * k),
                     static_cast<float>(from.z + dz * k));
        return;
    }
    to = from + d * (longest / len); // an end at infinity
}

// The end is clamped before validity is judged, so a far but finite target still gives a walkable
// track.
SquareTrack::SquareTrack(const Vector3& from, const Vector3& to)
    : start_(squareSpot(from.x, from.z)), from_(from), to_(to)
{
    clampWalkSegment(from_, to_);
    valid_ = start_.finite && std::isfinite(from_.y) && std::isfinite(to_.x) && std::isfinite(to_.y) &&
             std::isfinite(to_.z);
    if (!valid_) return;
    // The ground track crosses at most one border per edge length along each axis.
    const double span = std::fabs(static_cast<double>(to_.x) - from_.x) + std::fabs(static_cast<double>(to_.z) - from_.z);
    // The number of crossings cross() allows: the x and z spans counted in edge lengths, plus 8.
    // From (0, 0) to (25000, 5000) the span is 30000, giving 3 + 8 = 11; the 1e8 cap keeps the
    // count at most 10008.
    maxCrossings_ = static_cast<int>(std::min(span, 1e8) / 10000.0) + 8;
}

bool SquareTrack::keyed() const
{
    // dx_ and dz_ count the squares moved from the start; the sums are 64-bit, so the range test
    // itself cannot wrap.
    const int64_t x = int64_t(start_.ix) + dx_, z = int64_t(start_.iz) + dz_;
    return start_.finite && x >= INT16_MIN && x <= INT16_MAX && z >= INT16_MIN && z <= INT16_MAX;
}

SquareKey SquareTrack::key() const
{
    return SquareKey(static_cast<int16_t>(start_.ix + dx_), static_cast<int16_t>(start_.iz + dz_));
}

Vector3 SquareTrack::pointAt(double t) const
{
    // Interpolated in double from the world ends, then rounded once.
    return Vector3(static_cast<float>(from_.x + (static_cast<double>(to_.x) - from_.x) * t),
                   static_cast<float>(from_.y + (static_cast<double>(to_.y) - from_.y) * t),
                   static_cast<float>(from_.z + (static_cast<double>(to_.z) - from_.z) * t));
}

WalkLine SquareTrack::line() const
{
    WalkLine line;
    // start is from's offset in the start square; stepX and stepZ place the current square
    // relative to that one, so one line serves every square the track reaches.
    line.start = Vector3(start_.local.x, from_.y, start_.local.z);
    line.stepX = dx_ * static_cast<double>(gridSquareEdge);
    line.stepZ = dz_ * static_cast<double>(gridSquareEdge);
    line.dx = static_cast<double>(to_.x) - from_.x;
    line.dy = static_cast<double>(to_.y) - from_.y;
    line.dz = static_cast<double>(to_.z) - from_.z;
    // Where the track left the previous square, the parameter TrackPassage::enter measures from.
    line.enteredAt = leftAt_;
    return line;
}

const Square* SquareTrack::cross(SquareCursor& cursor, double t,
                                 const std::function<const Square*(const SquareTrack&)>& squareAt)
{
    // Returns null for an invalid track, for a cursor not on a border, or once maxCrossings_
    // crossings have been made, which ends walkToGround's loop.
    if (!valid_ || cursor.side < 1 || cursor.side > 4 || crossings_ >= maxCrossings_) return nullptr;
    ++crossings_;
    // Taken before leftAt_ and the offsets change, so the corner test uses the frame of the square
    // being left.
    const WalkLine here = line();
    leftAt_ = t;
    int mx = 0, mz = 0;
    switch (cursor.side - 1)
    {
    case sideMinusZ: mz = -1; break;
    case sidePlusZ: mz = 1; break;
    case sideMinusX: mx = -1; break;
    default: mx = 1; break;
    }
    // The side a move enters the next square by, which it searches first for where the track
    // crosses into it.
    auto move = [&](int x, int z) {
        dx_ += x, dz_ += z;
        // The side entered is opposite the move: a step toward +x enters by the -x side.
        cursor.side = static_cast<int16_t>(x > 0 ? sideMinusX + 1 : x < 0 ? sidePlusX + 1 : z > 0 ? sideMinusZ + 1 : sidePlusZ + 1);
    };
    // A slanting track on a corner of that side (it can meet one at most) leaves by that corner.
    if (here.dx != 0.0 && here.dz != 0.0)
        for (const float along : {-gridHalfSquare, gridHalfSquare})
        {
            const Vector3 corner = mz ? Vector3(along, 0.0f, static_cast<float>(mz) * gridHalfSquare)
                                      : Vector3(static_cast<float>(mx) * gridHalfSquare, 0.0f, along);
            if (here.side(corner) != 0.0) continue;
            // The square holding the corner is the one it begins (offset hx, hz from here); past the
            // corner the track runs in the one beyond it along both axes (ax, az).
            const int hx = corner.x > 0.0f, hz = corner.z > 0.0f;
            // Leaving by +x through the corner (5000, 5000) gives hx = hz = 1. A track with dx > 0
            // and dz > 0 goes on into ax = az = 1, the diagonal square; with dz < 0, az = 0, so it
            // goes into the +x neighbour after first trying the corner's own square (1, 1).
            const int ax = here.dx > 0.0 ? hx : hx - 1, az = here.dz > 0.0 ? hz : hz - 1;
            // Both are zero only for a track heading back into this square from the corner, which
            // then takes the plain side move.
            if (ax == 0 && az == 0) break;
            if ((hx || hz) && (hx != ax || hz != az))
            {
                // A third square, touched at the corner alone: judged there when it is there.
                move(hx, hz);
                if (const Square* s = squareAt(*this)) return s;
                // No square there: the offset is undone and the walk goes on past the corner.
                dx_ -= hx, dz_ -= hz;
            }
            move(ax, az);
            return squareAt(*this);
        }
    move(mx, mz);
    return squareAt(*this);
}

// Finds the first point of the track at or below the ground: the start itself when the ground
// under it is at or above its height, else the first contact that segmentWalk reports in the
// squares the track crosses. hit is written only on success.
bool walkToGround(SquareTrack& track, const Square* first,
                  const std::function<const Square*(const SquareTrack&)>& squareAt, Vector3* hit)
{
    const SquareSpot& start = track.start();
    const Vector3& from = track.from();
    // A start not finite lies on no ground (one infinitely far below it would be a hit that is not
    // finite).
    if (!first || !start.finite || !std::isfinite(from.y)) return false;
    const int face = first->findTrg(-1, start.local.x, start.local.z, start.centre());
    // A start square with no triangle under the point gives no hit.
    if (face < 0) return false;
    if (first->planeHeight(face, start.local.x, start.local.z) >= from.y)
    {
        if (hit) *hit = from;
        return true;
    }
    // An invalid track, such as one with a non-finite end, allows only that start test.
    if (!track.valid()) return false;
    SquareCursor cursor;
    cursor.side = 0;
    cursor.index = static_cast<int16_t>(face);
    double t = 0.0;
    // The cursor starts inside the start triangle. A segmentWalk that finds no contact leaves it
    // on the border link it left by, with t at the exit, and cross moves on only from such a link;
    // a null square or the crossing limit ends the walk.
    for (const Square* s = first; s; s = track.cross(cursor, t, squareAt))
        if (s->segmentWalk(track.line(), cursor, t))
        {
            if (hit) *hit = track.pointAt(t);
            return true;
        }
    return false;
}

// A line in s0's own frame; stepX, stepZ and enteredAt are not set here.
WalkLine WalkLine::between(const Vector3& s0, const Vector3& s1)
{
    WalkLine line;
    line.start = s0;
    line.dx = static_cast<double>(s1.x) - s0.x;
    line.dy = static_cast<double>(s1.y) - s0.y;
    line.dz = static_cast<double>(s1.z) - s0.z;
    return line;
}

// The parameter of an x-z offset projected onto the track: for dx = 100 and dz = 0 the offset (25,
// 7) gives 0.25. A vertical track gives 0.
double WalkLine::along(double rx, double rz) const
{
    const double dd = dx * dx + dz * dz;
    return dd > 0.0 ? (rx * dx + rz * dz) / dd : 0.0;
}

// n dotted with the offset from a to the track point at t, evaluated in double; below zero means
// the point is under the plane, by a distance scaled by n's length.
double WalkLine::above(const Vector3& n, const Vector3& a, double t) const
{
    return n.x * (t * dx - relX(a.x)) + n.y * ((static_cast<double>(start.y) - a.y) + t * dy) +
           n.z * (t * dz - relZ(a.z));
}

namespace
{
// The track's way through the triangles of one square. Every side test goes through
// WalkLine::positive, so the triangles it passes share the edges it crosses: it leaves each by the
// edge whose first end lies on the positive side and whose second does not. The segment is judged
// against the ground only at points this square holds: a point on the square's border belongs to
// the square the border begins (its -x or -z side here), a corner to the square it is the -x, -z
// corner of. Each crossing knows whether the square holds it.
class TrackPassage
{
public:
    // Keeps references to the square and the line, which must outlive it; cur_ stays -1 until
    // begin finds a triangle.
    TrackPassage(const Square& square, const WalkLine& line) : s_(square), line_(line) {}

    // The triangle the walk begins in (see Square::segmentWalk). False, with the cursor inside
    // (index -1) and t where the walk stopped, when the track does not pass through the square.
    bool begin(SquareCursor& cursor, double& t)
    {
        const int n = s_.triangleCount();
        if (n == 0 || static_cast<int>(s_.links.size()) < n)
        {
            cursor.side = 0;
            cursor.index = -1;
            return false;
        }
        // Side 0: the walk starts in this square, at the cursor's triangle, from the segment's
        // start.
        if (cursor.side == 0)
        {
            cur_ = cursor.index >= 0 && cursor.index < n ? cursor.index : -1;
            tIn_ = 0.0;
            inHeld_ = true;
            // A vertical segment stays in the start's triangle; a track that the start's triangle
            // holds only where the start touches it (a vertex, an edge along it) goes on from where
            // the track enters the square.
            if (cur_ >= 0 && (line_.vertical() || crossed(cur_))) return true;
            return enter(cursor, t, 0.0, false);
        }
        // Arriving from another square: begin at the entry nearest where that square was left.
        return enter(cursor, t, line_.enteredAt, true);
    }

    int triangle() const { return cur_; }
    double tIn() const { return tIn_; }
    // The point the track entered the square by, and whether the square holds it.
    bool enteredHeld() const { return inHeld_; }
    const Vector3& entryPoint() const { return entry_; }

    // The edge (0 to 2) by which the track leaves the current triangle, with its parameter (never
    // before the entry), whether the square holds that point, and the point; -1 when the track
    // does not pass through the triangle.
    int leave(double& tOut, bool& held, Vector3* point) const
    {
        // A vertical track leaves no triangle sideways.
        if (line_.vertical()) return -1;
        const Vector3* v[3];
        vertices(cur_, v);
        const bool p[3] = {line_.positive(*v[0]), line_.positive(*v[1]), line_.positive(*v[2])};
        // Edges are tried in order 0, 1, 2, and the first whose first end is positive and whose
        // second is not is the exit.
        for (int e = 0; e < 3; ++e)
        {
            const int f = e == 2 ? 0 : e + 1;
            if (p[e] && !p[f])
            {
                // Held at tIn_ so that rounding cannot put the exit before the entry and hand
                // contact a reversed interval.
                tOut = std::max(crossing(cur_, e, v, point, held), tIn_);
                return e;
            }
        }
        return -1;
    }

    // The first parameter from the entry (or the start) to b where the segment is at or below the
    // current triangle's plane. An open end is a point another square holds: not judged here,
    // though a contact just past it begins there.
    bool contact(double b, bool openB, double& t) const
    {
        // The interval starts at the entry, or at 0 when the entry lies before the segment's
        // start; an entry held by another square makes an open end.
        const double a = std::max(tIn_, 0.0);
        const bool openA = tIn_ >= 0.0 && !inHeld_;
        // An empty interval, or a single point open at either end, has nothing to judge.
        if (a > b || (a == b && (openA || openB))) return false;
        Vector3 pa, pb, pc, n;
        s_.getTriangle(cur_, pa, pb, pc, n);
        // A start already below the plane, or on it and held by this square, is itself the
        // contact.
        const double ha = line_.above(n, pa, a);
        if (ha < 0.0 || (ha == 0.0 && !openA))
        {
            t = a;
            return true;
        }
        const double hb = line_.above(n, pa, b);
        if (ha == 0.0)
        {
            // On the plane at an open start: a contact only if the segment stays on it or dips.
            if (!(hb <= 0.0)) return false;
            t = a;
            return true;
        }
        if (!(hb < 0.0 || (hb == 0.0 && !openB))) return false;
        // The plane's crossing by linear interpolation: ha = 2 and hb = -2 over [0.3, 0.5] give t
        // = 0.4; the clamp keeps rounding inside the interval.
        t = std::clamp(a + (b - a) * (ha / (ha - hb)), a, b);
        return true;
    }

    // Across an edge of the current triangle: true into the next triangle; false with the cursor on
    // the border link (or inside, index -1, for a link to no triangle).
    bool step(int edge, double tOut, bool held, SquareCursor& cursor)
    {
        // The cursor always takes the crossed edge's link, so a false return leaves it on the
        // border for SquareTrack::cross.
        const FaceLink& link = s_.links[cur_].edge[edge];
        cursor.side = link.side;
        cursor.index = link.index;
        if (link.side != 0) return false;
        const int next = s_.entryTriangle(link);
        // A link to no valid triangle stops the walk inside, with index -1.
        if (next < 0)
        {
            cursor.index = -1;
            return false;
        }
        cur_ = next;
        tIn_ = tOut;
        // The next triangle's entry is this exit, open when another square holds it.
        inHeld_ = held;
        return true;
    }

private:
    void vertices(int triangle, const Vector3* v[3]) const
    {
        const IndexTriangle& t = s_.geometry.triangles[triangle];
        v[0] = &s_.geometry.vertices[static_cast<uint16_t>(t.a)];
        v[1] = &s_.geometry.vertices[static_cast<uint16_t>(t.b)];
        v[2] = &s_.geometry.vertices[static_cast<uint16_t>(t.c)];
    }

    // True when positive does not put all three corners on one side, so the track passes through
    // the triangle rather than only touching it.
    bool crossed(int triangle) const
    {
        const Vector3* v[3];
        vertices(triangle, v);
        const bool p = line_.positive(*v[0]);
        return line_.positive(*v[1]) != p || line_.positive(*v[2]) != p;
    }

    // Where the track crosses edge e of a triangle, whose ends lie on its two sides: the segment's
    // parameter, and the point with the edge's height there; whether the square holds the point.
    double crossing(int triangle, int e, const Vector3* const v[3], Vector3* point, bool& held) const
    {
        const Vector3& e0 = *v[e];
        const Vector3& e1 = *v[e == 2 ? 0 : e + 1];
        // For s0 = 1 and s1 = -3, m = 0.25, a quarter of the way from e0; with s0 = 0 the weight
        // is exactly 0, so e0 itself is met.
        const double s0 = line_.side(e0), s1 = line_.side(e1);
        // Weighted so that an end on the track is met exactly, the same from every triangle.
        const double m = s0 / (s0 - s1), k = 1.0 - m;
        if (s0 == 0.0 || s1 == 0.0)
        {
            // At a vertex: on the +x or +z border it is the next square's.
            const Vector3& at = s0 == 0.0 ? e0 : e1;
            // A vertex on the +x or +z border belongs to the next square.
            held = at.x != gridHalfSquare && at.z != gridHalfSquare;
        }
        else
        {
            const int side = s_.links[triangle].edge[e].side;
            // Within an edge the crossing is held unless the edge lies on the +z or +x border;
            // interior edges have side 0 and are held.
            held = side != sidePlusZ + 1 && side != sidePlusX + 1;
        }
        const double x = k * e0.x + m * e1.x, z = k * e0.z + m * e1.z;
        if (point)
            *point = Vector3(static_cast<float>(x), static_cast<float>(k * e0.y + m * e1.y), static_cast<float>(z));
        // On a border line the parameter is that line's, as the next square finds it, and a track
        // ending on it ends there exactly; at a vertex, the vertex's from every edge.
        if (s0 == 0.0 || s1 == 0.0) return along(s0 == 0.0 ? e0 : e1);
        if (e0.x == e1.x && std::fabs(e0.x) == gridHalfSquare) return line_.relX(e0.x) / line_.dx;
        if (e0.z == e1.z && std::fabs(e0.z) == gridHalfSquare) return line_.relZ(e0.z) / line_.dz;
        return line_.along(k * line_.relX(e0.x) + m * line_.relX(e1.x), k * line_.relZ(e0.z) + m * line_.relZ(e1.z));
    }

    // The parameter of a vertex on the track.
    double along(const Vector3& v) const
    {
        // A vertex on a ±x or ±z border takes that border line's parameter, the same one crossing
        // gives for an edge on that line, so all the edges meeting there agree.
        if (std::fabs(v.x) == gridHalfSquare && line_.dx != 0.0) return line_.relX(v.x) / line_.dx;
        if (std::fabs(v.z) == gridHalfSquare && line_.dz != 0.0) return line_.relZ(v.z) / line_.dz;
        return line_.along(line_.relX(v.x), line_.relZ(v.z));
    }

    // Begins at the border edge the track enters the square by, the one whose parameter lies
    // nearest `near`; from `near` itself when `fromNear` (where the square before was left: its
    // edge there may give a hair another parameter). False, the cursor inside with index -1, where
    // it enters by none.
    bool enter(SquareCursor& cursor, double& t, double near, bool fromNear)
    {
        int best = -1;
        double bestT = 0.0;
        // The side entered across first, then the others.
        const int first = cursor.side >= 1 && cursor.side <= 4 ? cursor.side : 1;
        // Sides are tried from the one entered across, then the rest in ascending order: first = 3
        // tries 3, 1, 2, 4. The search stops after the first side that yields any entry.
        for (int k = 0; k < 4 && best < 0; ++k)
        {
            const int code = k == 0 ? first : (k < first ? k : k + 1);
            const misc::RelArray<int32_t>& list = s_.borders[code - 1];
            for (int pos = 0; pos < static_cast<int>(list.size()); ++pos)
            {
                FaceLink link;
                link.side = static_cast<int16_t>(code);
                link.index = static_cast<int16_t>(pos);
                const int tri = s_.entryTriangle(link);
                if (tri < 0) continue;
                const Vector3* v[3];
                vertices(tri, v);
                for (int e = 0; e < 3; ++e)
                {
                    const FaceLink& l = s_.links[tri].edge[e];
                    if (l.side != code || l.index != pos) continue;
                    // An entering edge reverses the leaving pattern: its first end is not positive
                    // and its second is.
                    if (line_.positive(*v[e]) || !line_.positive(*v[e == 2 ? 0 : e + 1])) continue;
                    Vector3 p;
                    bool held = false;
                    const double at = crossing(tri, e, v, &p, held);
                    // Among the entries on that side, the one whose parameter lies closest to near
                    // wins.
                    if (best < 0 || std::fabs(at - near) < std::fabs(bestT - near))
                        best = tri, bestT = at, inHeld_ = held, entry_ = p;
                }
            }
        }
        if (best >= 0)
        {
            cur_ = best;
            // fromNear keeps the parameter where the previous square was left, so both squares
            // agree on it.
            tIn_ = fromNear ? near : bestT;
            return true;
        }
        // No border edge is entered: the track misses the square, and t stays where it arrived.
        cursor.side = 0;
        cursor.index = -1;
        t = near;
        return false;
    }

    const Square& s_;
    const WalkLine& line_;
    // The triangle the walk is in.
    int cur_ = -1;
    // The parameter at which the track entered the current triangle.
    double tIn_ = 0.0;
    // Whether this square holds that entry point.
    bool inHeld_ = true;
    // The point by which the track entered the square, read by collectCrossings.
    Vector3 entry_;
};
} // namespace

// Follows the track through this square's triangles and tests each one for contact over the
// stretch spent in it. True: t is the first contact and the cursor names its triangle. False: the
// cursor is on the border link the track left by, with t at the exit; or inside with index -1 when
// the track misses the square or meets an invalid link; or inside at the last triangle when the
// segment ends in the square.
bool Square::segmentWalk(const WalkLine& line, SquareCursor& cursor, double& t) const
{
    TrackPassage walk(*this, line);
    if (!walk.begin(cursor, t)) return false;
    // A straight segment visits each triangle once; the bound stops cycles of a damaged mesh.
    const int n = triangleCount();
    for (int step = 0; step <= n; ++step)
    {
        double out = 1.0;
        bool held = true;
        const int edge = walk.leave(out, held, nullptr);
        // The segment ends in this triangle, or leaves it at out.
        const bool ends = edge < 0 || out > 1.0;
        // The stretch ends at the exit, left open when another square holds the exit point, or at
        // 1 when the segment ends here.
        if (walk.contact(ends ? 1.0 : out, !ends && !held, t))
        {
            cursor.side = 0;
            cursor.index = static_cast<int16_t>(walk.triangle());
            return true;
        }
        if (ends) break;
        if (!walk.step(edge, out, held, cursor))
        {
            // The walk goes on in the next square from this t.
            t = out;
            return false;
        }
    }
    cursor.side = 0;
    cursor.index = static_cast<int16_t>(walk.triangle());
    return false;
}

// Walks from s0 to s1 in this square's own frame and, on a contact, gives its point.
bool Square::segmentWalk(const Vector3& s0, const Vector3& s1, SquareCursor& cursor, Vector3* hit) const
{
    const WalkLine line = WalkLine::between(s0, s1);
    double t = 0.0;
    if (!segmentWalk(line, cursor, t)) return false;
    if (hit)
        *hit = Vector3(static_cast<float>(s0.x + line.dx * t), static_cast<float>(s0.y + line.dy * t),
                       static_cast<float>(s0.z + line.dz * t));
    return true;
}

// Records in order, up to maxCount, the points where the track crosses triangle edges in this
// square, each with the edge's height there. ends, when given, learns whether the square holds the
// entry point (which is then stored) and whether the last recorded point is the exit. Returns the
// count, with cursor and t left as segmentWalk leaves them on a miss.
int Square::collectCrossings(const WalkLine& line, Vector3* points, int maxCount, SquareCursor& cursor, double& t,
                             BorderCrossings* ends) const
{
    TrackPassage walk(*this, line);
    if (!walk.begin(cursor, t)) return 0;
    const int n = triangleCount();
    int count = 0;
    // The parameter of the last point this square gives, its entry point included.
    double last = std::numeric_limits<double>::quiet_NaN();
    // The entry counts only when this square holds it and it lies after the segment's start.
    if (ends && walk.enteredHeld() && walk.tIn() > 0.0)
    {
        ends->entered = true;
        ends->entry = walk.entryPoint();
        last = walk.tIn();
    }
    for (int step = 0; step <= n; ++step)
    {
        double out = 1.0;
        bool held = true;
        Vector3 p;
        const int edge = walk.leave(out, held, &p);
        // The segment ends inside this triangle.
        if (edge < 0 || out > 1.0) break;
        // A passage of no length (the track touching a triangle at a vertex it passes) crosses
        // where the one before it did. The walk goes on past the last point there is room for
        // until the next, so that the caller learns whether that one lies where the track left.
        if (out > walk.tIn() && out >= 0.0)
        {
            if (count >= maxCount) break;
            points[count++] = p;
            last = out;
        }
        if (!walk.step(edge, out, held, cursor))
        {
            // True only when the exit itself was the last point recorded, or was the entry.
            if (ends) ends->leftLast = last == out;
            t = out;
            return count;
        }
    }
    cursor.side = 0;
    cursor.index = static_cast<int16_t>(walk.triangle());
    return count;
}

int Square::collectCrossings(const Vector3& s0, const Vector3& s1, Vector3* points, int maxCount,
                             SquareCursor& cursor) const
{
    double t = 0.0;
    return collectCrossings(WalkLine::between(s0, s1), points, maxCount, cursor, t);
}

// triangleParts exists only after a checked build; anything out of range gives null.
const SquarePart* Square::partOfTriangle(int triangle) const
{
    if (triangle < 0 || triangle >= static_cast<int>(triangleParts.size())) return nullptr;
    const int part = triangleParts[triangle];
    if (part < 0 || part >= static_cast<int>(parts.size())) return nullptr;
    return &parts[part];
}

// Undef for a triangle with no part or a part with no material; otherwise the type named by the
// material's second name.
int32_t Square::faceType(int triangle) const
{
    const SquarePart* part = partOfTriangle(triangle);
    if (!part) return surfaceTypeUndef;
    const SurfaceMaterial* material = part->material.get();
    return material ? material->typeId() : surfaceTypeUndef;
}

// ---------------------------------------------------------------------------------------------
// Build

void Square::setLinks(const TriangleLinks* src, int n, misc::ImageArena* arena) { setArray(links, src, n, arena); }
void Square::setTriangleParts(const int32_t* src, int n, misc::ImageArena* arena) { setArray(triangleParts, src, n, arena); }
// Codes outside 1 to 4 are ignored.
void Square::setBorder(int code, const int32_t* src, int n, misc::ImageArena* arena)
{
    if (code >= 1 && code <= 4) setArray(borders[code - 1], src, n, arena);
}

// Merges the source parts into this square's single geometry: checks them, sizes the arrays from
// the totals, groups the parts by material content and appends each group as one part, then
// computes bounds and, unless noCheck, the links, start triangle and triangle-to-part table.
// Errors throw a message string or a surface_error. geometries serve only for the format checks;
// each part's own geometry is what gets read.
void Square::BuildSquare(bool noCheck, const std::vector<SquareGeometry*>& geometries,
                         const std::vector<SquarePart*>& sources, misc::ImageArena& arena)
{
    // There must be one geometry per source, all of one format code.
    if (geometries.size() != sources.size()) throw msgBadData;
    for (size_t i = 1; i < geometries.size(); ++i)
        if (geometries[i]->formatCode() != geometries[0]->formatCode()) throw msgFormatsDiffer;

    // The sources must lie inside their geometries, and the square's indices fit 16 bits.
    int64_t totalVertices = 0, totalTriangles = 0;
    // Every part must be of the kind of the last geometry, triangles or segments.
    const bool sampleHasTriangles = !geometries.empty() && geometries.back()->triangles.size() != 0;
    for (const SquarePart* p : sources)
    {
        const SquareGeometry* g = p->geometry.get();
        if (!g || (g->triangles.size() != 0) != sampleHasTriangles || p->firstVertex < 0 || p->vertexCount < 0 || p->firstTriangle < 0 || p->triangleCount < 0 ||
            static_cast<int64_t>(p->firstVertex) + p->vertexCount > static_cast<int64_t>(g->vertices.size()))
            throw msgBadData;
        const bool hasTriangles = g->triangles.size() != 0;
        const int64_t elements = hasTriangles ? g->triangles.size() : g->segments.size();
        if (static_cast<int64_t>(p->firstTriangle) + p->triangleCount > elements) throw msgBadData;
        for (int i = 0; i < p->triangleCount; ++i)
        {
            int idx[3];
            int k = 2;
            if (hasTriangles)
            {
                const IndexTriangle& t = g->triangles[p->firstTriangle + i];
                idx[0] = vertexIndex(t, 0), idx[1] = vertexIndex(t, 1), idx[2] = vertexIndex(t, 2);
                k = 3;
            }
            else
            {
                const IndexEdge& e = g->segments[p->firstTriangle + i];
                idx[0] = static_cast<uint16_t>(e.a), idx[1] = static_cast<uint16_t>(e.b);
            }
            // Each element's indices must stay inside its own part's vertex range, since
            // appendSquarePart moves indices by that range's start.
            for (int j = 0; j < k; ++j)
                if (idx[j] < p->firstVertex || idx[j] >= p->firstVertex + p->vertexCount) throw msgBadData;
        }
        totalVertices += p->vertexCount;
        totalTriangles += p->triangleCount;
    }
    // 65536 vertices is the most that unsigned 16-bit indices can address.
    if (totalVertices > 65536 || totalTriangles > 0x7fffffff) throw msgBadData;
    if (!noCheck && totalTriangles > squareMaxLinkedTriangles) throw msgBadData;

    if (!sources.empty())
    {
        // Arrays are created from the last geometry's layout, which the format check has made the
        // layout of every geometry.
        const SquareGeometry& sample = *geometries.back();
        const int nv = static_cast<int>(totalVertices), nt = static_cast<int>(totalTriangles);
        if (sample.triangles.size())
            geometry.triangles.create(nt, arena);
        else
            geometry.segments.create(nt, arena);
        geometry.vertices.create(nv, arena);
        if (sample.normals.size()) geometry.normals.create(nv, arena);
        if (sample.colours.size()) geometry.colours.create(nv, arena);
        for (int k = 0; k < 4; ++k)
            if (sample.uv[k].size()) geometry.uv[k].create(nv, arena);
    }

    // Group the sources by material, keeping their order within a group.
    std::map<const SurfaceMaterial*, std::vector<const SquarePart*>, SurfaceMaterialLess> groups;
    // Keyed by content, so parts with equal materials share a group; parts without a material
    // group together, first.
    for (const SquarePart* p : sources) groups[p->material.get()].push_back(p);

    parts.create(static_cast<int>(groups.size()), arena);
    int index = 0, nextTriangle = 0, nextVertex = 0;
    for (const auto& group : groups)
    {
        SquarePart& merged = parts[index++];
        merged.geometry = &geometry;
        // Each group gets its own arena copy of its material.
        if (group.first)
        {
            SurfaceMaterial* copy = new (arena) SurfaceMaterial();
            copy->assign(*group.first, arena);
            merged.material = copy;
        }
        // Groups are laid end to end: a first group of 10 triangles and 8 vertices puts the second
        // at triangle 10, vertex 8.
        merged.firstTriangle = nextTriangle;
        merged.firstVertex = nextVertex;
        for (const SquarePart* p : group.second) appendSquarePart(merged, *p);
        nextTriangle += merged.triangleCount;
        nextVertex += merged.vertexCount;
    }

    const int nv = static_cast<int>(geometry.vertices.size());
    bounds.compute(nv ? &geometry.vertices[0] : nullptr, nv);
    for (int j = 0; j < static_cast<int>(parts.size()); ++j) parts[j].computeBounds();

    // A noCheck build has no links, so findTrg on it returns -1 and partOfTriangle returns null.
    if (!noCheck)
    {
        buildLinks(1.0f, arena);
        startTriangle = 0;
        // The start triangle is where the walk from triangle 0 ends for the square's centre (0,
        // 0).
        startTriangle = findTrg(0, 0.0f, 0.0f, Vector3());
        // Triangle k gets the index of the part whose range holds it.
        std::vector<int32_t> table(geometry.triangles.size(), 0);
        for (int j = 0; j < static_cast<int>(parts.size()); ++j)
            for (int i = 0; i < parts[j].triangleCount; ++i) table[parts[j].firstTriangle + i] = j;
        setTriangleParts(table.data(), static_cast<int>(table.size()), &arena);
    }
}

// Prepares the mesh for walking: snaps vertices within t of the border onto it, welds vertices
// within t of each other, rejects degenerate and duplicate triangles and any open edge off the
// border, then links each edge to its neighbour or to its place on a border. The first problem
// found throws a surface_error at the triangle's centre or the edge's middle.
void Square::buildLinks(float t, misc::ImageArena& arena)
{
    const int nv = static_cast<int>(geometry.vertices.size());
    const int nt = triangleCount();
    const float half = 5000.0f;

    // Snap to the square's border.
    for (int i = 0; i < nv; ++i)
    {
        Vector3& v = geometry.vertices[i];
        // With t = 1, x = 4999.4 snaps to 5000, while 4998.9 stays.
        if (std::fabs(v.x - half) <= t) v.x = half;
        else if (std::fabs(v.x + half) <= t) v.x = -half;
        if (std::fabs(v.z - half) <= t) v.z = half;
        else if (std::fabs(v.z + half) <= t) v.z = -half;
    }

    // Weld vertices closer than the tolerance.
    std::vector<int> remap(nv);
    for (int i = 0; i < nv; ++i) remap[i] = i;
    // Each vertex joins the first earlier one within t, measured in 3D, and takes its position; a
    // joined vertex never becomes a target itself.
    for (int i = 0; i < nv; ++i)
    {
        if (remap[i] != i) continue;
        const Vector3 vi = geometry.vertices[i];
        for (int j = i + 1; j < nv; ++j)
        {
            if (remap[j] != j) continue;
            const Vector3 d = geometry.vertices[j] - vi;
            if (d.dot(d) < t * t)
            {
                remap[j] = i;
                geometry.vertices[j] = vi;
            }
        }
    }

    // Corner indices after welding, used by the degenerate, duplicate and neighbour tests.
    std::vector<int> tri(static_cast<size_t>(nt) * 3);
    for (int k = 0; k < nt; ++k)
        for (int j = 0; j < 3; ++j) tri[k * 3 + j] = remap[vertexIndex(geometry.triangles[k], j)];

    auto pos = [&](int k, int j) -> const Vector3& { return geometry.vertices[vertexIndex(geometry.triangles[k], j)]; };
    for (int k = 0; k < nt; ++k)
    {
        const Vector3 &pa = pos(k, 0), &pb = pos(k, 1), &pc = pos(k, 2);
        const Vector3 m = (pa + pb + pc) / 3.0f;
        const int a = tri[k * 3], b = tri[k * 3 + 1], c = tri[k * 3 + 2];
        const Vector3* named = nullptr;
        // Two corners welded into one vertex, or sitting at the same position, make a degenerate
        // triangle.
        if (a == b) named = &pa;
        else if (b == c) named = &pb;
        else if (c == a) named = &pb;
        else if (pa.x == pb.x && pa.y == pb.y && pa.z == pb.z) named = &pa;
        else if (pb.x == pc.x && pb.y == pc.y && pb.z == pc.z) named = &pb;
        else if (pc.x == pa.x && pc.y == pa.y && pc.z == pa.z) named = &pa;
        if (named)
            throw landscape::surface_error(m, msgDegenerate, k, messageInt(named->x), messageInt(named->y),
                                           messageInt(named->z));
        // Heights of the flattened triangle: twice its area over each edge's length.
        const float area2 = std::fabs((pb.x - pa.x) * (pc.z - pa.z) - (pb.z - pa.z) * (pc.x - pa.x));
        const float lab = std::hypot(pb.x - pa.x, pb.z - pa.z);
        const float lbc = std::hypot(pc.x - pb.x, pc.z - pb.z);
        const float lca = std::hypot(pa.x - pc.x, pa.z - pc.z);
        // For (0, 0), (100, 0), (0, 0.8): twice the area is 80, and the heights over the edges are
        // 0.8, about 0.8 and 100, all at least 0.5; lowering the third corner to (0, 0.4) gives
        // 0.4 and throws. The negated test also throws on NaN.
        if (!(area2 / lab >= 0.5f) || !(area2 / lbc >= 0.5f) || !(area2 / lca >= 0.5f))
            throw landscape::surface_error(m, msgDegenerateSegment, k, messageInt(m.x), messageInt(m.y),
                                           messageInt(m.z));
    }

    // Duplicates: the first pair g < k in order of g, then k.
    {
        // Triangles keyed by their sorted corners; two in one entry share all three corners.
        std::map<std::array<int, 3>, std::vector<int>> byCorners;
        for (int k = 0; k < nt; ++k)
        {
            std::array<int, 3> key = {tri[k * 3], tri[k * 3 + 1], tri[k * 3 + 2]};
            std::sort(key.begin(), key.end());
            byCorners[key].push_back(k);
        }
        int bestG = -1, bestK = -1;
        // Reports the entry whose first triangle index is lowest, together with its first two
        // triangles.
        for (const auto& entry : byCorners)
            if (entry.second.size() > 1 && (bestG < 0 || entry.second[0] < bestG))
            {
                bestG = entry.second[0];
                bestK = entry.second[1];
            }
        if (bestG >= 0)
        {
            const Vector3 m = (pos(bestG, 0) + pos(bestG, 1) + pos(bestG, 2)) / 3.0f;
            throw landscape::surface_error(m, msgDuplicate, bestG, bestK, messageInt(m.x), messageInt(m.y),
                                           messageInt(m.z));
        }
    }

    // Neighbours across edges, else the border the edge lies on.
    std::map<std::pair<int, int>, std::vector<int>> byEdge;
    // Every undirected edge is mapped to the triangles that use it.
    for (int k = 0; k < nt; ++k)
        for (int j = 0; j < 3; ++j)
        {
            const int u = tri[k * 3 + j], v = tri[k * 3 + (j + 1) % 3];
            byEdge[{std::min(u, v), std::max(u, v)}].push_back(k);
        }
    struct BorderEntry
    {
        float coordinate;
        int triangle;
        int edge;
    };
    std::vector<BorderEntry> sides[4];
    std::vector<TriangleLinks> result(nt);
    for (int k = 0; k < nt; ++k)
        for (int j = 0; j < 3; ++j)
        {
            const int u = tri[k * 3 + j], v = tri[k * 3 + (j + 1) % 3];
            FaceLink& link = result[k].edge[j];
            int other = -1;
            // The first other triangle on the same edge is the neighbour; on an edge used by three
            // or more triangles, only that first one is linked.
            for (int candidate : byEdge[{std::min(u, v), std::max(u, v)}])
                if (candidate != k)
                {
                    other = candidate;
                    break;
                }
            if (other >= 0)
            {
                link.side = 0;
                link.index = static_cast<int16_t>(other);
                continue;
            }
            const Vector3& e0 = pos(k, j);
            const Vector3& e1 = pos(k, (j + 1) % 3);
            float cu = 0.0f, cv = 0.0f;
            // A cellEdge of 10000 tests the borders at ±5000.
            const int code = borderSide(10000, e0, e1, cu, cv);
            if (code == 0)
                throw landscape::surface_error((e0 + e1) * 0.5f, msgNoNeighbour, k, messageInt(e0.x), messageInt(e0.z),
                                               messageInt(e1.x), messageInt(e1.z));
            link.side = static_cast<int16_t>(code);
            // Border edges are placed by their middle along the border.
            sides[code - 1].push_back({(cu + cv) * 0.5f, k, j});
        }
    for (int s = 0; s < 4; ++s)
    {
        // Stable, so edges with equal middles keep their triangle order; each border link's index
        // becomes its place in this list, which entryTriangle reads back.
        std::stable_sort(sides[s].begin(), sides[s].end(),
                         [](const BorderEntry& a, const BorderEntry& b) { return a.coordinate < b.coordinate; });
        std::vector<int32_t> list;
        for (size_t i = 0; i < sides[s].size(); ++i)
        {
            list.push_back(sides[s][i].triangle);
            result[sides[s][i].triangle].edge[sides[s][i].edge].index = static_cast<int16_t>(i);
        }
        setBorder(s + 1, list.data(), static_cast<int>(list.size()), &arena);
    }
    setLinks(result.data(), nt, &arena);
}

// Deep-copies src into the arena. A material found in materials with a copy reuses that copy (see
// copySurfaceMaterials); any other gets a new one. Parts are pointed at this square's geometry,
// and the square's bounds are recomputed.
void Square::copyFrom(const Square& src, const SurfaceMaterialMap& materials, misc::ImageArena& arena)
{
    geometry.copyFrom(src.geometry, arena);
    startTriangle = src.startTriangle;
    copyArray(links, src.links, arena);
    for (int k = 0; k < 4; ++k) copyArray(borders[k], src.borders[k], arena);
    copyArray(triangleParts, src.triangleParts, arena);
    const int n = static_cast<int>(src.parts.size());
    if (n)
    {
        parts.create(n, arena);
        for (int i = 0; i < n; ++i)
        {
            const SquarePart& from = src.parts[i];
            SquarePart& to = parts[i];
            to = from;
            to.geometry = &geometry;
            const SurfaceMaterial* material = from.material.get();
            SurfaceMaterial* copy = nullptr;
            if (material)
            {
                auto it = materials.find(material);
                if (it != materials.end() && it->second)
                    copy = it->second;
                else
                {
                    copy = new (arena) SurfaceMaterial();
                    copy->assign(*material, arena);
                }
            }
            to.material = copy;
        }
    }
    const int nv = static_cast<int>(geometry.vertices.size());
    bounds.compute(nv ? &geometry.vertices[0] : nullptr, nv);
}

// Compares content: geometry bytes, start triangle, each part's ranges and codes, materials by
// materialsEqual, and links and borders byte for byte. Bounds and triangleParts are left out.
bool Square::operator==(const Square& other) const
{
    if (!(geometry == other.geometry) || startTriangle != other.startTriangle) return false;
    if (parts.size() != other.parts.size()) return false;
    for (int i = 0; i < static_cast<int>(parts.size()); ++i)
    {
        const SquarePart& a = parts[i];
        const SquarePart& b = other.parts[i];
        if (a.firstTriangle != b.firstTriangle || a.firstVertex != b.firstVertex || a.triangleCount != b.triangleCount ||
            a.vertexCount != b.vertexCount || a.code != b.code || a.codeExtra != b.codeExtra)
            return false;
        const SurfaceMaterial* ma = a.material.get();
        const SurfaceMaterial* mb = b.material.get();
        if ((ma == nullptr) != (mb == nullptr)) return false;
        if (ma && !materialsEqual(*ma, *mb)) return false;
    }
    if (!bytesEqual(links, other.links)) return false;
    for (int k = 0; k < 4; ++k)
        if (!bytesEqual(borders[k], other.borders[k])) return false;
    return true;
}
