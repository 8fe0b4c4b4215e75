// Writer of compiled model files (.cmd), which the system reads but never writes: a tree of
// groups, level switches, transform chains and meshes laid out so that every group's children are
// a run of the record table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace demo
{
using Float3 = std::array<float, 3>;

struct CmdMesh
{
    std::vector<Float3> positions;
    std::vector<Float3> normals;                // empty: none
    std::vector<std::array<float, 2>> texCoords; // empty: none
    std::vector<uint16_t> indices;              // empty: none (primitives use the vertices in order)
    int32_t primitiveKind = 3;                  // 1 points, 2 lines, 3 triangles
    int32_t primitiveCount = -1;                // -1: from the indices or vertices
    Float3 ambient{0.2f, 0.2f, 0.2f};
    Float3 diffuse{0.8f, 0.8f, 0.8f};
    Float3 specular{0, 0, 0};
    int32_t texture = -1;
    uint32_t flags = 0;
};

struct CmdTransformItem
{
    int32_t kind = 0; // 0 translation, 1 rotation, 2 scale, 3 range switch
    Float3 a{};
    Float3 b{};
    float start = 0;
    float end = 0;
    float argument0 = 0;
    float argument1 = 0;
    int16_t argument = 0;
    int16_t reverse = 0;
};

struct CmdNode
{
    enum Kind
    {
        group,
        mesh,
        transforms,
        lod,
    };
    Kind kind = group;
    std::string name;                // groups and levels
    std::vector<CmdNode> children;   // groups and levels
    CmdMesh meshData;                // meshes
    std::vector<CmdTransformItem> items; // transform chains
    std::vector<float> distances;    // level switches: one per level
    std::vector<CmdNode> levels;     // level switches: groups
};

struct CmdModel
{
    CmdNode root; // a group
    Float3 boxMin{};
    Float3 boxMax{};
    std::vector<std::array<Float3, 2>> segments;
    std::vector<std::string> textures;
};

std::string encodeCmdFile(const CmdModel& model);

// A closed box standing on y = 0, centred on x and z: 24 vertices with normals and texture
// coordinates, 12 triangles.
CmdMesh boxMesh(float sizeX, float sizeY, float sizeZ, int32_t texture = -1);
// A building or bridge: a box of the given size under a level switch with `levels` levels (each
// the box, switching at 100, 200, ... units), the model box around it and one texture.
CmdModel boxModel(float sizeX, float sizeY, float sizeZ, int levels = 1, const std::string& texture = "wall.tga");
} // namespace demo
