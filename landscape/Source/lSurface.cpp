// lSurfaceImpl: caches of squares and blocks, point queries, segment walks and spiral searches.
#include "landscape/include/lSurface.h"

#include "landscape/include/lPointOnSurface.h"
#include "math/MathConstants.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace landscape
{
namespace
{
lSurface* globalLandSurface = nullptr;

// Why a squares file did not open: a file that mapped has another version; otherwise the mapped
// file's message and the system's text of `code`, the error its open left.
std::string openFailureCause(const misc::MappedFile& file, DWORD code)
{
    if (file.data() && file.size() >= sizeof(int32_t))
    {
        int32_t version = 0;
        std::memcpy(&version, file.data(), sizeof version);
        return "version " + std::to_string(version) + ", where this build reads version " +
               std::to_string(lSquaresFile::currentVersion);
    }
    std::string cause = file.lastError().message();
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length > 0) cause += ": " + std::string(text, length);
    return cause.empty() ? std::string("the file cannot be read") : cause;
}

// Longest segment the walks follow.
constexpr float maxSegmentLength = 1000000.0f;

void clampSegment(const Vector3& from, Vector3& to)
{
    const Vector3 d = to - from;
    const float len = d.length();
    if (len > maxSegmentLength) to = from + d * (maxSegmentLength / len);
}

// Squares a walk may visit: the ground track crosses at most one border per square edge length.
int squareWalkBound(const Vector3& from, const Vector3& to)
{
    const float span = std::fabs(to.x - from.x) + std::fabs(to.z - from.z);
    return static_cast<int>(span / 10000.0f) + 8;
}

Vector3 localOf(const Vector3& p, const Vector3& centre)
{
    return Vector3(p.x - centre.x, p.y, p.z - centre.z);
}

Vector3 worldOf(const Vector3& p, const Vector3& centre)
{
    return Vector3(p.x + centre.x, p.y, p.z + centre.z);
}

// Largest square range whose cache is a dense array.
constexpr int64_t maxDenseSquares = int64_t(1) << 20;

// The opposite border code of a neighbour's side.
int16_t oppositeCode(int code)
{
    return static_cast<int16_t>(((code - 1) ^ 1) + 1);
}
} // namespace

int lSurface::lShape::getFaceType(int face) const
{
    return square ? square->faceType(face) : surfaceTypeUndef;
}

lSurfaceDataManager& defaultSurfaceDataManager()
{
    static lSurfaceDataManagerStub stub;
    return stub;
}

lSurfaceImpl::~lSurfaceImpl()
{
    close();
}

void lSurfaceImpl::open(lSurfaceDataManager* manager, const char* path)
{
    close();
    manager_ = manager ? manager : &defaultSurfaceDataManager();
    try
    {
        root_ = lSquaresFile::open(path, file_, fileTime_);
    }
    catch (...)
    {
        file_.close();
        throw;
    }
    if (!root_)
    {
        const std::string cause = openFailureCause(file_, GetLastError());
        file_.close();
        // Whole: a long name would push the cause out of the 254 characters.
        throw misc::error::whole("can't open SURFACE file %s, cause: %s", path ? path : "", cause.c_str());
    }
    min_ = SquareKey(root_->minX, root_->minZ);
    max_ = SquareKey(root_->maxX, root_->maxZ);
    const int64_t w = int64_t(max_.x) - min_.x, h = int64_t(max_.z) - min_.z;
    if (w > 0 && h > 0 && w * h <= maxDenseSquares) denseSquares_.resize(static_cast<size_t>(w * h));
}

void lSurfaceImpl::close()
{
    // Blocks and squares hold shapes, so they go first.
    regions_.clear();
    denseSquares_.clear();
    otherSquares_.clear();
    squareCount_ = 0;
    cellTables_ = 0;
    shapes_.clear();
    root_ = nullptr;
    file_.close();
}

void lSurfaceImpl::release()
{
    delete this;
}

