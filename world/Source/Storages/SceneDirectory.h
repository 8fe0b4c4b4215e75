// The scene directory: the high-detail scene folder and its list, the scene files of a folder,
// the cache stamp of a file list, and the span of the ETL loader.
#pragma once

#include "math/Vector3.h"
#include "world/Source/LandObjects/ShapeTables.h"

#include <string>
#include <vector>

// "Vudur\\Terrain\\Scenes\\High\\", in a static buffer.
const char* highSceneDirectory();

// The lines of ".\\Vudur\\Terrain\\Scenes\\high.ini" without their line ends, as a 200-byte line
// buffer takes them (a longer line comes as several), from one read of the whole file; empty when
// the file is absent or cannot be read (said unless absent).
std::vector<std::string> readHighSceneList();

// The paths of the files of the folder with the extension "sc", names lower-cased, in name order.
std::vector<std::string> listSceneFiles(const std::string& folder);

// Sums of the low and of the high halves of the last-write times of every listed file that can
// be opened, and of "Vudur\\Terrain\\Scenes\\etl.fsc" when it can; each half wraps on its own.
ShapeTableStamp sceneCacheStamp(const std::vector<std::string>& files);

// True when the points are at most 1000 apart on the ground (x and z only).
bool isWithinEtlSpan(const Vector3& a, const Vector3& b);
