// path::PathNetwork: road-network images loaded by file name for the vehicles that move on them.
#pragma once

#include "image/include/MappedFile.h"

#include <memory>
#include <vector>

struct RoadNetImageHeader;

namespace path
{
class PathNetwork
{
public:
    virtual ~PathNetwork() = default;
    // Takes an image into the network; true.
    virtual bool addNetwork(const RoadNetImageHeader* image) = 0;
    // Maps and checks a road-network file and adds its image; null when the file cannot be opened
    // or is no road-network image (nothing is kept then). A damaged file raises misc::error.
    virtual const RoadNetImageHeader* loadNetwork(const char* fileName) = 0;
};

// Keeps the mapped files of the images it loaded for as long as it lives.
class PathNetworkImpl : public PathNetwork
{
public:
    PathNetworkImpl() = default;
    PathNetworkImpl(const PathNetworkImpl&) = delete;
    PathNetworkImpl& operator=(const PathNetworkImpl&) = delete;

    bool addNetwork(const RoadNetImageHeader* image) override;
    const RoadNetImageHeader* loadNetwork(const char* fileName) override;
    // The images in load order.
    const std::vector<const RoadNetImageHeader*>& images() const { return images_; }

private:
    std::vector<std::unique_ptr<misc::MappedFile>> files_;
    std::vector<const RoadNetImageHeader*> images_;
};
} // namespace path