void lSurfaceImpl::getSquareRange(SquareKey& min, SquareKey& max) const
{
    min = min_;
    max = max_;
}

void lSurfaceImpl::getBlockRange(SquareKey& min, SquareKey& max) const
{
    min = SquareKey(min_.x >> 1, min_.z >> 1);
    max = SquareKey(max_.x >> 1, max_.z >> 1);
}

lSurface::lShape* lSurfaceImpl::shapeOf(const Square* square)
{
    if (!square) return nullptr;
    auto it = shapes_.find(square);
    if (it != shapes_.end()) return it->second.get();
    lShape* shape = (manager_ ? manager_ : &defaultSurfaceDataManager())->createShape();
    shape->square = square;
    shapes_[square].set(shape);
    shape->onCreate();
    return shape;
}

lSurfaceImpl::SquareSlot* lSurfaceImpl::slotOf(SquareKey key, bool make)
{
    if (!denseSquares_.empty() && key.x >= min_.x && key.x < max_.x && key.z >= min_.z && key.z < max_.z)
        return &denseSquares_[static_cast<size_t>(key.x - min_.x) * static_cast<size_t>(max_.z - min_.z) +
                              static_cast<size_t>(key.z - min_.z)];
    if (make) return &otherSquares_[key];
    const auto it = otherSquares_.find(key);
    return it == otherSquares_.end() ? nullptr : &it->second;
}

lSurface::lSquare* lSurfaceImpl::getSquare(SquareKey key)
{
    if (SquareSlot* slot = slotOf(key, false); slot && slot->square) return slot->square.get();
    lSquare* s = (manager_ ? manager_ : &defaultSurfaceDataManager())->createSquare();
    s->key = key;
    lShape* shape0 = shapeOf(findSquare(key, 0));
    s->layer0.set(shape0);
    lShape* shape1 = shapeOf(findSquare(key, 1));
    s->layer1.set(shape1 ? shape1 : shape0);
    slotOf(key, true)->square.set(s);
    ++squareCount_;
    s->onCreate();
    return s;
}

lSurface::lRegion* lSurfaceImpl::getRegion(SquareKey blockKey)
{
    auto it = regions_.find(blockKey);
    if (it != regions_.end()) return it->second.get();
    lRegion* r = (manager_ ? manager_ : &defaultSurfaceDataManager())->createRegion();
    r->key = blockKey;
    r->layer2.set(shapeOf(findSquare(blockKey, 2)));
    r->layer3.set(shapeOf(findSquare(blockKey, 3)));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            r->children[i * 2 + j].set(getSquare(SquareKey(2 * blockKey.x + i, 2 * blockKey.z + j)));
    regions_[blockKey].set(r);
    r->onCreate();
    return r;
}

const Square* lSurfaceImpl::findSquare(SquareKey key, unsigned layer) const
{
    return root_ ? root_->findSquare(key, layer) : nullptr;
}

const Square* lSurfaceImpl::cachedSquare(SquareKey key)
{
    if (!root_) return nullptr;
    lSquare* s = getSquare(key);
    return s && s->layer0 ? s->layer0->square : nullptr;
}

const Square* lSurfaceImpl::offGridSquare(float x, float z, Vector3& local, Vector3& centre) const
{
    if (!root_ || !std::isfinite(x) || !std::isfinite(z)) return nullptr;
    local = localInSquare(x, z);
    centre = Vector3(x - local.x, 0.0f, z - local.z);
    return root_->defaultSquare(0);
}

int lSurfaceImpl::walkFace(SquareKey key, const Square* s, float x, float z, const Vector3& centre,
                           const SquareCellTable::Face** found)
{
    if (found) *found = nullptr;
    SquareSlot* slot = slotOf(key, false);
    if (!slot) return s->findTrg(-1, x, z, centre);
    // Walks a square takes before its table is made: a table costs as much as some dozens of
    // walks (more for more triangles), and a square met a few times never needs it.
    const uint32_t walksBeforeTable = 8 + static_cast<uint32_t>(s->triangleCount()) / 4;
    if (slot->walks <= walksBeforeTable && ++slot->walks > walksBeforeTable)
    {
        slot->cells = SquareCellTable(*s);
        cellTables_ += !slot->cells.empty();
    }
    int face;
    if (const SquareCellTable::Face* f = slot->cells.find(x, z, face))
    {
        if (found) *found = f;
        return face;
    }
    return s->findTrg(-1, x, z, centre);
}

