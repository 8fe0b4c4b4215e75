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
// Starts null; setLandSurface replaces it and getLandSurface returns it, and neither deletes a
// surface it held before.
lSurface* globalLandSurface = nullptr;

// Why a squares file did not open: a file that mapped has another version; otherwise the mapped
// file's message and the system's text of `code`, the error its open left.
std::string openFailureCause(const misc::MappedFile& file, DWORD code)
{
    // A mapping with at least four bytes means the file opened but failed its version check, so
    // its first int32 is reported as that version; memcpy reads it without any alignment
    // requirement.
    if (file.data() && file.size() >= sizeof(int32_t))
    {
        int32_t version = 0;
        std::memcpy(&version, file.data(), sizeof version);
        return "version " + std::to_string(version) + ", where this build reads version " +
               std::to_string(lSquaresFile::currentVersion);
    }
    std::string cause = file.lastError().message();
    char text[256];
    // FormatMessageA returns the character count without the terminator; trailing CR and LF are
    // trimmed so the cause stays on one line.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length > 0) cause += ": " + std::string(text, length);
    // This fallback covers a file that left neither a message of its own nor any system text for
    // the code.
    return cause.empty() ? std::string("the file cannot be read") : cause;
}


// Largest square range whose cache is a dense array.
constexpr int64_t maxDenseSquares = int64_t(1) << 20;

} // namespace

// A shape with no square, or a face the square cannot type, gives surfaceTypeUndef.
int lSurface::lShape::getFaceType(int face) const
{
    return square ? square->faceType(face) : surfaceTypeUndef;
}

lSurfaceDataManager& defaultSurfaceDataManager()
{
    // One shared stub is built on first use; every lookup made without a manager ends up here.
    static lSurfaceDataManagerStub stub;
    return stub;
}

lSurfaceImpl::~lSurfaceImpl()
{
    close();
}

// Closing first means a reopen never keeps squares, shapes or tables from the previous file.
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
        // The mapping is released before the exception goes on, so a failed open leaves nothing
        // mapped.
        file_.close();
        throw;
    }
    if (!root_)
    {
        // GetLastError is read at once, before other calls overwrite it, and file_ stays mapped
        // until openFailureCause has read its header.
        const std::string cause = openFailureCause(file_, GetLastError());
        file_.close();
        // Whole: a long name would push the cause out of the 254 characters.
        throw misc::error::whole("can't open SURFACE file %s, cause: %s", path ? path : "", cause.c_str());
    }
    min_ = SquareKey(root_->minX, root_->minZ);
    max_ = SquareKey(root_->maxX, root_->maxZ);
    // The spans are taken in 64 bits so the subtraction and product cannot overflow. Keys are
    // half-open, with max excluded; for example a 1024 by 1024 range fills exactly 1 << 20 dense
    // slots, while 1025 by 1024 falls back to the map.
    const int64_t w = int64_t(max_.x) - min_.x, h = int64_t(max_.z) - min_.z;
    if (w > 0 && h > 0 && w * h <= maxDenseSquares) denseSquares_.resize(static_cast<size_t>(w * h));
}

// Counters go back to zero and root_ is nulled, so queries made before the next open return their
// defaults.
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
    // The object must have come from new, as in createSurface, and must not be used after this
    // call.
    delete this;
}

void lSurfaceImpl::getSquareRange(SquareKey& min, SquareKey& max) const
{
    min = min_;
    max = max_;
}

void lSurfaceImpl::getBlockRange(SquareKey& min, SquareKey& max) const
{
    // A block is 2 by 2 squares, so keys are halved with an arithmetic shift that rounds down: min
    // -3 gives -2, and max 5 gives 2.
    min = SquareKey(min_.x >> 1, min_.z >> 1);
    max = SquareKey(max_.x >> 1, max_.z >> 1);
}

// Each file square gets one shape, kept in shapes_; onCreate runs only after the square is set and
// the shape is stored.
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
    // The dense array is laid out by x, with the z span as its stride. For min (0,0) and max
    // (4,4), key (2,3) lands at 2*4+3 = 11. Keys outside it use the map, where make adds an empty
    // slot.
    if (!denseSquares_.empty() && key.x >= min_.x && key.x < max_.x && key.z >= min_.z && key.z < max_.z)
        return &denseSquares_[static_cast<size_t>(key.x - min_.x) * static_cast<size_t>(max_.z - min_.z) +
                              static_cast<size_t>(key.z - min_.z)];
    if (make) return &otherSquares_[key];
    const auto it = otherSquares_.find(key);
    return it == otherSquares_.end() ? nullptr : &it->second;
}

