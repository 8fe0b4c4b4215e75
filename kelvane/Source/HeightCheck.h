// The height check: every land object's model footprint against the terrain, offenders written as
// labelled markers into a "pl2 " image.
#pragma once

#include "Pendrel/Include/Modeler/ModelParser.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "image/include/ImageArena.h"
#include "image/include/ImageElement.h"
#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"
#include "math/Matrix.h"
#include "math/Vector3.h"

#include <cstdint>
#include <string>

class RegisterManager;

// One position of a marker point: three floats.
struct MarkerPosition
{
    misc::Packed<float> x;
    misc::Packed<float> y;
    misc::Packed<float> z;
};
MISC_IMAGE_ELEMENT(MarkerPosition, misc::layout::MarkerPosition);

struct MarkerPoint
{
    misc::RelArray<MarkerPosition> positions;
    misc::RelPointer<MarkerPoint> next;
};
static_assert(sizeof(MarkerPoint) == 12 && offsetof(MarkerPoint, next) == 8);

struct MarkerRecord
{
    misc::RelPointer<char> label;
    misc::Packed<uint32_t> colour;
    misc::RelPointer<MarkerPoint> points;
    misc::RelPointer<MarkerRecord> next;
};
static_assert(sizeof(MarkerRecord) == 16 && offsetof(MarkerRecord, colour) == 4 && offsetof(MarkerRecord, points) == 8 &&
              offsetof(MarkerRecord, next) == 12);

// The room of one marker image.
constexpr int32_t kMarkerImageSize = 16 * 1048576;

struct MarkerFileHeader
{
    char magic[4];
    misc::Packed<int32_t> reserved;
    misc::RelPointer<MarkerRecord> first;
};
static_assert(sizeof(MarkerFileHeader) == 12 && offsetof(MarkerFileHeader, reserved) == 4 &&
              offsetof(MarkerFileHeader, first) == 8);

constexpr uint32_t kMarkerAbove = 0xff0000;
constexpr uint32_t kMarkerBelow = 0x0000ff;

// A render parser that compares the footprint of every vertex it receives with the terrain.
class CheckParser : public Graphics::RenderParser
{
public:
    // Reserves the marker image (16 MB unless told) for the file and places its header. Raises
    // misc::error when the name is too long for the arena or the reservation fails.
    explicit CheckParser(const char* markerFile, int32_t imageSize = kMarkerImageSize);
    // Writes the image when close() was not called, except while an exception leaves the check;
    // a failure becomes a diagnostic line.
    ~CheckParser() override;
    CheckParser(const CheckParser&) = delete;
    CheckParser& operator=(const CheckParser&) = delete;

    void Reserved1(void*, void*) override {}
    void Reserved2(void*) override {}
    Graphics::RenderItem* NewItem(int32_t reserved) override;
    void AddItem(Graphics::RenderItem* item) override { parseGeometry(item); }
    // Tests the item's vertices: each transformed by the item's matrix, dropped to the model's base
    // plane and placed by the object transform, against the terrain height under it.
    void parseGeometry(Graphics::RenderItem* item);

    // Adds one record at the head of the list, with a copy of the label and one point; false, with
    // nothing placed, when the image has no room for it.
    bool addMarker(const Vector3& position, const std::string& label, uint32_t colour);
    // Writes the image to the marker file; raises misc::error when it cannot be written.
    void close();

    // Starts an object: its placement, and no finding yet.
    void beginObject(const Matrix4& transform);

    float threshold = 0.0f;
    bool bothDirections = false;
    bool plusMode = true;
    bool plusFound = false;
    bool minusFound = false;
    float worstPlus = 0.0f;
    float worstMinus = 0.0f;
    Vector3 plusPoint;
    Vector3 minusPoint;
    // Vertices tested since the object began.
    int64_t tested = 0;
    // Vertices since the object began whose footprint or ground height is not finite.
    int64_t untestable = 0;
    // Geometries since the object began that cannot tell their vertex positions.
    int64_t unreadable = 0;

private:
    Graphics::RenderItem item_;
    misc::ImageArena arena_;
    MarkerFileHeader* header_ = nullptr;
    Matrix4 transform_;
};

struct HeightCheckResult
{
    int32_t errors = 0;      // objects that got a marker
    int32_t checked = 0;     // objects whose model was walked
    int32_t unchecked = 0;   // land objects without a shape or a model
};

// Walks every land object of the registry; prints "Check Scene Heigth", a "." per 32 ids and the
// error count on the standard output, and the objects that could not be checked, by shape. The
// marker file is written before it returns; misc::error when it cannot be.
HeightCheckResult CheckSceneHeight(RegisterManager* registry, const char* markerFile, float height, bool showPositions,
                                   int32_t markerImageSize = kMarkerImageSize);