float lSurfaceImpl::getMaxHeightAround(float x, float z, float r)
{
    float result = 0.0f;
    const float dx[4] = {-r, r, -r, r};
    const float dz[4] = {-r, -r, r, r};
    for (int i = 0; i < 4; ++i)
    {
        const float px = x + dx[i], pz = z + dz[i];
        Vector3 local, centre;
        const Square* s =
            onSquareGrid(px, pz) ? cachedSquare(worldToSquare(px, pz)) : offGridSquare(px, pz, local, centre);
        if (s && s->maxHeight() > result) result = s->maxHeight();
    }
    return result;
}

float lSurfaceImpl::getMaxHeight(SquareKey key, unsigned layer) const
{
    return root_ ? root_->getMaxHeight(key, static_cast<int>(layerLevel(layer))) : 0.0f;
}

float lSurfaceImpl::getHeight(float x, float z) const
{
    if (!root_) return 0.0f;
    if (!onSquareGrid(x, z))
    {
        // No key names the square under the point: it lies beyond every square of the file.
        Vector3 local, centre;
        const Square* s = offGridSquare(x, z, local, centre);
        return s ? s->heightAt(local.x, local.z, centre) : 0.0f;
    }
    // Rounded in single precision, the key of a point a step before a border names the next
    // square, whose ground need not meet this one's; the square holding the point answers.
    const SquareKey key = squareKeyHolding(x, z);
    const Vector3 c = squareCenter(key);
    // Far out the centre itself is rounded: a local point a rounding step outside the square is
    // held on its border and takes the ground there instead of the plane of whatever border
    // triangle the walk stops at. On the grid the key is the square holding the point, so the
    // hold moves it by no more than that rounding.
    const float lx = std::clamp(x - c.x, -gridHalfSquare, gridHalfSquare);
    const float lz = std::clamp(z - c.z, -gridHalfSquare, gridHalfSquare);
    // A cell table was made from the file's layer-0 square of its key, which stays while open.
    if (cellTables_ && !denseSquares_.empty() && key.x >= min_.x && key.x < max_.x && key.z >= min_.z && key.z < max_.z)
    {
        const SquareSlot& slot = denseSquares_[static_cast<size_t>(key.x - min_.x) * static_cast<size_t>(max_.z - min_.z) +
                                               static_cast<size_t>(key.z - min_.z)];
        int face;
        if (const SquareCellTable::Face* f = slot.cells.find(lx, lz, face)) return f->planeHeight(lx, lz);
    }
    const Square* s = root_->findSquare(key, 0);
    if (!s) return 0.0f;
    return s->heightAt(lx, lz, c);
}

void lSurfaceImpl::getTriangle(SquareKey key, int face, Vector3& a, Vector3& b, Vector3& c, Vector3& normal) const
{
    a = b = c = Vector3();
    normal = Vector3(0.0f, 1.0f, 0.0f);
    const Square* s = findSquare(key, 0);
    if (!s || face < 0 || face >= s->triangleCount()) return;
    const Vector3 centre = squareCenter(key);
    s->getTriangle(face, a, b, c, normal);
    a = worldOf(a, centre), b = worldOf(b, centre), c = worldOf(c, centre);
}

