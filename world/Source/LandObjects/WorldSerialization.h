// Stored forms of the math types that world objects keep: floats in their order.
#pragma once

#include "common/include/Serializer/Serializer.h"
#include "math/Matrix.h"
#include "math/Position.h"

inline void serializeVector3(Brastel::Common::Serializer& s, Vector3& v)
{
    s << v.x << v.y << v.z;
}

// X axis, Y axis, Z axis, origin.
inline void serializePosition(Brastel::Common::Serializer& s, Position& p)
{
    serializeVector3(s, p.X);
    serializeVector3(s, p.Y);
    serializeVector3(s, p.Z);
    serializeVector3(s, p.origin);
}

// The first three floats of each of the four rows.
inline void serializeMatrixRows(Brastel::Common::Serializer& s, Matrix4& m)
{
    for (int r = 0; r < 4; ++r) serializeVector3(s, m[r]);
}
