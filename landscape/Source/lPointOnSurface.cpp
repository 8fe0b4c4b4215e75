// lPointOnSurface: lazy, cached terrain answers for one ground position.
#include "landscape/include/lPointOnSurface.h"

#include "common/include/dprintf.h"
#include "landscape/include/lSurfaceParts.h"
#include "landscape/include/lTerraDispatch.h"

#include <cmath>

namespace
{
// Answers terrain questions about one x, z position, working each answer out on demand and caching
// it until SetXZ moves the point. Locate finds the square under the point, FindFace walks that
// square's triangles to the one holding it and reads its surface type, and Update takes height and
// normal from that face; each getter runs whichever step its flag shows is missing. The named-part
// and road tests each keep one bit in tested_, which SetXZ clears. The terrain is the dispatcher's
// squares file, looked up afresh on every Locate.
const lSquaresFile* squaresFile()
{
    lTerraDispatch* d = getTerraDispatch();
    return d ? d->getSquaresFile() : nullptr;
}
} // namespace

lPointOnSurface::lPointOnSurface() = default;

// A new point clears the face, height and tested flags but keeps square_, face_ and the road, so
// the next Locate and findTrg start from the last square and triangle, and IsRoad first retries
// the last road.
void lPointOnSurface::SetXZ(float x, float z)
{
    if (x == position_.x && z == position_.z) return;
    position_ = Vector3(x, 0.0f, z);
    faceFound_ = false;
    heightDone_ = false;
    tested_ = 0;
}

// With no squares file nothing changes. A point in the same keyed square keeps square_ and face_;
// any other square resets face_ to -1, so findTrg starts from that square's start triangle.
void lPointOnSurface::Locate()
{
    const lSquaresFile* file = squaresFile();
    if (!file) return;
    const SquareSpot spot = squareSpot(position_.x, position_.z);
    local_ = Vector3(spot.local.x, position_.y, spot.local.z);
    if (!spot.keyed())
    {
        // No key names the square under the point: it lies beyond every square of the file, on
        // the default ground where the file has one (nowhere for a point that is not finite).
        const Square* s = spot.finite ? file->defaultSquare(0) : nullptr;
        // The face is kept only when the point stays on the same default ground.
        if (s != square_ || !offGrid_) face_ = -1;
        square_ = s;
        offGrid_ = true;
        return;
    }
    const SquareKey key = spot.key();
    if (square_ && !offGrid_ && key == key_) return;
    square_ = file->findSquare(key, 0);
    face_ = -1;
    key_ = key;
    offGrid_ = false;
}

void lPointOnSurface::FindFace()
{
    Locate();
    if (!square_)
    {
        // Off the terrain there is no face, and no type of a square left behind.
        face_ = -1;
        type_ = 0;
        return;
    }
    // The square's world centre, which findTrg uses only in its diagnostic message.
    const Vector3 centre(position_.x - local_.x, 0.0f, position_.z - local_.z);
    const int face = square_->findTrg(face_, local_.x, local_.z, centre);
    if (face >= 0 && !square_->pointInTriangle(local_.x, local_.z, face))
        dprintf("lPointOnSurface(%f, %f)::FindFace() - wrong face %d!\n", position_.x, position_.z, face);
    // The type is read again only for a new face; no face gives type 0.
    if (face != face_ || face < 0) type_ = face < 0 ? 0 : square_->faceType(face);
    face_ = face;
    faceFound_ = true;
}

void lPointOnSurface::Update()
{
    if (!faceFound_) FindFace();
    // Without a face the ground is flat at height 0 and faces up.
    if (face_ < 0 || !square_)
    {
        normal_ = Vector3(0.0f, 1.0f, 0.0f);
        position_.y = 0.0f;
    }
    else
    {
        Vector3 a, b, c;
        square_->getTriangle(face_, a, b, c, normal_);
        position_.y = square_->planeHeight(face_, local_.x, local_.z);
    }
    local_.y = position_.y;
    heightDone_ = true;
}

Vector3 lPointOnSurface::GetPosition()
{
    if (!heightDone_) Update();
    return position_;
}

Vector3 lPointOnSurface::operator+(const Vector3& v)
{
    return GetPosition() + v;
}

Vector3 lPointOnSurface::operator-(const Vector3& v)
{
    return GetPosition() - v;
}

float lPointOnSurface::GetHeight()
{
    if (!heightDone_) Update();
    return position_.y;
}

Vector3 lPointOnSurface::GetNormal()
{
    if (!heightDone_) Update();
    return normal_;
}

int lPointOnSurface::GetType()
{
    if (!faceFound_) FindFace();
    return type_;
}

int lPointOnSurface::GetFace()
{
    if (!faceFound_) FindFace();
    return face_;
}

bool lPointOnSurface::IsWater()
{
    return isWaterType(GetType());
}

bool lPointOnSurface::IsSea()
{
    return GetType() == 1;
}

bool lPointOnSurface::InNamedPart(const char* name)
{
    lTerraDispatch* d = getTerraDispatch();
    if (!d) return false;
    for (const lSurfaceParts* parts : d->getSurfacePartsList())
        if (parts && surfacePartsContain(*parts, name, position_)) return true;
    return false;
}