void lSurfaceImpl::getTriangleAt(float x, float z, Vector3& a, Vector3& b, Vector3& c, Vector3& normal)
{
    a = b = c = Vector3();
    normal = Vector3(0.0f, 1.0f, 0.0f);
    Vector3 centre;
    if (!onSquareGrid(x, z))
    {
        Vector3 local;
        const Square* s = offGridSquare(x, z, local, centre);
        const int face = s ? s->findTrg(-1, local.x, local.z, centre) : -1;
        if (face < 0) return;
        s->getTriangle(face, a, b, c, normal);
        a = worldOf(a, centre), b = worldOf(b, centre), c = worldOf(c, centre);
        return;
    }
    const SquareKey key = worldToSquare(x, z, &centre);
    // A square with a table is cached with its layer-0 shape, so the table answers alone.
    if (const SquareSlot* slot = slotOf(key, false))
    {
        int face;
        if (const SquareCellTable::Face* f = slot->cells.find(x - centre.x, z - centre.z, face))
        {
            f->getTriangle(a, b, c, normal);
            a = worldOf(a, centre), b = worldOf(b, centre), c = worldOf(c, centre);
            return;
        }
    }
    const Square* s = cachedSquare(key);
    if (!s) return;
    const SquareCellTable::Face* found = nullptr;
    const int face = walkFace(key, s, x - centre.x, z - centre.z, centre, &found);
    if (face < 0) return;
    if (found)
        found->getTriangle(a, b, c, normal);
    else
        s->getTriangle(face, a, b, c, normal);
    a = worldOf(a, centre), b = worldOf(b, centre), c = worldOf(c, centre);
}

int lSurfaceImpl::findFace(float x, float z, int& face, SquareKey& key)
{
    Vector3 centre;
    key = worldToSquare(x, z, &centre);
    face = -1;
    // Off the grid no key names the square, so no face can be named in it.
    if (!onSquareGrid(x, z)) return face;
    if (const Square* s = cachedSquare(key)) face = walkFace(key, s, x - centre.x, z - centre.z, centre);
    return face;
}

int lSurfaceImpl::getSurfaceType(float x, float z)
{
    Vector3 centre;
    const SquareKey key = worldToSquare(x, z, &centre);
    if (!root_) return 0;
    if (!onSquareGrid(x, z))
    {
        Vector3 local;
        const Square* d = offGridSquare(x, z, local, centre);
        return d ? shapeOf(d)->getFaceType(d->findTrg(-1, local.x, local.z, centre)) : 0;
    }
    lSquare* s = getSquare(key);
    if (!s || !s->layer0) return 0;
    const int face = walkFace(key, s->layer0->square, x - centre.x, z - centre.z, centre);
    return s->layer0->getFaceType(face);
}

bool lSurfaceImpl::intersect(const Vector3& from, const Vector3& toIn, Vector3* hit)
{
    // Beyond every key the walk has no squares to follow.
    if (!onSquareGrid(from.x, from.z)) return false;
    Vector3 to = toIn;
    clampSegment(from, to);
    SquareKey key = worldToSquare(from.x, from.z);
    SquareCursor cursor;
    cursor.reset();
    const int bound = squareWalkBound(from, to);
    for (int visited = 0; visited < bound; ++visited)
    {
        const Square* s = cachedSquare(key);
        if (!s) return false;
        const Vector3 centre = squareCenter(key);
        const Vector3 s0 = localOf(from, centre), s1 = localOf(to, centre);
        if (visited == 0)
        {
            const int face = s->findTrg(-1, s0.x, s0.z, centre);
            cursor.side = 0;
            cursor.index = static_cast<int16_t>(face);
            if (face >= 0 && s->planeHeight(face, s0.x, s0.z) >= from.y)
            {
                if (hit) *hit = from;
                return true;
            }
        }
        Vector3 local;
        if (s->segmentWalk(s0, s1, cursor, &local))
        {
            if (hit) *hit = worldOf(local, centre);
            return true;
        }
        if (cursor.side == 0) return false;
        const int code = cursor.side;
        key = neighbourKey(key, static_cast<int16_t>(code - 1));
        cursor.side = oppositeCode(code);
    }
    return false;
}

