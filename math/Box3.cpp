// Box3 tests and constructions.
#include "math/Box3.h"

#include "math/MathConstants.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace
{
bool isFinite(const Vector3& v)
{
    // Each component must be neither infinite nor NaN; radius uses this to tell a far finite box
    // from one that already holds infinity or NaN.
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The float square of a length past about 1.8e19 overflows: measured in double instead.
double wideLength(const Vector3& v)
{
    // Squares taken in double cannot overflow for any float: a component of 3e38 squares to 9e76,
    // well inside the double range.
    return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

// The halving after the sum, as the sum of the halves where the sum overflows.
float middle(float a, float b)
{
    const float m = (a + b) * 0.5f;
    // For a = b = 3e38 the float sum overflows to infinity, so the halves 1.5e38 + 1.5e38 give
    // 3e38 instead; an infinite or NaN input keeps the plain result.
    return std::isfinite(m) || !std::isfinite(a) || !std::isfinite(b) ? m : a * 0.5f + b * 0.5f;
}
} // namespace

Vector3 Box3::center() const
{
    return Vector3(middle(min.x, max.x), middle(min.y, max.y), middle(min.z, max.z));
}

float Box3::radius() const
{
    const float a = min.length(), b = max.length();
    const float r = b > a ? b : a;
    // A float length can overflow even for a finite box, e.g. max = (3e38, 3e38, 0); only in that
    // case is the length measured again in double.
    if (std::isfinite(r) || !isFinite(min) || !isFinite(max)) return r;
    // A finite box far out: its radius, held within the float range.
    const double wide = std::max(wideLength(min), wideLength(max));
    const float most = std::numeric_limits<float>::max();
    // That example measures about 4.24e38 in double, which is past the float range, so the largest
    // float is returned.
    return wide < most ? static_cast<float>(wide) : most;
}

Box3& Box3::fromCenter(const Vector3& centre, float size)
{
    // fabs makes a negative size give the same cube: size -4 gives h = 2.
    const float h = mathf::fabs(size / 2.0f);
    min = centre - Vector3(h, h, h);
    max = centre + Vector3(h, h, h);
    return *this;
}

Box3& Box3::extend(const Vector3& p, bool reset)
{
    if (reset)
    {
        min = max = p;
        return *this;
    }
    // Starting from the default empty box, a first point below 1e20 in magnitude sets both min and
    // max on each axis; a NaN component fails every comparison and leaves its axis unchanged.
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.z < min.z) min.z = p.z;
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
    if (p.z > max.z) max.z = p.z;
    return *this;
}

Box3& Box3::merge(const Box3& b)
{
    // Merging the default empty box leaves a box with components within ±1e20 unchanged, since its
    // min and max fail every comparison.
    if (b.min.x < min.x) min.x = b.min.x;
    if (b.min.y < min.y) min.y = b.min.y;
    if (b.min.z < min.z) min.z = b.min.z;
    if (b.max.x > max.x) max.x = b.max.x;
    if (b.max.y > max.y) max.y = b.max.y;
    if (b.max.z > max.z) max.z = b.max.z;
    return *this;
}

bool Box3::contains(const Vector3& p) const
{
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
}

bool Box3::containsXZ(const Vector3& p) const
{
    return p.x >= min.x && p.x <= max.x && p.z >= min.z && p.z <= max.z;
}

bool Box3::intersection(const Box3& other, Box3& out) const
{
    if (max.x <= other.min.x || min.x >= other.max.x) return false;
    out.min.x = min.x > other.min.x ? min.x : other.min.x;
    out.max.x = max.x < other.max.x ? max.x : other.max.x;
    // Equal bounds here come from a box of zero width lying inside the other; on this or a later
    // false return, out may already hold the x overlap.
    if (out.min.x == out.max.x) return false;
    if (max.z <= other.min.z || min.z >= other.max.z) return false;
    out.min.z = min.z > other.min.z ? min.z : other.min.z;
    out.max.z = max.z < other.max.z ? max.z : other.max.z;
    if (out.min.z == out.max.z) return false;
    return true;
}

namespace
{
float axis(const Vector3& v, int i)
{
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}
} // namespace

bool Box3::intersectsSegment(const Vector3& p0, const Vector3& p1, float* t) const
{
    for (int i = 0; i < 3; ++i)
    {
        const float a = axis(p0, i), b = axis(p1, i);
        // When both ends lie beyond the same face on any axis, the segment misses the box.
        if ((a < axis(min, i) && b < axis(min, i)) || (a > axis(max, i) && b > axis(max, i))) return false;
    }
    if (contains(p0) || contains(p1)) return true;
    const Vector3 d = p1 - p0;
    // The two other axes of each face axis, in the order they are compared.
    static const int others[3][2] = {{2, 1}, {2, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i)
    {
        const float di = axis(d, i);
        // An axis with almost no motion, or a NaN one, has no face crossing to find.
        if (!(std::fabs(static_cast<double>(di)) > 1e-6)) continue;
        for (const Vector3* face : {&min, &max})
        {
            // E.g. p0.x = -1, p1.x = 3, min.x = 0 gives s = 1 / 4 = 0.25; the other two
            // coordinates at s must then lie within the box.
            const float s = (axis(*face, i) - axis(p0, i)) / di;
            // t receives each parameter as it is computed, so it holds the last face tried.
            if (t) *t = s;
            if (s < 0.0f || s > 1.0f) continue;
            bool inside = true;
            for (int o : others[i])
            {
                const float c = axis(p0, o) + axis(d, o) * s;
                if (c < axis(min, o) || c > axis(max, o))
                {
                    inside = false;
                    break;
                }
            }
            if (inside) return true;
        }
    }
    return false;
}

float Box3::distance(const Vector3& p) const
{
    Vector3 o;
    o.x = p.x > max.x ? p.x - max.x : p.x < min.x ? p.x - min.x : 0.0f;
    o.y = p.y > max.y ? p.y - max.y : p.y < min.y ? p.y - min.y : 0.0f;
    o.z = p.z > max.z ? p.z - max.z : p.z < min.z ? p.z - min.z : 0.0f;
    // E.g. a box spanning [0, 1] on each axis and p = (3, 0.5, -4) give o = (2, 0, -4), so the
    // distance is sqrt(20) ≈ 4.47.
    return o.length();
}