bool lPointOnSurface::IsRunway()
{
    Locate();
    if (tested_ & testedRunway) return runway_;
    tested_ |= testedRunway;
    runway_ = InNamedPart("Runway");
    return runway_;
}

// A water face answers at once; otherwise the search of the Sea, River and Lake parts runs once
// per position.
bool lPointOnSurface::IsWaterArea()
{
    if (IsWater()) return true;
    if (tested_ & testedWaterArea) return waterArea_;
    tested_ |= testedWaterArea;
    waterArea_ = InNamedPart("Sea") || InNamedPart("River") || InNamedPart("Lake");
    return waterArea_;
}

// 4 and 15 are the table's River and Channel ids.
bool lPointOnSurface::IsRiver()
{
    const int type = GetType();
    if (type == 4 || type == 15) return true;
    if (tested_ & testedRiver) return river_;
    tested_ |= testedRiver;
    river_ = InNamedPart("River");
    return river_;
}

// Runs once per position. The last road found is tried first with stillOnRoad; only when the point
// has left it are all road networks searched, stopping at the first that holds the point.
bool lPointOnSurface::IsRoad()
{
    if (tested_ & testedRoad) return onRoad_;
    tested_ |= testedRoad;
    lRoadNetworkServices* roads = getRoadNetworkServices();
    if (onRoad_ && road_.road && roads && roads->stillOnRoad(road_, position_)) return true;
    onRoad_ = false;
    lTerraDispatch* d = getTerraDispatch();
    if (!d || !roads) return false;
    for (const RoadNetImageHeader* image : d->getRoadNetworks())
        if (image && roads->roadAt(*image, position_, road_))
        {
            onRoad_ = true;
            break;
        }
    return onRoad_;
}

// Moves this object to from's x and z, then walks the segment starting from the square under from;
// squares beyond every key are the file's default ground.
bool lPointOnSurface::Intersect(const Vector3& from, const Vector3& to, Vector3* hit)
{
    SetXZ(from.x, from.z);
    const lSquaresFile* file = squaresFile();
    if (!file) return false;
    const auto squareAt = [file](const SquareTrack& t) {
        return t.keyed() ? file->findSquare(t.key(), 0) : file->defaultSquare(0);
    };
    SquareTrack track(from, to);
    return walkToGround(track, squareAt(track), squareAt, hit);
}

namespace
{
// Centre of cell (i, j) of a raster of n by m cells over the box.
Vector3 cellCentre(const Box3& box, int32_t n, int32_t m, int32_t i, int32_t j)
{
    // For a box from 0 to 100 split into 4 cells, cell 1 is centred at 0 + 25 + 12.5 = 37.5.
    const float sx = (box.max.x - box.min.x) / static_cast<float>(n);
    const float sz = (box.max.z - box.min.z) / static_cast<float>(m);
    return Vector3(box.min.x + static_cast<float>(i) * sx + sx / 2.0f, 0.0f, box.min.z + static_cast<float>(j) * sz + sz / 2.0f);
}

void paint(uint8_t* cell, uint32_t colour)
{
    cell[0] = static_cast<uint8_t>(colour);
    cell[1] = static_cast<uint8_t>(colour >> 8);
    cell[2] = static_cast<uint8_t>(colour >> 16);
}
} // namespace

// Later tests paint over earlier ones, so a road crossing water shows as road; a type with no
// table row leaves the cell's bytes as they were.
void drawSurfaceTypeMap(const Box3& box, matrixMN<3>& grid)
{
    const int32_t n = grid.getN(), m = grid.getM();
    lPointOnSurface p;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < m; ++j)
        {
            const Vector3 c = cellCentre(box, n, m, i, j);
            p.SetXZ(c.x, c.z);
            uint8_t* cell = grid.row(i).at(j);
            if (const SurfaceTypeInfo* row = findSurfaceTypeById(p.GetType())) paint(cell, row->colour);
            if (p.IsRunway()) paint(cell, 0xFFFFFF);
            if (p.IsWaterArea()) paint(cell, 0x0000FF);
            if (p.IsRoad()) paint(cell, 0xFF0000);
        }
}

// One byte per cell: 1 for a water area, 2 for a road, 4 for type 5 (the table's Town) and 8 for a
// runway, so a road over a river gives 3. A dot is printed after each row.
void drawSurfaceFlagMap(const Box3& box, matrixMN<1>& grid)
{
    const int32_t n = grid.getN(), m = grid.getM();
    lPointOnSurface p;
    for (int32_t i = 0; i < n; ++i)
    {
        for (int32_t j = 0; j < m; ++j)
        {
            const Vector3 c = cellCentre(box, n, m, i, j);
            p.SetXZ(c.x, c.z);
            uint8_t* cell = grid.row(i).at(j);
            *cell = static_cast<uint8_t>((p.IsWaterArea() ? 1 : 0) + (p.IsRoad() ? 2 : 0) + (p.GetType() == 5 ? 4 : 0) +
                                         (p.IsRunway() ? 8 : 0));
        }
        dprintf(".");
    }
}
