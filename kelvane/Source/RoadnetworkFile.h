// The reader of road-network files: roads, crossroads, square lists and the scene items along them.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/MappedFile.h"
#include "kelvane/Source/SceneObjects.h"
#include "landscape/include/lSurfaceMerge.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class viObjectManager;
struct ObjectLink;
struct RoadNetImageHeader;

namespace kelvane
{
// The layout is in docs/formats.md. Records are kept as file offsets; their fixed parts and the
// arrays behind them are checked when the file is opened.
class RoadnetworkFile
{
public:
    static constexpr uint32_t kHeaderSize = 152;
    static constexpr uint32_t kNetworkNameSize = 128;
    static constexpr uint32_t kSceneItemSize = 84;
    static constexpr uint32_t kShapeNameSize = 32;
    static constexpr uint32_t kRoadSize = 64;
    static constexpr uint32_t kSegmentSize = 64;
    static constexpr uint32_t kCrossroadSize = 64;
    static constexpr uint32_t kSquareSize = 14;
    static constexpr uint32_t kStripSize = 72;
    static constexpr uint32_t kCenterLineSize = 56;

    enum Kind : int32_t
    {
        RoadNetwork = 0,
        RailwayNetwork = 1,
    };

    struct SceneItem
    {
        std::string name;
        Position placement;
    };

    // Fixed parts of the records as stored, read through copies.
    struct Header
    {
        int32_t unused;
        int32_t kind;
        int32_t roadsSection;
        int32_t crossroadsSection;
        int32_t squaresSection;
        int32_t sceneSection;
        char networkName[kNetworkNameSize];
    };
    struct Strip
    {
        int32_t unused0;
        int32_t surfaceType;
        int32_t vertexCount;
        int32_t triangleCount;
        int32_t road;
        unsigned char unused20[36];
        // Offsets from the start of the record.
        int32_t vertices;
        int32_t texCoords;
        int32_t unused64;
        int32_t triangles;
    };
    struct CenterLine
    {
        int32_t pointCount;
        int32_t unused4;
        SquareKey key;
        unsigned char unused12[36];
        // Offset from the start of the record.
        int32_t points;
        int32_t unused52;
    };
    // File offsets of a "Square" or a "Road" record, as square(i) and road(i) give them.
    struct SquareRecord
    {
        uint32_t offset;
    };
    struct RoadRecord
    {
        uint32_t offset;
    };

    RoadnetworkFile() = default;
    virtual ~RoadnetworkFile();
    RoadnetworkFile(const RoadnetworkFile&) = delete;
    RoadnetworkFile& operator=(const RoadnetworkFile&) = delete;

    // False when the file cannot be mapped. A header, section, record, array or name outside the
    // file raises misc::error naming the record and the file; the reader then stays closed.
    bool open(const char* fileName);
    void close();
    bool isOpen() const { return open_; }
    // Why the last open could not map the file ("CreateFile() 2"); the system's code stays in
    // GetLastError().
    const char* openError() const { return file_.lastError().message(); }

    int32_t kind() const { return kind_; }
    const std::string& networkName() const { return networkName_; }
    // The network name upper-cased and cut before its first '-', then before its first '.'.
    std::string baseName() const;

    int32_t roadCount() const { return static_cast<int32_t>(roads_.size()); }
    int32_t crossroadCount() const { return static_cast<int32_t>(crossroads_.size()); }
    int32_t squareCount() const { return static_cast<int32_t>(squares_.size()); }
    int32_t sceneItemCount() const { return static_cast<int32_t>(sceneItems_.size()); }
    // File offsets of the records; 0 for an entry without one.
    uint32_t road(int32_t i) const { return roads_[static_cast<size_t>(i)]; }
    uint32_t crossroad(int32_t i) const { return crossroads_[static_cast<size_t>(i)]; }
    uint32_t square(int32_t i) const { return squares_[static_cast<size_t>(i)]; }
    const SceneItem& sceneItem(int32_t i) const { return sceneItems_[static_cast<size_t>(i)]; }
    // The records at a file offset; one outside the file raises misc::error naming the record
    // ("RoadNetFileHeader", "Strip", "CenterLine") and the file.
    Header header() const;
    Strip strip(int64_t offset) const;
    CenterLine centerLine(int64_t offset) const;
    // Summed vertex counts of the strips a square or a road lists; offsets of 0 list none.
    int64_t countStripPoints(SquareRecord square) const;
    int64_t countStripPoints(RoadRecord road) const;

