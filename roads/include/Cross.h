// path::Cross: the path network's view of one crossroad and the turns that a vehicle makes there.
#pragma once

#include "math/Vector3.h"
#include "roads/include/CrossroadNode.h"
#include "roads/include/Road.h"

#include <cstdint>
#include <vector>

namespace path
{
class Cross
{
public:
    virtual ~Cross() = default;
    virtual const CrossroadNode* crossroad() const = 0;
    virtual Vector3 position() const = 0;
};

class CrossImpl : public Cross
{
public:
    explicit CrossImpl(const CrossroadNode* crossroad) : crossroad_(crossroad) {}
    CrossImpl(const CrossImpl&) = delete;
    CrossImpl& operator=(const CrossImpl&) = delete;

    const CrossroadNode* crossroad() const override { return crossroad_; }
    Vector3 position() const override;

    // Every turn without a turn table; else only those the table has a piece for.
    virtual bool canTurn(const RoadLink* fromLink, const RoadLink* toLink, int32_t flags) const;
    // The turn table's piece placed at this junction, a new heap road; null without one.
    Road* turn(const RoadLink* fromLink, const RoadLink* toLink) const;
    // A new heap road from roadIn's end to roadOut's start: a line, or two tangent lines with an
    // arc of radius 10 between them.
    virtual Road* makeTurn(const Road& roadIn, const Road& roadOut) const;

private:
    const CrossroadNode* crossroad_;
};

// Crossings of air networks: a crossroad with flag 0x10 refuses every turn.
class AirCrossImpl : public CrossImpl
{
public:
    using CrossImpl::CrossImpl;
    bool canTurn(const RoadLink* fromLink, const RoadLink* toLink, int32_t flags) const override;
    Road* makeTurn(const Road& roadIn, const Road& roadOut) const override;
};
} // namespace path
