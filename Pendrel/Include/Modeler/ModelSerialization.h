// Stored forms of the math types the model library keeps: floats in their order.
#pragma once

#include "common/include/Serializer/Serializer.h"
#include "math/Matrix.h"

namespace Graphics
{
inline void serializeVector3(Brastel::Common::Serializer& s, Vector3& v)
{
    s << v.x << v.y << v.z;
}

// The first three floats of each of the four rows; the fourth column is not stored.
inline void serializeMatrix4(Brastel::Common::Serializer& s, Matrix4& m)
{
    for (int r = 0; r < 4; ++r) serializeVector3(s, m[r]);
}
} // namespace Graphics
