// A ground position that finds, lazily and with caching, the terrain square, face, height, normal
// and surface type under it, and whether it lies on a runway, in water or on a road.
#pragma once

#include "landscape/include/lRoadLink.h"
#include "landscape/include/lSquare.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class lPointOnSurface
{
public:
    lPointOnSurface();

    // Moves the point; unchanged x and z keep every cached answer.
    void SetXZ(float x, float z);
    void SetPosition(const Vector3& p) { SetXZ(p.x, p.z); }
    void MoveBy(const Vector3& d) { SetXZ(position_.x + d.x, position_.z + d.z); }
    void MoveBack(const Vector3& d) { SetXZ(position_.x - d.x, position_.z - d.z); }

    // Finds the current square through the dispatcher's squares file.
    void Locate();
    // Computes height and normal.
    void Update();

    // The position with its terrain height.
    Vector3 GetPosition();
    Vector3 operator+(const Vector3& v);
    Vector3 operator-(const Vector3& v);
    float GetHeight();
    Vector3 GetNormal();
    void GetNormal(Vector3& normal) { normal = GetNormal(); }
    int GetType();
    int GetFace();
    SquareKey GetKey() const { return key_; }

    bool IsWater();
    bool IsSea();
    bool IsRunway();
    bool IsWaterArea();
    bool IsRiver();
    bool IsRoad();

    // Segment query starting at this point; true with the first contact.
    bool Intersect(const Vector3& from, const Vector3& to, Vector3* hit);

private:
    enum : int32_t
    {
        testedRunway = 1,
        testedWaterArea = 2,
        testedRoad = 4,
        testedRiver = 8,
    };

    void FindFace();
    bool InNamedPart(const char* name);

    Vector3 position_;
    Vector3 local_;
    SquareKey key_;
    const Square* square_ = nullptr;
    lRoadPosition road_;
    int32_t face_ = -1;
    Vector3 normal_{0.0f, 1.0f, 0.0f};
    int32_t type_ = 0;
    bool runway_ = false;
    bool waterArea_ = false;
    bool river_ = false;
    bool onRoad_ = false;
    bool faceFound_ = false;
    bool heightDone_ = false;
    int32_t tested_ = 0;
    // The point lies off the square grid, where no key names its square.
    bool offGrid_ = false;
};

// A grid of cells in a memory image: m rows, each an 8-byte header (its second int32 is the row's
// cell count) followed by the row's cells of CellBytes bytes (1: flags, 3: red, green, blue).
template <int CellBytes> struct matrixMN
{
    // Bitmap images have alignment 1: the counts are read through copies.
    misc::Packed<int32_t> m = 0;
    misc::Packed<int32_t> n = 0;
    misc::RelPointer<uint8_t> rows;

    class Row
    {
    public:
        explicit Row(uint8_t* header) : header_(header) {}
        int32_t size() const
        {
            int32_t count;
            std::memcpy(&count, header_ + 4, sizeof count);
            return count;
        }
        // The cell's bytes; raises misc::error for i outside the row.
        uint8_t* at(int32_t i) const
        {
            if (i < 0 || i >= size()) throw misc::error("matrixMN: i=%d, index<0 or index>=%d", i, size());
            return header_ + 8 + static_cast<ptrdiff_t>(i) * CellBytes;
        }

    private:
        uint8_t* header_;
    };

    // Raises misc::error for j outside the rows.
    Row row(int32_t j) const
    {
        const int32_t rowCount = m;
        if (j < 0 || j >= rowCount) throw misc::error("matrixMN: j=%d, index<0 or index>=%d", j, rowCount);
        return Row(rows.get() + static_cast<ptrdiff_t>(j) * (static_cast<ptrdiff_t>(getN()) * CellBytes + 8));
    }
    int32_t getN() const { return n.get(); }
    int32_t getM() const { return m.get(); }
};
static_assert(sizeof(matrixMN<1>) == 12);

// Paints each cell with the surface-type colour at its centre, then runway white, water area red
// (0x0000FF) and road blue (0xFF0000); the last paint wins. Rows are walked 0 to n - 1.
void drawSurfaceTypeMap(const Box3& box, matrixMN<3>& grid);
// Each cell gets 1 (water area) + 2 (road) + 4 ("Town") + 8 (runway); prints "." after each row.
void drawSurfaceFlagMap(const Box3& box, matrixMN<1>& grid);