    // Appends one entry per scene item, each linked to the file by its network name; the number
    // appended. An item whose placement is not finite raises misc::error naming the file and item;
    // more items than a scene holds beside `objects` raise it before anything is appended.
    virtual int32_t import(viObjectManager* manager, SceneObjectList& objects, SceneLinkList& links,
                           std::string& errorText);
    // Creates the scene items (each linked to the file), and on a railway network its switches
    // and the poles along roads with flag bit 0; the number of objects created. Items that cannot
    // be created, or are not found again at their place, are reported on the standard output and
    // appended to `errorText`.
    virtual int32_t placeObjects(viObjectManager* manager, std::vector<ObjectLink>& links, std::string& errorText);

    // The road image of the file built in the arena: roads, crossroads, scene items and the
    // square index. misc::error when the arena runs out or a record cannot be used.
    RoadNetImageHeader* buildRoadImage(misc::ImageArena& arena);
    // Appends the file's road strips, crossroad quads and centre lines as surface pieces whose
    // meshes and materials go into the arena; false (nothing appended) for a network of kind 2.
    bool buildRoadParts(std::vector<lSurfaceItem>& parts, misc::ImageArena& arena);
    // The same strips and crossroad quads as render meshes: a RoadMeshes record placed at the
    // arena's used() of the call, then the meshes (docs/formats.md); false, nothing placed, for a
    // network of kind 2. Raises misc::error as buildRoadParts does, leaving the arena as it was.
    bool buildRoadMeshes(misc::ImageArena& arena);

private:
    template <class T> T at(int64_t offset) const;
    void validate();
    std::vector<uint32_t> readSection(int64_t section, const char* sectionName, const char* recordName,
                                      uint32_t recordSize);
    void checkStrip(int64_t offset);
    void checkCenterLine(int64_t offset);

    // One strip or crossroad quad of a square, its geometry and material placed in the arena.
    struct SquareMesh
    {
        SquareKey key;
        SquareGeometry* geometry;
        SurfaceMaterial* material;
        int32_t triangles;
        int32_t vertices;
    };
    // Every square's strips whose road is present and, on a road network, its crossroad quads.
    template <class Fn> void forEachSquareMesh(misc::ImageArena& arena, Fn&& fn) const;
    // None for a strip without vertices or triangles.
    SquareGeometry* stripGeometry(int64_t strip, misc::ImageArena& arena) const;
    // The quad turned by the crossroad's axes around its origin, in the frame of `square`;
    // `texture` gets the crossroad texture without its mirror mark.
    SquareGeometry* crossroadQuad(int64_t crossroad, const SquareSpot& square, const char*& texture,
                                  misc::ImageArena& arena) const;

    int64_t sumStripVertices(int64_t table, int64_t count, const char* what) const;

    misc::MappedFile file_;
    bool open_ = false;
    int32_t kind_ = 0;
    std::string networkName_;
    std::vector<uint32_t> roads_;
    std::vector<uint32_t> crossroads_;
    std::vector<uint32_t> squares_;
    std::vector<SceneItem> sceneItems_;
};
static_assert(sizeof(RoadnetworkFile::Header) == RoadnetworkFile::kHeaderSize &&
              offsetof(RoadnetworkFile::Header, sceneSection) == 20 &&
              offsetof(RoadnetworkFile::Header, networkName) == 24);
static_assert(sizeof(RoadnetworkFile::Strip) == RoadnetworkFile::kStripSize &&
              offsetof(RoadnetworkFile::Strip, road) == 16 && offsetof(RoadnetworkFile::Strip, vertices) == 56 &&
              offsetof(RoadnetworkFile::Strip, texCoords) == 60 && offsetof(RoadnetworkFile::Strip, triangles) == 68);
static_assert(sizeof(RoadnetworkFile::CenterLine) == RoadnetworkFile::kCenterLineSize &&
              offsetof(RoadnetworkFile::CenterLine, key) == 8 && offsetof(RoadnetworkFile::CenterLine, points) == 48);
} // namespace kelvane
