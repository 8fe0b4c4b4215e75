// Readers of one item of a text shape table.
#pragma once

#include "common/include/ConfigParser.h"
#include "world/Source/LandObjects/ShapeTables.h"

// Overwrites the fields whose keys the item holds; name, file, desrt and shadow end upper case.
// Throws ConfigParser::Error for a value of the wrong type.
void readShapeDescription(ConfigParser::iterator& item, ShapeDescription& r);
// "wings0", "wings1" and "wings2", two texture names each; misc::error when one is missing or
// short.
void readShadowDescription(ConfigParser::iterator& item, ShadowDescription& d);
