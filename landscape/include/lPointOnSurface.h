// A ground position that finds, lazily and with caching, the terrain square, face, height, normal
// and surface type under it, and whether it lies on a runway, in water or on a road.
#pragma once

#include "landscape/include/lRoadLink.h"
#include "landscape/include/lSquare.h"

#include <cstdint>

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
};
