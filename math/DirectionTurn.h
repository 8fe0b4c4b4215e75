// The turn that carries one direction onto another, shared by the quaternion and matrix forms.
#pragma once

#include "math/Vector3.h"

struct DirectionTurn
{
    // Unit and perpendicular to both directions; any unit vector when the angle is 0.
    double axis[3];
    // Between the directions, in [0, pi].
    double angle;
    // The directions are opposite up to the rounding of float vectors: the turn is an exact half
    // turn (angle pi) about the axis.
    bool halfTurn;
};

// Computed in double, where the products of float components are exact: the cross product of
// nearly opposite directions then gives their true perpendicular, not rounding noise, and the
// angle comes from atan2 of its length and the dot product, so it holds for any lengths. A zero
// direction gives angle 0.
DirectionTurn turnBetween(const Vector3& a, const Vector3& b);
