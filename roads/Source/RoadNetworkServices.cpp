// The road library's services for the terrain dispatcher and the point on surface.
#include "roads/include/RoadNetworkServices.h"

#include "common/include/dprintf.h"
#include "landscape/include/lRoadLink.h"
#include "roads/include/PathNetwork.h"
#include "roads/include/RoadNetImage.h"

namespace
{
class RoadNetworkServicesImpl final : public lRoadNetworkServices
{
public:
    int imageKind(const RoadNetImageHeader& image) const override { return image.kind; }

    const lSurfaceParts* embeddedSurfaceParts(const RoadNetImageHeader& image) const override
    {
        return image.surfaceParts.get();
    }

    path::PathNetwork* createPathNetwork() override { return new path::PathNetworkImpl(); }

    void destroyPathNetwork(path::PathNetwork* network) override { delete network; }

    const RoadNetImageHeader* loadNetwork(path::PathNetwork& network, const char* fileName) override
    {
        try
        {
            return network.loadNetwork(fileName);
        }
        catch (const misc::error& e)
        {
            // The dispatcher answers false; the reason goes to the diagnostics.
            dprintf("%s\n", e.message());
            return nullptr;
        }
    }

    bool roadAt(const RoadNetImageHeader& image, const Vector3& point, lRoadPosition& position) const override
    {
        RoadPoint found;
        if (!image.roadAt(point, &found)) return false;
        // A crossroad hit leaves the position as it was.
        if (found.road)
        {
            found.updatePoint();
            position.road = found.road;
            position.segment = found.segment;
            position.parameter = found.parameter;
            position.point = found.point.toVector3();
        }
        return true;
    }

    bool stillOnRoad(const lRoadPosition& position, const Vector3& point) const override
    {
        const Road* road = static_cast<const Road*>(position.road);
        const RoadSegment* s = road ? road->segment(position.segment) : nullptr;
        return s && s->isWithin(point, road->width);
    }
};

RoadNetworkServicesImpl services;

// Before main, so that every program linking this library has its roads.
[[maybe_unused]] const bool installed = (roads::installRoadNetworkServices(), true);
} // namespace

namespace roads
{
void installRoadNetworkServices()
{
    if (!getRoadNetworkServices()) setRoadNetworkServices(&services);
}
} // namespace roads
