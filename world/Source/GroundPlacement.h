// Seating a placement on the terrain by the positioning mode of its shape.
#pragma once

#include "math/Box3.h"
#include "math/Position.h"
#include "math/Vector3.h"

// Positioning modes of the shape tables.
enum PositioningMode : int
{
    positioningByNormal = 1,   // "BYNORMAL"
    positioningOnlyHeight = 2, // "ONLYHEIGTH"
    positioningByXZ = 3,       // "BY_XZ"
    positioningNo = 4,         // "NO"
    positioningAddHeight = 5,  // "ADD_HEIGTH"
};

// Levels the placement to its heading and seats it by the mode; any other mode (and "NO") leaves
// it unchanged. The box is handed on to tiltToNormal, which does not read it.
void applyPositioning(int mode, Position& position, const Vector3& normal, float height, const Box3& box);
// Origin y = height; the axes turned so that (0, 1, 0) goes onto the normal (a nearly vertical
// normal leaves them).
void tiltToNormal(Position& position, const Vector3& normal, float height, const Box3& box);
// Origin y = height; X and Z projected straight down onto the plane of the normal, Y unchanged.
void fitByXZ(Position& position, const Vector3& normal, float height);
// The point of the line v + k * dir on the plane normal . p = 0; zero when v is 0 or parallel to
// dir, or dir parallel to the plane.
Vector3 projectAlong(const Vector3& v, const Vector3& normal, const Vector3& dir);
// Origin y = height; the placement turned about its horizontal axis across the box's longer
// extent so that Y follows the normal.
void fitToSlope(Position& position, const Vector3& normal, float height, const Box3& box);
// v turned about the axis by the angle (radians, right-hand rule); the axis is not checked.
Vector3 rotateAboutAxis(const Vector3& v, const Vector3& axis, float angle);
