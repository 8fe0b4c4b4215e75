// Comparisons shared by the math tests.
#pragma once

#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/Vector3.h"

#include <gtest/gtest.h>

#include <cmath>

inline Quaternion quat(float w, float x, float y, float z)
{
    Quaternion q;
    q.set(w, x, y, z);
    return q;
}

inline void expectNear(const Vector3& v, double x, double y, double z, double tol = 1e-5)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

inline void expectNear(const Vector3& a, const Vector3& b, double tol = 1e-5)
{
    expectNear(a, b.x, b.y, b.z, tol);
}

inline void expectNear(const Quaternion& q, const double e[4], double tol = 1e-5)
{
    EXPECT_NEAR(q.w, e[0], tol);
    EXPECT_NEAR(q.v.x, e[1], tol);
    EXPECT_NEAR(q.v.y, e[2], tol);
    EXPECT_NEAR(q.v.z, e[3], tol);
}

inline void expectRows(const Matrix3x4& m, const double rows[3][3], double tol = 1e-5)
{
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        expectNear(m[i], rows[i][0], rows[i][1], rows[i][2], tol);
    }
}

inline bool isFinite(const Vector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Rows unit, pairwise perpendicular and right-handed (row 0 x row 1 = row 2).
inline void expectRightHandedFrame(const Matrix3x4& m, double tol = 1e-5)
{
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i].length(), 1.0, tol) << "row " << i;
    EXPECT_NEAR(m[0].dot(m[1]), 0.0, tol);
    EXPECT_NEAR(m[1].dot(m[2]), 0.0, tol);
    EXPECT_NEAR(m[2].dot(m[0]), 0.0, tol);
    expectNear(m[0].cross(m[1]), m[2], tol);
}