int lSurfaceImpl::intersectAll(const Vector3& from, const Vector3& toIn, Vector3* points, int maxCount)
{
    if (maxCount <= 0 || !onSquareGrid(from.x, from.z)) return 0;
    Vector3 to = toIn;
    clampSegment(from, to);
    SquareKey key = worldToSquare(from.x, from.z);
    SquareCursor cursor;
    cursor.reset();
    int count = 0;
    const int bound = squareWalkBound(from, to);
    for (int visited = 0; visited < bound; ++visited)
    {
        const Square* s = cachedSquare(key);
        if (!s) return count;
        const Vector3 centre = squareCenter(key);
        const Vector3 s0 = localOf(from, centre), s1 = localOf(to, centre);
        if (visited == 0)
        {
            cursor.side = 0;
            cursor.index = static_cast<int16_t>(s->findTrg(-1, s0.x, s0.z, centre));
        }
        const int n = s->collectCrossings(s0, s1, points + count, maxCount - count, cursor);
        for (int i = 0; i < n; ++i) points[count + i] = worldOf(points[count + i], centre);
        count += n;
        if (count >= maxCount) return maxCount;
        if (cursor.side == 0) return count;
        const int code = cursor.side;
        key = neighbourKey(key, static_cast<int16_t>(code - 1));
        cursor.side = oppositeCode(code);
    }
    return count;
}

bool lSurfaceImpl::spiralStep(Vector3& offset, float& radius, float& step, float maxRadius)
{
    if (radius >= maxRadius) return false;
    offset = offset.rotateY(step / radius);
    const float d = step * step / (6.2831855f * radius * radius);
    offset = offset + offset * d;
    radius = radius + d * radius;
    step = step + d * step * 0.67f;
    return true;
}

bool lSurfaceImpl::findNearestSeaOrLand(const Vector3& from, Vector3& point, bool wantSea, float maxRadius)
{
    lPointOnSurface p;
    p.SetPosition(from);
    Vector3 offset(0.0f, 0.0f, 10.0f);
    float radius = 10.0f, step = 5.0f;
    for (;;)
    {
        const bool test = wantSea ? p.IsSea() : p.IsWater();
        if (test == wantSea)
        {
            point = p.GetPosition();
            return true;
        }
        p.SetPosition(from + offset);
        if (!spiralStep(offset, radius, step, maxRadius)) return false;
    }
}

bool lSurfaceImpl::findFlatPlace(const Vector3& from, Vector3& point, float angle, float maxRadius)
{
    const float minNormalY = mathf::cos(angle);
    const float maxSlope = mathf::tan(angle);
    const float cornerX[4] = {75.0f, -75.0f, -75.0f, 75.0f};
    const float cornerZ[4] = {75.0f, 75.0f, -75.0f, -75.0f};
    lPointOnSurface p;
    p.SetPosition(from);
    Vector3 offset(0.0f, 0.0f, 10.0f);
    float radius = 10.0f, step = 5.0f;
    for (;;)
    {
        bool pass = !p.IsWater() && p.GetNormal().y > minNormalY;
        if (pass)
        {
            const Vector3 centre = p.GetPosition();
            for (int i = 0; i < 4 && pass; ++i)
            {
                lPointOnSurface corner;
                corner.SetXZ(centre.x + cornerX[i], centre.z + cornerZ[i]);
                pass = corner.GetNormal().y > minNormalY &&
                       !(std::fabs(corner.GetHeight() - centre.y) / 75.0f > maxSlope);
            }
            if (pass)
            {
                point = centre;
                return true;
            }
        }
        p.SetPosition(from + offset);
        if (!spiralStep(offset, radius, step, maxRadius)) return false;
    }
}

lSurface* createSurface()
{
    return new lSurfaceImpl();
}
} // namespace landscape

void setLandSurface(landscape::lSurface* surface)
{
    landscape::globalLandSurface = surface;
}

landscape::lSurface* getLandSurface()
{
    return landscape::globalLandSurface;
}
