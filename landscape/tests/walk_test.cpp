// Terrain walks through square corners, along borders, grazing the ground and across the key
// limits, each against a plain reading of the squares' triangles.
#include "TerrainFixture.h"

#include "landscape/include/lPointOnSurface.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace terrain_test;
using landscape::lSurface;

constexpr double pi = 3.14159265358979323846;
constexpr double never = std::numeric_limits<double>::infinity();

// World coordinate of the low border of square index i along an axis.
double borderAt(int64_t i, float origin)
{
    return static_cast<double>(i) * 10000.0 + origin;
}

// The square index holding v along an axis: the one whose low border v is at or past.
int64_t indexAt(double v, float origin)
{
    int64_t i = static_cast<int64_t>(std::floor((v - origin) / 10000.0));
    // The quotient is rounded (v a hair below a border may reach it): the border decides.
    if (v < borderAt(i, origin))
        --i;
    else if (v >= borderAt(i + 1, origin))
        ++i;
    return i;
}

// The terrain of the report: keyed squares of 3 by 3 quads rising to 130 in their middle, a
// default square of 4 by 4 quads waving between 10 and 90; both are 50 on every border.
float keyedHeight(float x, float z)
{
    return static_cast<float>(50.0 + 80.0 * std::sin(pi * (x + 5000.0) / 10000.0) * std::sin(pi * (z + 5000.0) / 10000.0));
}
float defaultHeight(float x, float z)
{
    return static_cast<float>(50.0 -
                              40.0 * std::sin(pi * (x + 5000.0) / 10000.0) * std::sin(2.0 * pi * (z + 5000.0) / 10000.0));
}

// One stretch of a segment's ground track inside one triangle: the segment's parameters where it
// enters and leaves, and its height above the triangle's plane at both.
struct Piece
{
    double t0, t1, c0, c1;
    double at(double t) const { return t1 > t0 ? c0 + (c1 - c0) * (std::clamp(t, t0, t1) - t0) / (t1 - t0) : c0; }
};

// The ground read plainly: every triangle of every square near the track, clipped in double
// precision to the stretch of the track that square holds (a point on a border belongs to the
// square the border begins), with no walk. The reading ends where the track runs into a key the
// file lacks, and finds nothing from a start over one.
class PlainGround
{
public:
    explicit PlainGround(const lSquaresFile* file) : file_(file) {}

    // The parameters [lo, hi] of the points of the segment from (fx, fz) by (dx, dz) that square
    // (ix, iz) holds; false when it holds none. `lo` and `hi` are left open where that point is
    // another square's, a single point only where it is this one's.
    static bool held(int64_t ix, int64_t iz, double fx, double fz, double dx, double dz, double& lo, double& hi)
    {
        lo = 0.0, hi = 1.0;
        bool loOpen = false, hiOpen = false, none = false;
        auto axis = [&](double f, double d, int64_t i, float origin) {
            const double low = borderAt(i, origin), high = borderAt(i + 1, origin);
            if (d == 0.0)
            {
                none = none || !(low <= f && f < high);
                return;
            }
            // low <= f + d t < high
            double a = (low - f) / d, b = (high - f) / d;
            bool aOpen = false, bOpen = true;
            if (d < 0.0) std::swap(a, b), aOpen = true, bOpen = false;
            if (a > lo || (a == lo && aOpen)) lo = a, loOpen = aOpen;
            if (b < hi || (b == hi && bOpen)) hi = b, hiOpen = bOpen;
        };
        axis(fx, dx, ix, gridOriginX);
        axis(fz, dz, iz, gridOriginZ);
        return !none && (lo < hi || (lo == hi && !loOpen && !hiOpen));
    }

    // The square holding a world point, by index.
    const Square* holding(double x, double z) const { return squareAt(indexAt(x, gridOriginX), indexAt(z, gridOriginZ)); }

    const Square* squareAt(int64_t ix, int64_t iz) const
    {
        if (ix >= INT16_MIN && ix <= INT16_MAX && iz >= INT16_MIN && iz <= INT16_MAX)
            return file_->findSquare(SquareKey(static_cast<int16_t>(ix), static_cast<int16_t>(iz)), 0);
        return file_->defaultSquare(0);
    }

