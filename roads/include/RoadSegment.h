// RoadSegment: one straight or circular piece of a road in the ground plane, with its geometry.
#pragma once

#include "image/include/ImageElement.h"
#include "image/include/RelPointer.h"
#include "math/Box3.h"
#include "math/Vector3.h"
#include "roads/include/Vector3d.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class RoadPoint;

// The float value of 2pi that angle wrapping steps by, and the double one that headings use.
constexpr float roadTwoPiF = 6.2831855f;
constexpr double roadTwoPiD = 6.2831853072;
// Flags of a segment that nothing configured.
constexpr uint32_t roadDefaultFlags = 0xFAC;

// While a >= hi subtracts 2pi, then while a < lo adds 2pi. Non-finite angles come back unchanged.
float wrapAngle(float a, float hi, float lo);
// An arc's angle as segments read it: [0, 2pi] (the float 2pi included) and non-finite angles as
// they are, any other wrapped into [0, 2pi) by steps of the double 2pi, as setArc stores angles.
float arcAngle(float a);
// Heading of a horizontal vector, atan2(x, z), in [0, 2pi).
double headingOf(const Vector3& v);
float lengthXZ(const Vector3& v);
float lengthXZSquared(const Vector3& v);

// 88 bytes of alignment 1, as the road-network image stores it; fields are read and written
// through copies.
struct RoadSegment
{
    enum : int32_t
    {
        Line = 0,
        Arc = 1,
    };
    enum : uint32_t
    {
        Reversed = 0x01,
        Raised = 0x02,
        Town = 0x04,
        Span = 0x08,
        Bit4 = 0x10,
        Bit5 = 0x20,
        Ramp = 0x40,
    };

    misc::Packed<int32_t> kind;
    misc::Packed<float> lengthAtEnd;
    misc::Packed<Vector3> start;
    misc::Packed<Vector3> end;
    misc::Packed<Vector3> centre;
    misc::Packed<float> radius;
    misc::Packed<float> startAngle;
    misc::Packed<float> endAngle;
    misc::Packed<Vector3> startHandle;
    misc::Packed<Vector3> endHandle;
    misc::Packed<float> markAtEnd;
    misc::Packed<uint32_t> flags;

    // Kind -1, everything zero, flags 0xFAC.
    RoadSegment();
    // A line from a to b, flags 0xFAC.
    RoadSegment(const Vector3& a, const Vector3& b);

    bool isArc() const { return kind == Arc; }
    bool isReversed() const { return (flags & Reversed) != 0; }
    bool hasMaskA() const { return (flags & 0x0A) != 0; }
    bool hasMask4A() const { return (flags & 0x4A) != 0; }
    // Flags become value with bit 0 kept from this segment.
    void setAttributes(uint32_t value) { flags = (value & ~uint32_t(Reversed)) | (flags & Reversed); }

    // Points, directions and lengths; t in [0, 1] from start to end.
    Vector3d pointAt(float t) const;
    float angleAt(float t) const;
    Vector3 directionAt(float t) const;
    Vector3 startDirection() const { return directionAt(0.0f); }
    Vector3 endDirection() const { return directionAt(1.0f); }
    float angleSpan() const;
    float length() const;
    float lengthAt(float t) const { return length() * t; }
    bool isShort() const;
    // Arc radius, negative when reversed; 0 for a line.
    float signedRadius() const;
    // Extends the box by start and end (arcs are not bulged).
    void bounds(Box3& box) const;
    // The box of everything the piece covers, arcs with their bulge.
    Box3 coverBox() const;

    // Horizontal distance and nearest point.
    float distanceTo(const Vector3& p) const;
    // Fills the point and parameter of out.
    void nearestPoint(const Vector3& p, RoadPoint& out) const;
    bool isWithin(const Vector3& p, float dist) const;

    // Changing the piece.
    void setLine(const Vector3& a, const Vector3& b);
    void setArc(float startAngle, float endAngle, const Vector3& centre, float radius, bool reversed);
    void reverse();
    void subSegment(float t0, float t1, RoadSegment& out) const;
    void translate(const Vector3& v);
    void rotateAbout(const Vector3& pivot, float a);
    // Moves the first or second end to target; gives the other end afterwards.
    Vector3 moveEnd(bool first, const Vector3& target, float slack);
    // Moves the piece sideways; false (unchanged) when an arc's radius would turn negative.
    bool offset(float dist);
    bool straightenIfFlat();

    // Chords whose deviation from the arc of radius + widen stays within sag; 1 for a line. At
    // most maxPieces, which also stands for a sag of 0 or less.
    static constexpr int maxPieces = 4096;
    int pieceCount(float sag, float widen) const;
    // Appends pointAt(k / n) for k = 1 ... n.
    void appendPoints(float sag, std::vector<Vector3>& list, float widen) const;
    // Texture file for kind 0 (road) or 1 (rail) and size; null for none.
    const char* textureName(int kind, int size) const;

    // Intersections; hits have point and parameter filled, callers give room for two.
    int intersectLine(const Vector3& a, const Vector3& b, RoadPoint* hits) const;
    // Parameters only, the smaller valid one first; unmatched ones are -1.
    int intersectCircle(const Vector3& c, float r, float out[2]) const;
    // Hits against the four edges, appended and sorted among themselves.
    int intersectQuad(const Vector3 corners[4], std::vector<RoadPoint>& hits) const;
    int intersect(const RoadSegment& other, RoadPoint* hits) const;

    // Fillets and turns.
    void setTurnArc(const Vector3& point, const Vector3& inDir, const Vector3& outDir, float radius);
    void setTurnArcSide(const Vector3& point, const Vector3& inDir, const Vector3& outDir, float radius, bool sideFlag);
    bool fillet(RoadSegment& a, RoadSegment& b, float radius);

private:
    // Both angles through arcAngle: an arc stored from -pi to 0 is the one from pi across heading 0.
    float firstAngle() const { return arcAngle(startAngle); }
    float lastAngle() const { return arcAngle(endAngle); }
    bool headingWithin(double h) const;
};
static_assert(sizeof(RoadSegment) == 88 && alignof(RoadSegment) == 1);
static_assert(offsetof(RoadSegment, lengthAtEnd) == 4 && offsetof(RoadSegment, start) == 8 &&
              offsetof(RoadSegment, end) == 20 && offsetof(RoadSegment, centre) == 32 &&
              offsetof(RoadSegment, radius) == 44 && offsetof(RoadSegment, startAngle) == 48 &&
              offsetof(RoadSegment, endAngle) == 52 && offsetof(RoadSegment, startHandle) == 56 &&
              offsetof(RoadSegment, endHandle) == 68 && offsetof(RoadSegment, markAtEnd) == 80 &&
              offsetof(RoadSegment, flags) == 84);
MISC_IMAGE_ELEMENT(RoadSegment, misc::layout::RoadSegment);
