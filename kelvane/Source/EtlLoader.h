// Side operations of the tool that no mode calls: chains of line objects from the polyline file
// "etl.fsc", and the report of road-network scene items without an object at their place.
#pragma once

namespace kelvane
{
// Places a "lap-house" at both ends of every line of "vudur\terrain\scenes\etl.fsc" and a
// "vyshka" at each inner point, in the current world object manager. False when the file cannot
// be opened or holds a line whose point count is negative or 1000 or more (reading stops there).
bool LoadEtl();
// Prints each scene item of the road-network file that has no object at its place.
void CheckRoadFile(const char* fileName);
} // namespace kelvane