    std::vector<Piece> pieces(const Vector3& from, const Vector3& to) const
    {
        const double fx = from.x, fy = from.y, fz = from.z;
        const double dx = double(to.x) - fx, dy = double(to.y) - fy, dz = double(to.z) - fz;
        std::set<std::pair<int64_t, int64_t>> squares;
        const int samples = static_cast<int>(std::hypot(dx, dz) / 1000.0) + 2;
        for (int k = 0; k <= samples; ++k)
        {
            const double t = static_cast<double>(k) / samples;
            const int64_t ix = indexAt(fx + dx * t, gridOriginX), iz = indexAt(fz + dz * t, gridOriginZ);
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j) squares.emplace(ix + i, iz + j);
        }
        // Where the track first runs into a key the file lacks; from one, nowhere.
        if (!holding(fx, fz)) return {};
        double end = 1.0;
        for (const auto& [ix, iz] : squares)
        {
            double lo, hi;
            if (!squareAt(ix, iz) && held(ix, iz, fx, fz, dx, dz, lo, hi) && lo < hi) end = std::min(end, lo);
        }
        std::vector<Piece> out;
        for (const auto& [ix, iz] : squares)
        {
            const Square* s = squareAt(ix, iz);
            double heldLo, heldHi;
            if (!s || !held(ix, iz, fx, fz, dx, dz, heldLo, heldHi) || heldLo > end) continue;
            const double cx = borderAt(ix, gridOriginX) + 5000.0, cz = borderAt(iz, gridOriginZ) + 5000.0;
            for (int i = 0; i < s->triangleCount(); ++i)
            {
                Vector3 a, b, c, n;
                s->getTriangle(i, a, b, c, n);
                const double p[3][3] = {{cx + a.x, a.y, cz + a.z}, {cx + b.x, b.y, cz + b.z}, {cx + c.x, c.y, cz + c.z}};
                // The part of the track inside every edge, border included, for the terrain's winding.
                double lo = heldLo, hi = std::min(heldHi, end);
                bool empty = false;
                for (int e = 0; e < 3 && !empty; ++e)
                {
                    const double* u = p[e];
                    const double* v = p[(e + 1) % 3];
                    const double f0 = (v[2] - u[2]) * (fx - u[0]) - (fz - u[2]) * (v[0] - u[0]);
                    const double fd = (v[2] - u[2]) * dx - dz * (v[0] - u[0]);
                    if (fd == 0.0)
                        empty = f0 < 0.0;
                    else if (fd > 0.0)
                        lo = std::max(lo, -f0 / fd);
                    else
                        hi = std::min(hi, -f0 / fd);
                    empty = empty || lo > hi;
                }
                if (empty) continue;
                const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
                const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
                const double nx = e1[1] * e2[2] - e1[2] * e2[1], ny = e1[2] * e2[0] - e1[0] * e2[2],
                             nz = e1[0] * e2[1] - e1[1] * e2[0];
                if (std::fabs(ny) < 1e-9) continue;
                auto clearance = [&](double t) {
                    const double x = fx + dx * t, z = fz + dz * t;
                    return fy + dy * t - (p[0][1] - (nx * (x - p[0][0]) + nz * (z - p[0][2])) / ny);
                };
                out.push_back({lo, hi, clearance(lo), clearance(hi)});
            }
        }
        return out;
    }

private:
    const lSquaresFile* file_;
};

// The first parameter where the segment is at most `level` above the ground.
double firstAtOrBelow(const std::vector<Piece>& pieces, double level)
{
    double first = never;
    for (const Piece& p : pieces)
    {
        if (p.c0 <= level)
            first = std::min(first, p.t0);
        else if (p.c1 <= level)
            first = std::min(first, p.t0 + (p.t1 - p.t0) * (p.c0 - level) / (p.c0 - p.c1));
    }
    return first;
}

double ulpOf(double v)
{
    const float f = static_cast<float>(std::fabs(v));
    return double(std::nextafter(f, INFINITY)) - f;
}

// How far a walk's answer may stray: heights are taken in single precision in the square's frame,
// and world coordinates are floats.
struct Slack
{
    double height = 0.05;
    double place = 0.0; // world units, from the floats' spacing around the segment
    double t = 0.0;     // along the segment
    double rate = 0.0;  // how fast the height above the ground changes along the segment, per unit t
};

Slack slackOf(const Vector3& from, const Vector3& to)
{
    Slack s;
    const double m = std::max({std::fabs(from.x), std::fabs(from.z), std::fabs(to.x), std::fabs(to.z)});
    s.place = 4.0 * ulpOf(m) + 1e-3;
    const double len = std::sqrt(std::pow(double(to.x) - from.x, 2) + std::pow(double(to.y) - from.y, 2) +
                                 std::pow(double(to.z) - from.z, 2));
    s.t = len > 0.0 ? s.place / len + 1e-9 : 1e-9;
    s.rate = std::fabs(double(to.y) - from.y) + 0.1 * std::hypot(double(to.x) - from.x, double(to.z) - from.z);
    return s;
}

std::string text(const Vector3& v)
{
    std::ostringstream s;
    s << std::setprecision(10) << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return s.str();
}

// Whether a walk met the ground where the plain reading says it first does: no earlier than the
// segment first comes within the slack of the ground, no later than it first dips the slack below
// it, and on the ground; a miss only where the segment never dips below.
std::string judgeHit(const std::vector<Piece>& pieces, const Vector3& from, const Vector3& to, bool met, const Vector3& hit)
{
    const Slack slack = slackOf(from, to);
    const double touch = firstAtOrBelow(pieces, slack.height), dip = firstAtOrBelow(pieces, -slack.height);
    auto where = [&](double t) {
        return text(Vector3(static_cast<float>(from.x + (double(to.x) - from.x) * t),
                            static_cast<float>(from.y + (double(to.y) - from.y) * t),
                            static_cast<float>(from.z + (double(to.z) - from.z) * t)));
    };
    std::ostringstream out;
    if (!met)
    {
        if (dip < never) out << "no hit, where the ground is met at " << where(dip);
        return out.str();
    }
    const double d[3] = {double(to.x) - from.x, double(to.y) - from.y, double(to.z) - from.z};
    const double h[3] = {double(hit.x) - from.x, double(hit.y) - from.y, double(hit.z) - from.z};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t = dd > 0.0 ? (h[0] * d[0] + h[1] * d[1] + h[2] * d[2]) / dd : 0.0;
    const double off = std::sqrt(std::pow(h[0] - d[0] * t, 2) + std::pow(h[1] - d[1] * t, 2) + std::pow(h[2] - d[2] * t, 2));
    double above = never;
    for (const Piece& p : pieces)
        if (t >= p.t0 - slack.t && t <= p.t1 + slack.t) above = std::min(above, p.at(t));
    if (off > slack.place * 2.0 || t < -slack.t || t > 1.0 + slack.t)
        out << "hit " << text(hit) << " off the segment";
    else if (t < touch - slack.t)
        out << "hit " << text(hit) << " before the ground, first met at " << (touch < never ? where(touch) : "none");
    else if (t > dip + slack.t)
        out << "hit " << text(hit) << " past the first contact at " << where(dip);
    else if (!(above <= slack.height + slack.rate * slack.t))
        out << "hit " << text(hit) << " " << above << " above the ground";
    return out.str();
}

