// Comparisons shared by the math tests.
#pragma once

#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/Vector3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// Direction pairs that fall short of opposite by delta, from 1e-8 to 1e-2 rad in ten steps a
// decade, about several directions and towards two sides. Both are rounded to float as a
// caller's vectors are, so at the small end they are opposite only up to that rounding; `to` is
// the exact unit direction of the rounded b.
struct NearOppositePair
{
    Vector3 a, b;
    double delta;
    double to[3];
};

inline std::vector<NearOppositePair> nearOppositePairs()
{
    const double directions[][3] = {{1, 0, 0}, {0, 0, 1}, {0.6, 0, 0.8}, {1, 2, 3}, {-0.3, 0.9, 0.1}, {1, 1, -1}};
    std::vector<NearOppositePair> pairs;
    for (const auto& d : directions)
    {
        const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double a[3] = {d[0] / l, d[1] / l, d[2] / l};
        // Two unit vectors perpendicular to a: u = a x e for the world axis e least along a, w = a x u.
        const int least = std::fabs(a[0]) <= std::fabs(a[1]) && std::fabs(a[0]) <= std::fabs(a[2]) ? 0
                          : std::fabs(a[1]) <= std::fabs(a[2])                                        ? 1
                                                                                                      : 2;
        double e[3] = {0, 0, 0};
        e[least] = 1;
        double u[3] = {a[1] * e[2] - a[2] * e[1], a[2] * e[0] - a[0] * e[2], a[0] * e[1] - a[1] * e[0]};
        const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double& c : u) c /= ul;
        const double w[3] = {a[1] * u[2] - a[2] * u[1], a[2] * u[0] - a[0] * u[2], a[0] * u[1] - a[1] * u[0]};
        for (double side : {0.0, 2.0})
        {
            double p[3];
            for (int i = 0; i < 3; ++i) p[i] = std::cos(side) * u[i] + std::sin(side) * w[i];
            for (int k = 0; k <= 60; ++k)
            {
                const double delta = 1e-8 * std::pow(10.0, k / 10.0);
                NearOppositePair pair;
                pair.delta = delta;
                pair.a = Vector3(static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]));
                double b[3];
                for (int i = 0; i < 3; ++i) b[i] = -a[i] * std::cos(delta) + p[i] * std::sin(delta);
                pair.b = Vector3(static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2]));
                const double bx = pair.b.x, by = pair.b.y, bz = pair.b.z;
                const double bl = std::sqrt(bx * bx + by * by + bz * bz);
                pair.to[0] = bx / bl;
                pair.to[1] = by / bl;
                pair.to[2] = bz / bl;
                pairs.push_back(pair);
            }
        }
    }
    return pairs;
}
