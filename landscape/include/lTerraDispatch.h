// The terrain dispatcher: the process-wide registry of the surface, surface-parts images and road
// networks.
#pragma once

#include "image/include/MappedFile.h"
#include "landscape/include/lRoadLink.h"
#include "landscape/include/lSurface.h"

#include <memory>
#include <vector>

class lTerraDispatch
{
public:
    virtual landscape::lSurface* getSurface() = 0;
    // The surface's squares file; null without a surface.
    virtual const lSquaresFile* getSquaresFile() = 0;
    virtual const std::vector<int32_t>& getIdList() = 0;
    virtual const std::vector<const lSurfaceParts*>& getSurfacePartsList() = 0;
    // Road-network images of kind 0 and of kind 2.
    virtual const std::vector<const RoadNetImageHeader*>& getRoadNetworks() = 0;
    virtual const std::vector<const RoadNetImageHeader*>& getKind2Networks() = 0;
    virtual path::PathNetwork* getRoadPathNetwork() = 0;
    virtual path::PathNetwork* getRailPathNetwork() = 0;
    virtual int getReserved() = 0;
    // A new closed surface, kept as the dispatcher's; a surface held before is released.
    virtual landscape::lSurface* createSurface() = 0;
    // Maps a surface-parts file and registers it; a missing or foreign file adds nothing.
    virtual void loadSurfaceParts(const char* fileName) = 0;
    virtual void addSurfaceParts(const lSurfaceParts* image) = 0;
    virtual void addId(int32_t id) = 0;
    // Registers a road-network image by its kind, and the surface-parts image it embeds.
    virtual void addRoadNetwork(const RoadNetImageHeader* image) = 0;
    // Loads a road-network file into a new path network; false when no image results.
    virtual bool loadPathNetwork(const char* fileName) = 0;
    // Reads every word of a square and of its surface-parts cells so their pages are in memory.
    virtual void prefetchSquare(SquareKey key, unsigned layer) = 0;

protected:
    ~lTerraDispatch() = default;
};

class lTerraDispatchImpl : public lTerraDispatch
{
public:
    lTerraDispatchImpl() = default;
    virtual ~lTerraDispatchImpl();
    lTerraDispatchImpl(const lTerraDispatchImpl&) = delete;
    lTerraDispatchImpl& operator=(const lTerraDispatchImpl&) = delete;

    landscape::lSurface* getSurface() override { return surface_; }
    const lSquaresFile* getSquaresFile() override;
    const std::vector<int32_t>& getIdList() override { return ids_; }
    const std::vector<const lSurfaceParts*>& getSurfacePartsList() override { return surfaceParts_; }
    const std::vector<const RoadNetImageHeader*>& getRoadNetworks() override { return roads_[0]; }
    const std::vector<const RoadNetImageHeader*>& getKind2Networks() override { return roads_[2]; }
    path::PathNetwork* getRoadPathNetwork() override { return roadNetwork_; }
    path::PathNetwork* getRailPathNetwork() override { return railNetwork_; }
    int getReserved() override { return 0; }
    landscape::lSurface* createSurface() override;
    void loadSurfaceParts(const char* fileName) override;
    void addSurfaceParts(const lSurfaceParts* image) override;
    void addId(int32_t id) override;
    void addRoadNetwork(const RoadNetImageHeader* image) override;
    bool loadPathNetwork(const char* fileName) override;
    void prefetchSquare(SquareKey key, unsigned layer) override;

    // The sum of the last prefetch, so the reads cannot be optimised away.
    uint32_t lastPrefetchSum() const { return prefetchSum_; }

private:
    landscape::lSurface* surface_ = nullptr;
    std::vector<int32_t> ids_;
    std::vector<const lSurfaceParts*> surfaceParts_;
    std::vector<const RoadNetImageHeader*> roads_[3];
    path::PathNetwork* roadNetwork_ = nullptr;
    path::PathNetwork* railNetwork_ = nullptr;
    // Every network whose image was registered, with the services that made it, so no
    // registered image outlives its mapping.
    std::vector<std::pair<lRoadNetworkServices*, path::PathNetwork*>> networks_;
    std::vector<std::unique_ptr<misc::MappedFile>> surfacePartsFiles_;
    uint32_t prefetchSum_ = 0;
};

// A new dispatcher with no surface.
lTerraDispatch* createTerraDispatch();
lTerraDispatch* getTerraDispatch();
void setTerraDispatch(lTerraDispatch* dispatch);