// Whether the edge crossings of a segment's ground track are the plain reading's: each on the track
// and on the ground, in order, and none left out.
std::string judgeCrossings(const std::vector<Piece>& pieces, const Vector3& from, const Vector3& to,
                           const std::vector<Vector3>& points)
{
    const Slack slack = slackOf(from, to);
    const double fx = from.x, fz = from.z, dx = double(to.x) - fx, dz = double(to.z) - fz;
    const double dd = dx * dx + dz * dz;
    std::ostringstream out;
    if (dd == 0.0)
    {
        if (!points.empty()) out << points.size() << " crossings of a vertical segment";
        return out.str();
    }
    const double len = std::sqrt(dd);
    const double tSlack = slack.place / len + 1e-9;
    std::vector<double> ts;
    for (const Vector3& p : points)
    {
        const double t = ((p.x - fx) * dx + (p.z - fz) * dz) / dd;
        const double off = std::fabs((p.x - fx) * dz - (p.z - fz) * dx) / len;
        double ground = never;
        for (const Piece& q : pieces)
            if (t >= q.t0 - tSlack && t <= q.t1 + tSlack)
            {
                const double y = from.y + (double(to.y) - from.y) * std::clamp(t, q.t0, q.t1) - q.at(t);
                ground = std::min(ground, std::fabs(p.y - y));
            }
        if (off > slack.place * 2.0 || t < -tSlack || t > 1.0 + tSlack || !(ground <= slack.height))
        {
            out << "crossing " << text(p) << " off the track or the ground";
            return out.str();
        }
        if (!ts.empty() && t < ts.back() - tSlack)
        {
            out << "crossing " << text(p) << " out of order";
            return out.str();
        }
        ts.push_back(t);
    }
    for (const Piece& q : pieces)
        for (double t : {q.t0, q.t1})
        {
            if (t < 2.0 * tSlack || t > 1.0 - 2.0 * tSlack) continue;
            const auto it = std::lower_bound(ts.begin(), ts.end(), t - 2.0 * tSlack);
            if (it == ts.end() || *it > t + 2.0 * tSlack)
            {
                out << "no crossing at " << text(Vector3(static_cast<float>(fx + dx * t), 0.0f, static_cast<float>(fz + dz * t)))
                    << " of " << points.size();
                return out.str();
            }
        }
    return out.str();
}

// Random numbers from a fixed seed, the same on every machine.
class Numbers
{
public:
    explicit Numbers(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double unit()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int below(int n) { return std::min(n - 1, static_cast<int>(unit() * n)); }

private:
    uint64_t state_;
};

// A terrain of keyed squares around which the default square lies, published through a dispatcher
// so that the point on surface walks it too.
class WalkTest : public testing::Test
{
protected:
    struct Keys
    {
        int x0, x1, z0, z1; // inclusive
    };

