// The road library's side of the terrain dispatcher: road-network images and path networks for the
// dispatcher, the road test for the point on surface.
#pragma once

namespace roads
{
// Installs the services in the terrain dispatcher's library unless others are installed; done
// once before main by this library, and safe to call again. Not thread-safe.
void installRoadNetworkServices();
} // namespace roads