lSurface::lSquare* lSurfaceImpl::getSquare(SquareKey key)
{
    // On a miss both layer shapes are built; layer 1 reuses layer 0's shape when the file has no
    // layer-1 square.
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
    // The children are the squares 2x+i, 2z+j at index i*2+j: block (1,-1) holds (2,-2), (2,-1),
    // (3,-2) and (3,-1), and building a region builds all four.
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

// Because this goes through getSquare, every key asked for gains a cached lSquare, even one whose
// layer-0 square is absent.
const Square* lSurfaceImpl::cachedSquare(SquareKey key)
{
    if (!root_) return nullptr;
    lSquare* s = getSquare(key);
    return s && s->layer0 ? s->layer0->square : nullptr;
}

const Square* lSurfaceImpl::layer0Square(const SquareSpot& spot)
{
    if (!root_ || !spot.finite) return nullptr;
    // A finite point with no key lies off the grid and gets the file's default layer-0 square.
    return spot.keyed() ? cachedSquare(spot.key()) : root_->defaultSquare(0);
}

const Square* lSurfaceImpl::layer0Square(const SquareTrack& track)
{
    if (!root_) return nullptr;
    return track.keyed() ? cachedSquare(track.key()) : root_->defaultSquare(0);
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
    // The counter stops at one past the threshold, so the table is built exactly once. With 40
    // triangles the threshold is 18, and the 19th walk builds it.
    if (slot->walks <= walksBeforeTable && ++slot->walks > walksBeforeTable)
    {
        slot->cells = SquareCellTable(*s);
        // cellTables_ counts only non-empty tables; getHeight uses it as a quick test.
        cellTables_ += !slot->cells.empty();
    }
    int face;
    if (const SquareCellTable::Face* f = slot->cells.find(x, z, face))
    {
        if (found) *found = f;
        return face;
    }
    // When the table misses the point, or has not been built yet, the square's own triangle walk
    // answers.
    return s->findTrg(-1, x, z, centre);
}

// The four corners of a 2r by 2r box are sampled; the result never drops below 0, and r = 0
// samples one point four times.
float lSurfaceImpl::getMaxHeightAround(float x, float z, float r)
{
    float result = 0.0f;
    const float dx[4] = {-r, r, -r, r};
    const float dz[4] = {-r, -r, r, r};
    for (int i = 0; i < 4; ++i)
    {
        const Square* s = layer0Square(squareSpot(x + dx[i], z + dz[i]));
        if (s && s->maxHeight() > result) result = s->maxHeight();
    }
    return result;
}

float lSurfaceImpl::getMaxHeight(SquareKey key, unsigned layer) const
{
    return root_ ? root_->getMaxHeight(key, static_cast<int>(layerLevel(layer))) : 0.0f;
}

// Being const, this never creates squares or tables: it uses a table only where a dense slot
// already holds one.
float lSurfaceImpl::getHeight(float x, float z) const
{
    const SquareSpot spot = squareSpot(x, z);
    if (!root_ || !spot.finite) return 0.0f;
    const Vector3& p = spot.local;
    if (!spot.keyed())
    {
        // No key names the square under the point: it lies beyond every square of the file.
        const Square* d = root_->defaultSquare(0);
        return d ? d->heightAt(p.x, p.z, spot.centre()) : 0.0f;
    }
    const SquareKey key = spot.key();
    // A cell table was made from the file's layer-0 square of its key, which stays while open.
    if (cellTables_ && !denseSquares_.empty() && key.x >= min_.x && key.x < max_.x && key.z >= min_.z && key.z < max_.z)
    {
        const SquareSlot& slot = denseSquares_[static_cast<size_t>(key.x - min_.x) * static_cast<size_t>(max_.z - min_.z) +
                                               static_cast<size_t>(key.z - min_.z)];
        int face;
        if (const SquareCellTable::Face* f = slot.cells.find(p.x, p.z, face)) return f->planeHeight(p.x, p.z);
    }
    const Square* s = root_->findSquare(key, 0);
    return s ? s->heightAt(p.x, p.z, spot.centre()) : 0.0f;
}

void lSurfaceImpl::getTriangle(SquareKey key, int face, Vector3& a, Vector3& b, Vector3& c, Vector3& normal) const
{
    // A flat default with an upward normal is returned for a missing square or an out-of-range
    // face.
    a = b = c = Vector3();
    normal = Vector3(0.0f, 1.0f, 0.0f);
    const Square* s = findSquare(key, 0);
    if (!s || face < 0 || face >= s->triangleCount()) return;
    const SquareSpot spot = squareSpot(key);
    s->getTriangle(face, a, b, c, normal);
    a = spot.worldOf(a), b = spot.worldOf(b), c = spot.worldOf(c);
}

void lSurfaceImpl::getTriangleAt(float x, float z, Vector3& a, Vector3& b, Vector3& c, Vector3& normal)
{
    a = b = c = Vector3();
    normal = Vector3(0.0f, 1.0f, 0.0f);
    const SquareSpot spot = squareSpot(x, z);
    const Vector3& p = spot.local;
    const Square* s = layer0Square(spot);
    if (!s) return;
    const SquareCellTable::Face* found = nullptr;
    const int face = spot.keyed() ? walkFace(spot.key(), s, p.x, p.z, spot.centre(), &found)
                                  : s->findTrg(-1, p.x, p.z, spot.centre());
    if (face < 0) return;
    // The table's own face supplies the triangle when the walk used it; otherwise the square
    // supplies it by index.
    if (found)
        found->getTriangle(a, b, c, normal);
    else
        s->getTriangle(face, a, b, c, normal);
    a = spot.worldOf(a), b = spot.worldOf(b), c = spot.worldOf(c);
}

int lSurfaceImpl::findFace(float x, float z, int& face, SquareKey& key)
{
    const SquareSpot spot = squareSpot(x, z);
    // key is set even off the grid, while face stays -1 there.
    key = spot.key();
    face = -1;
    // Off the grid no key names the square, so no face can be named in it.
    if (!spot.keyed()) return face;
    if (const Square* s = layer0Square(spot)) face = walkFace(key, s, spot.local.x, spot.local.z, spot.centre());
    return face;
}

int lSurfaceImpl::getSurfaceType(float x, float z)
{
    const SquareSpot spot = squareSpot(x, z);
    const Square* s = layer0Square(spot);
    if (!s) return 0;
    const Vector3& p = spot.local;
    const int face = spot.keyed() ? walkFace(spot.key(), s, p.x, p.z, spot.centre())
                                  : s->findTrg(-1, p.x, p.z, spot.centre());
    return shapeOf(s)->getFaceType(face);
}

bool lSurfaceImpl::intersect(const Vector3& from, const Vector3& to, Vector3* hit)
{
    SquareTrack track(from, to);
    const auto squareAt = [this](const SquareTrack& t) { return layer0Square(t); };
    // The start square and a lookup for each next square let walkToGround cross square borders.
    return walkToGround(track, squareAt(track), squareAt, hit);
}

int lSurfaceImpl::intersectAll(const Vector3& from, const Vector3& to, Vector3* points, int maxCount)
{
    if (maxCount <= 0) return 0;
    SquareTrack track(from, to);
    const Square* s = layer0Square(track.start());
    if (!s || !track.valid()) return 0;
    SquareCursor cursor;
    cursor.side = 0;
    const SquareSpot& start = track.start();
    // The cursor starts on the face under the start point, so collectCrossings resumes from there.
    cursor.index = static_cast<int16_t>(s->findTrg(-1, start.local.x, start.local.z, start.centre()));
    int count = 0;
    double t = 0.0;
    bool leftLast = false;
    for (; s; s = track.cross(cursor, t, [this](const SquareTrack& at) { return layer0Square(at); }))
    {
        BorderCrossings ends;
        int n = s->collectCrossings(track.line(), points + count, maxCount - count, cursor, t, &ends);
        for (int i = 0; i < n; ++i) points[count + i] = track.worldOf(points[count + i]);
        if (ends.entered)
        {
            // A point on a border is the square's that holds it: its height, not the one's left.
            const Vector3 entry = track.worldOf(ends.entry);
            if (leftLast)
                points[count - 1] = entry;
            else
            {
                // It goes first; the last point falls out where there is no room for both.
                if (n == maxCount - count)
                {
                    --n;
                    ends.leftLast = false;
                }
                std::copy_backward(points + count, points + count + n, points + count + n + 1);
                points[count] = entry;
                ++n;
            }
        }
        count += n;
        // A last point where the track left takes the height of the square it enters, if that
        // one holds it: the walk goes on to learn it, however full the output.
        leftLast = ends.leftLast;
        // The walk stops early only when the output is full and no last point still waits for the
        // next square's height.
        if (count >= maxCount && !leftLast) return maxCount;
    }
    return count;
}

bool lSurfaceImpl::spiralStep(Vector3& offset, float& radius, float& step, float maxRadius)
{
    if (radius >= maxRadius) return false;
    // The offset turns by step/radius, an arc of length step. Its radius then grows by d =
    // step²/(2π r²): radius 10 and step 5 give a turn of 0.5 rad, d ≈ 0.0398, radius ≈ 10.40 and
    // step ≈ 5.13.
    offset = offset.rotateY(step / radius);
    const float d = step * step / (6.2831855f * radius * radius);
    offset = offset + offset * d;
    radius = radius + d * radius;
    step = step + d * step * 0.67f;
    return true;
}

// The start point is tested first, then each spiral point. A sea search wants IsSea true; a land
// search wants IsWater false.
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
        // A maxRadius of 10 or less stops the search after the start point.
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
        // A normal whose y exceeds cos(angle) tilts less than angle from vertical.
        bool pass = !p.IsWater() && p.GetNormal().y > minNormalY;
        if (pass)
        {
            const Vector3 centre = p.GetPosition();
            for (int i = 0; i < 4 && pass; ++i)
            {
                lPointOnSurface corner;
                corner.SetXZ(centre.x + cornerX[i], centre.z + cornerZ[i]);
                // Each corner, 75 out in x and z, must also be flat enough and differ in height by
                // at most 75·tan(angle); angle 0.2 rad allows about 15.2.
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
    // The caller owns the result and frees it with release.
    return new lSurfaceImpl();
}
} // namespace landscape

void setLandSurface(landscape::lSurface* surface)
{
    // Only the pointer is stored: ownership stays with the caller, and the surface must outlive
    // every getLandSurface user.
    landscape::globalLandSurface = surface;
}

landscape::lSurface* getLandSurface()
{
    return landscape::globalLandSurface;
}