    // `quads` gives each key's mesh (n by n quads), 0 for none (a key the file lacks); `level`, when
    // given, a flat height per key in place of keyedHeight; `ground` the default square's heights.
    void open(const Keys& keys, const std::function<int(int, int)>& quads = [](int, int) { return 3; },
              const std::function<float(int, int)>& level = nullptr, const HeightFn& ground = defaultHeight)
    {
        keys_ = keys;
        SquareMaker maker;
        std::map<lSquareInputKey, const Square*> input;
        std::map<std::pair<int, float>, const Square*> meshes;
        for (int x = keys.x0; x <= keys.x1; ++x)
            for (int z = keys.z0; z <= keys.z1; ++z)
            {
                const int n = quads(x, z);
                if (n <= 0) continue;
                const float h = level ? level(x, z) : 0.0f;
                const Square*& mesh = meshes[{n, h}];
                if (!mesh) mesh = level ? maker.gridLocal(n, [h](float, float) { return h; }) : maker.gridLocal(n, keyedHeight);
                input[lSquareInputKey{SquareKey(static_cast<int16_t>(x), static_cast<int16_t>(z)), 0, 0}] = mesh;
            }
        const Square* defaultSquare = maker.gridLocal(4, ground, "Sea");
        const std::string path = dir_ / "terrain.bin";
        std::string errors;
        std::set<SquareKey> failed;
        buildSquaresFile(path.c_str(), nullptr, input, defaultSquare, nullptr, errors, failed);
        ASSERT_EQ(errors, "");
        ASSERT_TRUE(failed.empty());
        dispatch_.reset(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
        setTerraDispatch(dispatch_.get());
        surface_ = dispatch_->createSurface();
        surface_->open(nullptr, path.c_str());
        plain_ = std::make_unique<PlainGround>(surface_->getSquaresFile());
    }
    void TearDown() override { setTerraDispatch(nullptr); }

    // Every fault of the three walks of one segment; empty when they agree with the plain reading.
    std::string check(const Vector3& from, const Vector3& to, Vector3* found = nullptr)
    {
        Vector3 clamped = to;
        clampWalkSegment(from, clamped);
        const std::vector<Piece> pieces = plain_->pieces(from, clamped);
        std::string faults;
        Vector3 hit;
        const bool met = surface_->intersect(from, to, &hit);
        if (found) *found = met ? hit : Vector3(NAN, NAN, NAN);
        if (std::string f = judgeHit(pieces, from, clamped, met, hit); !f.empty()) faults += "intersect: " + f + "; ";
        lPointOnSurface point;
        Vector3 walked;
        const bool metWalking = point.Intersect(from, to, &walked);
        if (std::string f = judgeHit(pieces, from, clamped, metWalking, walked); !f.empty())
            faults += "point's intersect: " + f + "; ";
        if (metWalking != met || (met && std::memcmp(&hit, &walked, sizeof hit) != 0))
            faults += "the point's intersect " + (metWalking ? text(walked) : std::string("misses")) + "; ";
        std::vector<Vector3> points(4096);
        const int n = surface_->intersectAll(from, to, points.data(), static_cast<int>(points.size()));
        points.resize(static_cast<size_t>(std::clamp(n, 0, 4096)));
        if (n >= 4096)
            faults += "intersectAll: no room; ";
        else if (std::string f = judgeCrossings(pieces, from, clamped, points); !f.empty())
            faults += "intersectAll: " + f + "; ";
        // Less room gives the first points of the same answer.
        for (int room = 1; room < static_cast<int>(points.size()) && room <= 16; ++room)
        {
            std::vector<Vector3> first(static_cast<size_t>(room));
            if (surface_->intersectAll(from, to, first.data(), room) != room ||
                std::memcmp(first.data(), points.data(), sizeof(Vector3) * static_cast<size_t>(room)) != 0)
            {
                faults += "intersectAll with room for " + std::to_string(room) + " is not the first of the whole; ";
                break;
            }
        }
        return faults;
    }

    // Runs `count` segments made by `make` from seeds 1..count; reports the first faults with their seeds.
    void sweep(const char* family, int count, const std::function<void(Numbers&, Vector3&, Vector3&)>& make)
    {
        int faults = 0;
        for (int seed = 1; seed <= count; ++seed)
        {
            Numbers numbers(static_cast<uint64_t>(seed));
            Vector3 from, to;
            make(numbers, from, to);
            const std::string f = check(from, to);
            if (!f.empty() && faults++ < 4)
                ADD_FAILURE() << family << " seed " << seed << ": " << text(from) << " -> " << text(to) << ": " << f;
        }
        EXPECT_EQ(faults, 0) << family << ", of " << count;
    }

    // A point of the world inside the keyed squares or up to two squares around them.
    float aroundX(Numbers& n) const
    {
        return static_cast<float>(n.between(borderAt(keys_.x0 - 2, gridOriginX), borderAt(keys_.x1 + 3, gridOriginX)));
    }
    float aroundZ(Numbers& n) const
    {
        return static_cast<float>(n.between(borderAt(keys_.z0 - 2, gridOriginZ), borderAt(keys_.z1 + 3, gridOriginZ)));
    }
    // A border index along x or z in that stretch.
    int64_t borderX(Numbers& n) const { return keys_.x0 - 2 + n.below(keys_.x1 - keys_.x0 + 6); }
    int64_t borderZ(Numbers& n) const { return keys_.z0 - 2 + n.below(keys_.z1 - keys_.z0 + 6); }

    // The families of random segments; `grain` is the spacing of the floats out there.
    void sweepAll(float grain)
    {
        // Across a border at a random place, descending onto the ground.
        sweep("borders", 150, [&](Numbers& n, Vector3& from, Vector3& to) {
            const bool alongX = n.unit() < 0.5;
            const double b = alongX ? borderAt(borderX(n), gridOriginX) : borderAt(borderZ(n), gridOriginZ);
            const double sign = n.unit() < 0.5 ? -1 : 1;
            const double a = sign * n.between(1, 4000), across = sign * n.between(1, 4000), c = n.between(-3000, 3000);
            const float other = alongX ? aroundZ(n) : aroundX(n);
            const float y1 = static_cast<float>(n.between(-20, 90));
            if (alongX)
                from = Vector3(static_cast<float>(b - a), 150, other), to = Vector3(static_cast<float>(b + across), y1, other + c);
            else
                from = Vector3(other, 150, static_cast<float>(b - a)), to = Vector3(other + c, y1, static_cast<float>(b + across));
        });
        // Straight through a corner, or a vertex of the default square's mesh, diagonally or at
        // another slope, in every direction; starting or ending there too.
        auto through = [&](double spacing) {
            return [&, spacing](Numbers& n, Vector3& from, Vector3& to) {
                const double cx = borderAt(borderX(n), gridOriginX) + spacing * n.below(static_cast<int>(10000 / spacing));
                const double cz = borderAt(borderZ(n), gridOriginZ) + spacing * n.below(static_cast<int>(10000 / spacing));
                const double sx = n.unit() < 0.5 ? -1 : 1, sz = n.unit() < 0.5 ? -1 : 1;
                const double slopes[] = {1.0, 1.0, 1.0 + 1e-3, 1.0 - 1e-3, 1.0 + 1e-6, 0.5, 2.0, n.between(0.1, 10)};
                const double slope = slopes[n.below(8)];
                const double p = std::ceil(n.between(200, 3000) / grain) * grain;
                const double q = slope == 1.0 ? p : std::round(p * slope / grain) * grain;
                const double back = n.below(4), on = n.below(5);
                const float y1 = static_cast<float>(n.between(-20, 90));
                from = Vector3(static_cast<float>(cx - sx * p * back), 150, static_cast<float>(cz - sz * q * back));
                to = Vector3(static_cast<float>(cx + sx * p * on), y1, static_cast<float>(cz + sz * q * on));
            };
        };
        sweep("corners", 200, through(10000.0));
        sweep("vertices", 100, through(2500.0));
        // Along a border line, on it or a float's step beside it.
        sweep("along borders", 120, [&](Numbers& n, Vector3& from, Vector3& to) {
            const bool alongX = n.unit() < 0.5;
            float b = static_cast<float>(alongX ? borderAt(borderZ(n), gridOriginZ) : borderAt(borderX(n), gridOriginX));
            const int step = n.below(3) - 1;
            if (step) b = std::nextafter(b, step * INFINITY);
            const double len = n.between(500, 30000) * (n.unit() < 0.5 ? -1 : 1);
            const float y1 = static_cast<float>(n.between(-20, 90));
            if (alongX)
            {
                const float x = aroundX(n);
                from = Vector3(x, 150, b), to = Vector3(static_cast<float>(x + len), y1, b);
            }
            else
            {
                const float z = aroundZ(n);
                from = Vector3(b, 150, z), to = Vector3(b, y1, static_cast<float>(z + len));
            }
        });
        // Just touching the ground, just above and just below, at a random slope.
        sweep("grazing", 150, [&](Numbers& n, Vector3& from, Vector3& to) {
            const float x = aroundX(n), z = aroundZ(n);
            const double angle = n.between(0, 2 * pi), len = n.between(300, 30000);
            from = Vector3(x, 0, z);
            to = Vector3(static_cast<float>(x + len * std::cos(angle)), 0, static_cast<float>(z + len * std::sin(angle)));
            const double rise = n.between(-60, 60);
            to.y = static_cast<float>(rise);
            // Raised so that the segment's lowest height above the ground is `gap`.
            double lowest = never;
            for (const Piece& p : plain_->pieces(from, to)) lowest = std::min({lowest, p.c0, p.c1});
            const double gaps[] = {0.0, 1e-3, -1e-3, 0.3, -0.3};
            const double lift = gaps[n.below(5)] - lowest;
            from.y = static_cast<float>(from.y + lift), to.y = static_cast<float>(to.y + lift);
        });
        // Standing still or straight down, on a corner, a border or a vertex of either mesh.
        sweep("vertical", 150, [&](Numbers& n, Vector3& from, Vector3& to) {
            const double spacing[] = {10000.0, 5000.0, 2500.0, 10000.0 / 3.0};
            const double sp = spacing[n.below(4)];
            const double x = borderAt(borderX(n), gridOriginX) + (n.unit() < 0.5 ? sp * n.below(static_cast<int>(10000 / sp)) : n.between(0, 10000));
            const double z = borderAt(borderZ(n), gridOriginZ) + sp * n.below(static_cast<int>(10000 / sp));
            const bool swap = n.unit() < 0.5;
            const float wx = static_cast<float>(swap ? z - gridOriginZ + gridOriginX : x), wz = static_cast<float>(swap ? x - gridOriginX + gridOriginZ : z);
            const float ys[] = {150.0f, 50.0f, 10.0f, -20.0f, static_cast<float>(n.between(-20, 150))};
            from = Vector3(wx, ys[n.below(5)], wz);
            to = Vector3(wx, n.unit() < 0.3 ? from.y : ys[n.below(5)], wz);
        });
        // Ends far out: the walk follows no more than a million of the segment.
        sweep("far ends", 40, [&](Numbers& n, Vector3& from, Vector3& to) {
            const float x = aroundX(n), z = aroundZ(n);
            const double angle = n.between(0, 2 * pi);
            const float far[] = {1e30f, 1e20f, 3.4e38f, 1e7f};
            const float r = far[n.below(4)];
            from = Vector3(x, 150, z);
            to = Vector3(static_cast<float>(r * std::cos(angle)), n.unit() < 0.5 ? -r : -1e-3f * r, static_cast<float>(r * std::sin(angle)));
            if (n.unit() < 0.3) to.x = from.x;
        });
        // Long and shallow, over many squares.
        sweep("long", 16, [&](Numbers& n, Vector3& from, Vector3& to) {
            const float x = aroundX(n), z = aroundZ(n);
            const double angle = n.between(0, 2 * pi), len = n.between(1e5, 3e6), reach = n.between(5e4, 1.2e6);
            from = Vector3(x, 200, z);
            to = Vector3(static_cast<float>(x + len * std::cos(angle)), static_cast<float>(200 - 150 * len / reach),
                         static_cast<float>(z + len * std::sin(angle)));
        });
    }

    testing_support::TempDir dir_;
    std::unique_ptr<lTerraDispatchImpl> dispatch_;
    lSurface* surface_ = nullptr;
    std::unique_ptr<PlainGround> plain_;
    Keys keys_{};
};

// Walks straight through the corners where default and keyed squares meet in every way, in each of
// the four diagonal directions and at slopes either side of 45 degrees, from above the ground onto
// it before, at and past the corner.
TEST_F(WalkTest, WalksThroughCornersMeetTheGround)
{
    open({10, 13, 16, 19}); // world x and z 0 to 40000
    // The report's two walks from the default square (9, 17) into the keyed (10, 16).
    struct Reported
    {
        Vector3 from, to, hit;
    };
    const Reported reported[] = {{{-1000, 120, 11000}, {3000, 20, 7000}, {1046.5f, 68.84f, 8953.5f}},
                                 {{-1000, 120, 11000}, {1000, 20, 9000}, {294.1f, 55.29f, 9705.9f}}};
    for (const Reported& r : reported)
    {
        SCOPED_TRACE(text(r.from) + " -> " + text(r.to));
        Vector3 hit;
        EXPECT_EQ(check(r.from, r.to, &hit), "");
        EXPECT_NEAR(hit.x, r.hit.x, 0.1f);
        EXPECT_NEAR(hit.y, r.hit.y, 0.01f);
        EXPECT_NEAR(hit.z, r.hit.z, 0.1f);
    }

    struct Corner
    {
        const char* name;
        float x, z;
    };
    const Corner corners[] = {
        {"two default, two keyed", 0, 10000},           // (9, 16), (9, 17) default; (10, 16), (10, 17) keyed
        {"one keyed, low corner", 0, 0},                // (10, 16) keyed
        {"one keyed, high corner", 40000, 40000},       // (13, 19) keyed
        {"four keyed", 10000, 10000},                   //
        {"four default", -10000, 10000},                //
    };
    // Track directions: dx, dz of one step; the walk starts a step before the corner.
    const float steps[][2] = {{1000, 1000}, {1000, 990}, {990, 1000}, {1000, 500}, {500, 1000}, {1000, 999.75f}};
    const float signs[][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (const Corner& c : corners)
        for (const auto& s : signs)
            for (const auto& step : steps)
                for (float on : {0.25f, 1.0f, 3.0f})
                {
                    const float dx = s[0] * step[0], dz = s[1] * step[1];
                    const Vector3 from(c.x - dx, 120, c.z - dz), to(c.x + on * dx, 20, c.z + on * dz);
                    SCOPED_TRACE(testing::Message() << c.name << ": " << text(from) << " -> " << text(to));
                    EXPECT_EQ(check(from, to), "");
                }
}

// Segments that the random walks below found the walk at fault on, over the terrain they ran on.
TEST_F(WalkTest, WalksRandomSeedsFoundAtFault)
{
    struct Row
    {
        const char* name;
        Keys keys;
        Vector3 from, to;
    };
    const Keys around{10, 13, 16, 19}, upper{32763, 32766, 15, 17}, lower{-32768, -32765, -2, 0};
    const Row rows[] = {
        {"past a corner into default ground", around, {-1971, 150, 11971}, {3942, -5.895162582f, 6058}},
        {"out of the keyed squares by a corner", around, {16628, 150, 43372}, {25058, 19.15798187f, 34942}},
        {"out by a corner at another slope", around, {27679, 150, 42321}, {36963, 69.548172f, 33037}},
        {"ending on a vertex", around, {38407, 150, 21592}, {37500, 28.33654976f, 22500}},
        {"along a border", around, {12522.76074f, 150, 10000}, {-5457.128418f, 23.26161385f, 10000}},
        {"grazing", around, {15630.66211f, 70.89325714f, -10261.5332f}, {-6171.057617f, 99.30963898f, 8377.494141f}},
        {"long", around, {15630.66211f, 200, -10261.5332f}, {-2166900.25f, -279.9986572f, 1855657.875f}},
        {"by a corner at key 32765", upper, {327557664, 150, 22336}, {327567008, 69.548172f, 12992}},
        {"by a corner at key 32764", upper, {327543264, 150, 6736}, {327536736, 42.95599365f, 13264}},
        {"by a corner at key -32767", lower, {-327757312, 150, -182688}, {-327765376, 86.99237823f, -174624}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        if (r.keys.x0 != keys_.x0 || !surface_) open(r.keys);
        EXPECT_EQ(check(r.from, r.to), "");
    }
}

TEST_F(WalkTest, RandomWalksMeetTheGround)
{
    open({10, 13, 16, 19});
    sweepAll(1.0f);
}

// Keyed squares of meshes cut otherwise side by side, their vertices meeting on no border.
TEST_F(WalkTest, RandomWalksAcrossMixedMeshes)
{
    open({10, 13, 16, 19}, [](int x, int z) {
        const int kinds[] = {3, 5, 1, 6, 2, 3, 4};
        return kinds[(x * 3 + z * 5) % 7];
    });
    sweepAll(1.0f);
}

// Keyed squares up to the last key a file holds, 32766, and from the first, -32768; past them the
// layer ends, and beyond 32767 and -32768 lie no keys. Borders of even keys are floats out there.
TEST_F(WalkTest, RandomWalksAcrossTheKeyLimits)
{
    for (const Keys& keys : {Keys{32763, 32766, 15, 17}, Keys{-32768, -32765, -2, 0}})
    {
        SCOPED_TRACE(keys.x0);
        open(keys);
        sweepAll(32.0f);
    }
}
} // namespace

namespace
{
// Starts with no ground under them (not finite, or over a key the file lacks, below the height a
// point off the ground reads): no walk meets the ground there. Other ends not finite give no point
// that is not.
TEST_F(WalkTest, StartsOffTheGroundMeetNothing)
{
    open({10, 13, 16, 19}, [](int x, int z) { return x == 11 && z == 17 ? 0 : 3; }); // (11, 17): world 10000..20000 by 10000..20000
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Vector3 inside(5000, 150, 25000), corner(0, 150, 10000), lacking(15000, -5, 15000);
    const Vector3 ends[] = {{nan, 0, 25000},   {5000, nan, 25000}, {5000, 0, nan},     {inf, 0, 25000},
                            {-inf, 0, inf},    {nan, nan, nan},    {inf, 0, inf},      {15000, -5, 15000},
                            {5000, -inf, 25000}, {5000, inf, 25000}};
    auto finite = [](const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    for (const Vector3& start : {inside, corner, lacking})
        for (const Vector3& end : ends)
            for (bool forward : {true, false})
            {
                const Vector3 from = forward ? start : end, to = forward ? end : start;
                SCOPED_TRACE(text(from) + " -> " + text(to));
                const bool offGround = !finite(from) || from.x == lacking.x;
                Vector3 hit(1, 2, 3);
                const bool met = surface_->intersect(from, to, &hit);
                if (offGround) { EXPECT_FALSE(met) << text(hit); }
                if (met) { EXPECT_TRUE(finite(hit)) << text(hit); }
                lPointOnSurface point;
                const bool walked = point.Intersect(from, to, &hit);
                EXPECT_EQ(walked, met) << text(hit);
                if (walked) { EXPECT_TRUE(finite(hit)) << text(hit); }
                Vector3 points[64];
                const int n = surface_->intersectAll(from, to, points, 64);
                for (int i = 0; i < n; ++i) EXPECT_TRUE(finite(points[i])) << text(points[i]);
            }
}
} // namespace

namespace
{
// Corners where keyed, default and missing squares meet, and borders between grounds of different
// heights, walked both ways: each point of a track is judged against the square that holds it
// (the one its border begins), a track through a corner goes on into the square it enters after
// it, and only a key the track runs into ends the walk.
TEST_F(WalkTest, WalksBesideAMissingKeyAndAlongBordersBetweenGrounds)
{
    open({10, 13, 16, 19}, [](int x, int z) { return x == 11 && z == 16 ? 0 : 2 + (x + z) % 2; },
         [](int x, int z) {
             const float levels[3][2] = {{50, 60}, {0, 30}, {40, 70}}; // keys 10..12 by 16..17
             return x >= 10 && x <= 12 && z >= 16 && z <= 17 ? levels[x - 10][z - 16] : 50.0f;
         },
         [](float, float) { return 0.0f; });

    struct Row
    {
        const char* name;
        Vector3 from, to;
        bool hits;
        Vector3 hit;
    };
    const Row rows[] = {
        {"through the corner of A (10, 16) past the missing (11, 16) into D (11, 17)",
         {5000, 100, 5000}, {15000, 20, 15000}, true, {13750, 30, 13750}},
        {"a unit aside, into the missing square", {5001, 100, 5000}, {15001, 20, 15000}, false, {}},
        {"from the terrain's corner, held by (10, 17), into A", {0, 90, 10000}, {5000, 20, 5000}, true,
         {2857.143f, 50, 7142.857f}},
        {"along x = 0, held by A, towards -z", {0, 60, 9000}, {0, 30, 5000}, true, {0, 50, 7666.667f}},
        {"along x = 0 towards +z", {0, 60, 5000}, {0, 30, 9000}, true, {0, 50, 6333.333f}},
        {"along z = 0, held by A, towards -x", {9000, 60, 0}, {5000, 30, 0}, true, {7666.667f, 50, 0}},
        {"along x = 40000, held by the default ground, towards +z", {40000, 60, 15000}, {40000, -10, 25000}, true,
         {40000, 0, 23571.43f}},
        {"along x = 40000 towards -z", {40000, 60, 25000}, {40000, -10, 15000}, true, {40000, 0, 16428.57f}},
        {"ending on the ground of the square left, at a border the next one holds", {35000, 100, 5000},
         {40000, 50, 5000}, false, {}},
        {"ending below the ground of the square whose border it ends on", {-5000, 40, 5000}, {0, 30, 5000}, true,
         {0, 30, 5000}},
        {"level through a corner whose holder (12, 17) alone is high enough, towards +x", {15000, 60, 15000},
         {25000, 60, 5000}, true, {20000, 60, 10000}},
        {"the same towards -x", {25000, 60, 5000}, {15000, 60, 15000}, true, {20000, 60, 10000}},
        {"past a corner the missing square holds, from A", {5000, 121, 5000}, {15000, -19, -5000}, true,
         {13642.86f, 0, -3642.857f}},
        {"past that corner into A", {15000, 121, -5000}, {5000, -19, 5000}, true, {9928.571f, 50, 71.429f}},
        {"through the terrain's corner (0, 0) into A", {-3000, 81, -3000}, {3000, 21, 3000}, true, {100, 50, 100}},
        {"from a hair short of that corner, too close for a float of its square to tell", {-0.0001f, 20, -0.0001f},
         {5000, -20, -5000}, true, {2500, 0, -2500}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Vector3 hit;
        EXPECT_EQ(check(r.from, r.to, &hit), "");
        EXPECT_EQ(std::isfinite(hit.x), r.hits) << text(hit);
        if (r.hits)
        {
            EXPECT_NEAR(hit.x, r.hit.x, 0.01f);
            EXPECT_NEAR(hit.y, r.hit.y, 0.001f);
            EXPECT_NEAR(hit.z, r.hit.z, 0.01f);
        }
    }

    // Edge crossings take the height of the square holding them, where it is there.
    struct Crossings
    {
        const char* name;
        Vector3 from, to;
        float x, height; // a crossing expected at x, with its height
    };
    const Crossings crossings[] = {
        {"along x = 0", {0, 0, 9000}, {0, 0, 1000}, 0, 50},
        {"along x = 40000", {40000, 0, 9000}, {40000, 0, 1000}, 40000, 0},
        {"out of the keyed squares across x = 40000", {35000, 0, 5000}, {45000, 0, 5000}, 40000, 0},
        {"into them across x = 40000", {45000, 0, 5000}, {35000, 0, 5000}, 40000, 0},
        {"into them across x = 0", {-5000, 0, 5000}, {5000, 0, 5000}, 0, 50},
        {"out of them across x = 0", {5000, 0, 5000}, {-5000, 0, 5000}, 0, 50},
        {"through a corner (12, 17) holds", {15000, 0, 15000}, {25000, 0, 5000}, 20000, 70},
        {"on into D past the missing square's corner", {5000, 0, 5000}, {15000, 0, 15000}, 12500, 30},
        {"past the corner the missing square holds: the height of A, left", {5000, 0, 5000}, {15000, 0, -5000}, 10000, 50},
    };
    for (const Crossings& c : crossings)
    {
        SCOPED_TRACE(c.name);
        Vector3 points[64];
        const int n = surface_->intersectAll(c.from, c.to, points, 64);
        int at = 0;
        const bool along = c.from.x == c.to.x;
        for (int i = 0; i < n; ++i)
            if (along || std::fabs(points[i].x - c.x) < 0.01f)
            {
                EXPECT_EQ(points[i].y, c.height) << text(points[i]);
                ++at;
            }
        EXPECT_EQ(at, along ? n : 1) << n << " crossings";
        EXPECT_GT(n, 0);
    }

    // Every corner of the terrain and of the missing square, slanting through it both ways at
    // several slopes, meeting the ground before, at or after it.
    const float corners[][2] = {{0, 0},         {0, 10000},     {10000, 0},     {10000, 10000}, {20000, 0},
                                {20000, 10000}, {10000, 20000}, {40000, 40000}, {40000, 0},     {0, 40000}};
    const float steps[][2] = {{1000, 1000}, {1000, 500}, {500, 1000}, {1000, 999.75f}};
    for (const auto& c : corners)
        for (const float sx : {-1.0f, 1.0f})
            for (const float sz : {-1.0f, 1.0f})
                for (const auto& step : steps)
                    for (const float on : {0.25f, 1.0f, 3.0f})
                        for (const float level : {65.0f, 45.0f, 5.0f})
                        {
                            const float dx = sx * step[0], dz = sz * step[1];
                            const Vector3 a(c[0] - dx, level + 30, c[1] - dz), b(c[0] + on * dx, level - 30 * on, c[1] + on * dz);
                            for (bool forward : {true, false})
                            {
                                const Vector3 from = forward ? a : b, to = forward ? b : a;
                                SCOPED_TRACE(text(from) + " -> " + text(to));
                                EXPECT_EQ(check(from, to), "");
                            }
                        }

    // Along every border line of the grounds, on it and a float's step either side, both ways.
    struct Line
    {
        bool alongZ; // x is fixed
        float at;
    };
    const Line lines[] = {{true, 0},      {true, 10000},  {true, 20000}, {true, 40000},
                          {false, 0},     {false, 10000}, {false, 40000}};
    for (const Line& l : lines)
        for (const int side : {-1, 0, 1})
            for (const float start : {-5000.0f, 5000.0f, 9000.0f, 15000.0f, 35000.0f, 45000.0f})
                for (const float length : {4000.0f, 12000.0f})
                    for (const float level : {65.0f, 45.0f, 5.0f})
                    {
                        const float at = side ? std::nextafter(l.at, side * INFINITY) : l.at;
                        const Vector3 a = l.alongZ ? Vector3(at, level + 20, start) : Vector3(start, level + 20, at);
                        const Vector3 b = l.alongZ ? Vector3(at, level - 20, start + length) : Vector3(start + length, level - 20, at);
                        for (bool forward : {true, false})
                        {
                            const Vector3 from = forward ? a : b, to = forward ? b : a;
                            SCOPED_TRACE(text(from) + " -> " + text(to));
                            EXPECT_EQ(check(from, to), "");
                        }
                    }
}
} // namespace
