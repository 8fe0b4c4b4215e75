// path::PathNetworkImpl: loading road-network files into a network.
#include "roads/include/PathNetwork.h"

#include "roads/include/RoadNetImage.h"

namespace path
{
bool PathNetworkImpl::addNetwork(const RoadNetImageHeader* image)
{
    images_.push_back(image);
    return true;
}

const RoadNetImageHeader* PathNetworkImpl::loadNetwork(const char* fileName)
{
    auto file = std::make_unique<misc::MappedFile>();
    const RoadNetImageHeader* image = openRoadNetImage(fileName, *file);
    if (!image || !addNetwork(image)) return nullptr;
    files_.push_back(std::move(file));
    return image;
}
} // namespace path
