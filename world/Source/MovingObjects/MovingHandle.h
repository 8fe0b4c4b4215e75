// The part of a moving object that a moving-object tree sees: its node, point and radius.
#pragma once

#include "math/Vector3.h"

struct Matrix4;
class MovingObjectTree;
class viSearch;

namespace Brastel::Common
{
class Serializer;
}

class MovingHandle
{
public:
    explicit MovingHandle(const Vector3& point = Vector3()) : point_(point) {}
    // The handle must have left its tree (a debug assertion otherwise).
    virtual ~MovingHandle();
    MovingHandle(const MovingHandle&) = delete;
    MovingHandle& operator=(const MovingHandle&) = delete;

    // Deletes the object the handle belongs to.
    virtual void deleteThis() { delete this; }
    virtual float getRadius() = 0;
    // Takes the translation row as the point (NaN-pattern entries of the axes and translation are
    // reported and zeroed in the caller's matrix) and the radius, then re-sorts the handle in its
    // tree.
    virtual void setPosition(Matrix4& matrix);
    // The point's three floats, then the radius; loading leaves the tree as it is.
    virtual void serialize(Brastel::Common::Serializer& s);

    // Searches the subtree of the nearest node (the handle's or an ancestor) whose rectangle holds
    // the search's whole volume; false without a search, outside a tree, or when no node holds it.
    bool search(viSearch* search);

    MovingObjectTree* getNode() const { return node_; }
    const Vector3& handlePoint() const { return point_; }
    float handleRadius() const { return radius_; }
    // For the tree only.
    void setNode(MovingObjectTree* node) { node_ = node; }

protected:
    MovingObjectTree* node_ = nullptr;
    Vector3 point_;
    float radius_ = 0.0f;
};
