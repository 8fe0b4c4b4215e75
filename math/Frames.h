// Frames from directions, turns about arbitrary axes, view-space planes, oriented-box overlap,
// triangle clipping, the torus mesh and direction jitter. Each routine states its frame.
#pragma once

#include "math/Box3.h"
#include "math/Matrix.h"
#include "math/Plane.h"
#include "math/Vector3.h"

#include <cstdint>
#include <vector>

// out = (a x b) made unit (no guard).
void crossNormalized(Vector3& out, const Vector3& a, const Vector3& b);
// Three floats divided in place by their length (no guard).
void normalize3(float* v);
void addVector4(float* dst, const float* src);
// The plane (N((p1 - p0) x (p2 - p0)), 0).
Plane triangleNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2);
// Distance from p to the segment a-b; a segment with equal ends is its point.
float distancePointSegment(const Vector3& p, const Vector3& a, const Vector3& b);
// A monotonic clock in seconds, for profiling.
double performanceSeconds();

// View-space planes of a camera looking along +z; angle is the full opening angle.
Plane frustumLeftPlane(float angle);
Plane frustumRightPlane(float angle);
Plane frustumTopPlane(float angle);
Plane frustumBottomPlane(float angle);
Plane farPlane(float distance);
Plane nearPlane(float distance);

// Right-handed frames written to the 3x3 part of m. basisFromDirection puts the unit direction
// in row 1, the Z and Flat forms in row 2; basisColumnsFromDirection in column 0.
void basisFromDirection(const Vector3& dir, Matrix3x4& m);
void basisFromDirectionZ(const Vector3& dir, Matrix3x4& m);
void basisFromDirectionFlat(const Vector3& dir, Matrix3x4& m);
void basisColumnsFromDirection(const Vector3& dir, Matrix3x4& m);
// A frame turned about y only, from the heading of src's row 0. out may be src.
void headingBasis(const Matrix3x4& src, Matrix3x4& out);

// Turns v about the axis through the origin by the angle with the given sine and cosine
// (right-hand rule).
void rotateAroundAxis(Vector3& v, const Vector3& axis, float sine, float cosine);
void rotateAroundAxisDegrees(Vector3& v, const Vector3& axis, float degrees);
// Two unit vectors perpendicular to the axis, (1, 0, 0) and (0, 1, 0) for a z axis.
Vector3 axisNormal1(const Vector3& axis);
Vector3 axisNormal2(const Vector3& axis);
// Turn the two other rows of the frame about row 0, 1 or 2 by degrees.
void rotateFrameAboutX(Matrix3x4& frame, float degrees);
void rotateFrameAboutY(Matrix3x4& frame, float degrees);
void rotateFrameAboutZ(Matrix3x4& frame, float degrees);
// A z-up orientation built from a direction of four floats.
void orientationFromDirection(const float dir[4], Matrix4& out);
// Turns frame towards dir, given in the frame of m; clears frame's translation.
void turnFrameTowards(const float dir[4], const Matrix4& m, Matrix4& frame);

// Whether boxA placed by mA and boxB placed by mB overlap; touching boxes overlap.
bool orientedBoxesIntersect(const Box3& boxA, const Matrix4& mA, const Box3& boxB, const Matrix4& mB);
// Separating-axis test: rel places box B (half sizes b) in the frame of box A (half sizes a).
bool obbOverlap(const Matrix4& rel, const Vector3& a, const Vector3& b);

// Drops the triangles whose three vertices lie on the positive side of the plane and moves the
// other positive vertices onto the plane; triangles are never split. Triangles with an index
// beyond the vertex list are dropped.
void clipTrianglesByPlane(std::vector<Vector3>& vertices, std::vector<uint16_t>& indices, const Plane& plane);
// Per-vertex step with its cache flag (0 unknown, 1 inside, -1 outside); true when outside.
bool clipVertexToPlane(Vector3& vertex, int8_t& flag, const Plane& plane);

// A torus around the y axis: eight floats a vertex (position, normal, texture coordinates) and
// two triangles per ring segment. Sizes whose indices would not fit 16 bits give nothing.
void buildTorus(uint32_t rings, uint32_t segments, float R, float r, std::vector<float>& vertices,
                std::vector<uint16_t>& indices, uint32_t& vertexCount, uint32_t& triangleCount);

// Turns count directions (x, y, z of records stride floats apart, stride >= 4) by atan(amount)
// towards a side chosen by a fixed-seed generator; the same input gives the same output.
void jitterDirections(float* records, int stride, int count, float amount);
