// lTerraDispatchImpl: owner of the surface, surface-parts images and road networks.
#include "landscape/include/lTerraDispatch.h"

#include "common/include/dprintf.h"
#include "landscape/include/lSurfaceParts.h"

namespace
{
// Both stay null until their setters are called. Nothing here owns them.
lTerraDispatch* globalTerraDispatch = nullptr;
lRoadNetworkServices* globalRoadServices = nullptr;
} // namespace

void setRoadNetworkServices(lRoadNetworkServices* services)
{
    globalRoadServices = services;
}

// Null means no road library. addRoadNetwork and loadPathNetwork both give up in that case.
lRoadNetworkServices* getRoadNetworkServices()
{
    return globalRoadServices;
}

// Each network is destroyed by the services that created it, which is why the pairs are kept.
lTerraDispatchImpl::~lTerraDispatchImpl()
{
    if (surface_) surface_->release();
    for (const auto& [roads, network] : networks_) roads->destroyPathNetwork(network);
}

const lSquaresFile* lTerraDispatchImpl::getSquaresFile()
{
    // Null when no surface has been created.
    return surface_ ? surface_->getSquaresFile() : nullptr;
}

landscape::lSurface* lTerraDispatchImpl::createSurface()
{
    // The published surface goes with the one it replaces.
    if (surface_)
    {
        // The published surface is cleared before release, so it never points at a released
        // surface. The new surface is not published here.
        if (getLandSurface() == surface_) setLandSurface(nullptr);
        surface_->release();
    }
    surface_ = landscape::createSurface();
    return surface_;
}

void lTerraDispatchImpl::loadSurfaceParts(const char* fileName)
{
    // On a failed open the unique_ptr drops the mapping. On success the mapping is kept in
    // surfacePartsFiles_, because the image is read through it for as long as it stays listed.
    auto file = std::make_unique<misc::MappedFile>();
    const lSurfaceParts* image = lSurfaceParts::open(fileName, *file);
    if (!image) return;
    addSurfaceParts(image);
    surfacePartsFiles_.push_back(std::move(file));
}

void lTerraDispatchImpl::addSurfaceParts(const lSurfaceParts* image)
{
    // Ownership is not taken. prefetchSquare skips null entries.
    surfaceParts_.push_back(image);
}

void lTerraDispatchImpl::addId(int32_t id)
{
    ids_.push_back(id);
}

void lTerraDispatchImpl::addRoadNetwork(const RoadNetImageHeader* image)
{
    lRoadNetworkServices* roads = getRoadNetworkServices();
    if (!image || !roads)
    {
        dprintf("lTerraDispatch::addRoadNetwork: no road library to read the image\n");
        return;
    }
    // Embedded surface parts are added whatever the kind.
    if (const lSurfaceParts* parts = roads->embeddedSurfaceParts(*image)) addSurfaceParts(parts);
    const int kind = roads->imageKind(*image);
    // Only kinds 0 to 2 are listed in roads_. An image of any other kind still contributes its
    // surface parts.
    if (kind >= 0 && kind <= 2) roads_[kind].push_back(image);
}

bool lTerraDispatchImpl::loadPathNetwork(const char* fileName)
{
    lRoadNetworkServices* roads = getRoadNetworkServices();
    if (!roads) return false;
    path::PathNetwork* network = roads->createPathNetwork();
    if (!network) return false;
    const RoadNetImageHeader* image = roads->loadNetwork(*network, fileName);
    if (!image)
    {
        // A network whose image failed to load is destroyed at once, so networks_ holds only
        // loaded networks.
        roads->destroyPathNetwork(network);
        return false;
    }
    addRoadNetwork(image);
    // The network owns the image's mapping, so it stays for as long as the image is listed.
    networks_.emplace_back(roads, network);
    const int kind = roads->imageKind(*image);
    // Kind 0 sets the road network and kind 1 the rail network, and a later load of the same kind
    // replaces the pointer. Kind 2 sets neither, but every network stays in networks_ until
    // destruction.
    if (kind == 0) roadNetwork_ = network;
    if (kind == 1) railNetwork_ = network;
    return true;
}

// Reads the square's arrays for this layer, then each surface-parts image's cell at the same key
// with the layer as its level. The parts are read even when there is no squares file or no square.
// The total goes into prefetchSum_, so the results of the reads are kept.
void lTerraDispatchImpl::prefetchSquare(SquareKey key, unsigned layer)
{
    uint32_t sum = 0;
    const lSquaresFile* file = getSquaresFile();
    if (const Square* s = file ? file->findSquare(key, layer) : nullptr)
    {
        for (int32_t i = 0; i < s->parts.size(); ++i)
            if (const SquareGeometry* g = s->parts[i].geometry.get()) touchGeometry(*g, sum);
        sum += s->links.sumWords();
        for (int k = 0; k < 4; ++k) sum += s->borders[k].sumWords();
        sum += s->triangleParts.sumWords();
    }
    for (const lSurfaceParts* parts : surfaceParts_)
        if (parts) parts->touchCell(key, layer, sum);
    prefetchSum_ = sum;
}

lTerraDispatch* createTerraDispatch()
{
    // The caller owns the result, and setTerraDispatch publishes it.
    return new lTerraDispatchImpl();
}

lTerraDispatch* getTerraDispatch()
{
    return globalTerraDispatch;
}

void setTerraDispatch(lTerraDispatch* dispatch)
{
    globalTerraDispatch = dispatch;
}
