// The height check and its marker image.
#include "kelvane/Source/HeightCheck.h"

#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Source/Modeler/Model.h"
#include "landscape/include/lPointOnSurface.h"
#include "platform/win32/codepage.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/wShape.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Registry/Registered.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace
{
constexpr int32_t kLandMask = 9;

// The label text "%s: plus %g" without a fixed buffer: shape names come from data.
std::string labelOf(const std::string& shape, const char* direction, float value)
{
    char number[64];
    std::snprintf(number, sizeof number, "%g", static_cast<double>(value));
    return shape + ": " + direction + " " + number;
}
} // namespace

CheckParser::CheckParser(const char* markerFile, int32_t imageSize)
{
    // The arena keeps an unnamed image in memory only: the check would pass with no file written.
    if (!markerFile || !*markerFile) throw misc::error("the height check needs a marker file name");
    arena_.open(markerFile, imageSize);
    arena_.alloc(header_);
    std::memcpy(header_->magic, "pl2 ", 4);
    header_->reserved = 0;
}

// The arena writes what close() did not, unless an exception is leaving the check.
CheckParser::~CheckParser() = default;

void CheckParser::close()
{
    header_ = nullptr;
    arena_.writeFile();
}

Graphics::RenderItem* CheckParser::NewItem(int32_t)
{
    item_.reset();
    item_.world = nullptr;
    return &item_;
}

void CheckParser::beginObject(const Matrix4& transform)
{
    transform_ = transform;
    plusFound = minusFound = false;
    worstPlus = worstMinus = 0.0f;
    tested = 0;
    untestable = 0;
    unreadable = 0;
}

void CheckParser::parseGeometry(Graphics::RenderItem* item)
{
    if (!item || !item->geometry) return;
    // The positions the geometry really has, read without switching a record mesh to its
    // (empty) description.
    std::vector<Vector3> vertices;
    if (!item->geometry->ReadPositions(vertices))
    {
        ++unreadable;
        return;
    }
    const Matrix4 local = item->world ? *item->world : Matrix4();
    // Off the terrain's squares the ground answers height 0, which is what is compared there.
    lPointOnSurface ground;
    for (const Vector3& vertex : vertices)
    {
        Vector3 p = local.transformPoint(vertex);
        p.y = 0.0f;
        p = transform_.transformPoint(p);
        // A footprint or ground height that is not a number compares false both ways: counted apart
        // so the object is reported instead of passing as clean.
        if (!std::isfinite(p.x) || !std::isfinite(p.z))
        {
            ++untestable;
            continue;
        }
        ground.SetXZ(p.x, p.z);
        const float diff = p.y - ground.GetHeight();
        if (!std::isfinite(diff))
        {
            ++untestable;
            continue;
        }
        ++tested;
        if ((plusMode || bothDirections) && diff > threshold)
        {
            worstPlus = std::max(worstPlus, diff);
            plusFound = true;
            plusPoint = p;
        }
        if ((!plusMode || bothDirections) && diff < -threshold)
        {
            worstMinus = std::min(worstMinus, diff);
            minusFound = true;
            minusPoint = p;
        }
    }
}

bool CheckParser::addMarker(const Vector3& position, const std::string& label, uint32_t colour)
{
    if (!header_) throw misc::error("the marker image is closed");
    // Measured first, so that a marker is placed whole or not at all.
    const size_t need = sizeof(MarkerRecord) + label.size() + 1 + sizeof(MarkerPoint) + sizeof(MarkerPosition);
    if (need > static_cast<size_t>(arena_.maxSize() - arena_.used())) return false;
    MarkerRecord* record = nullptr;
    arena_.alloc(record);
    record->next = header_->first.get();
    header_->first = record;
    char* text = nullptr;
    arena_.alloc(text, static_cast<int32_t>(label.size() + 1));
    std::memcpy(text, label.c_str(), label.size() + 1);
    record->label = text;
    record->colour = colour;
    MarkerPoint* point = nullptr;
    arena_.alloc(point);
    point->next = record->points.get();
    record->points = point;
    point->positions.create(1, arena_);
    MarkerPosition& stored = point->positions[0];
    stored.x = position.x;
    stored.y = position.y;
    stored.z = position.z;
    return true;
}

HeightCheckResult CheckSceneHeight(RegisterManager* registry, const char* markerFile, float height, bool showPositions,
                                   int32_t markerImageSize)
{
    std::printf("Check Scene Heigth\n");
    std::fflush(stdout);
    HeightCheckResult result;
    Graphics::ModelInstanceImpl instance(nullptr);
    CheckParser parser(markerFile, markerImageSize);
    // Markers that found no room: the walk goes on, so that the line can give their number.
    int32_t markers = 0;
    int32_t held = 0;
    parser.threshold = std::fabs(height);
    parser.plusMode = height >= 0.0f;
    // Why objects could not be checked, with their counts; reported at the end, never dropped.
    std::map<std::string, int32_t> unchecked;

    Registered* first = registry ? registry->nextObject(0, kLandMask) : nullptr;
    for (Registered* current = first; current;)
    {
        const int32_t id = current->getId();
        auto* land = dynamic_cast<lLandObject*>(current);
        wShape* shape = land ? land->GetShape() : nullptr;
        Graphics::Model* model = shape ? land->GetModel() : nullptr;
        if (land && model && model->GetMaxStep() == 0)
        {
            // A model whose file failed to load answers an empty tree and a zero box.
            ++unchecked["shape " + shape->name + " has a model that could not be loaded"];
        }
        else if (land && model)
        {
            parser.beginObject(*land->GetPosition());
            instance.SetModel(model);
            const Matrix4 identity;
            model->Parse(&instance, &parser, &identity, nullptr);
            // The world matrices of the walk live in the frame heap until it is reset.
            globalFrameHeap.Reset();
            instance.SetModel(nullptr);
            if (id % 32 == 0)
            {
                std::printf(".");
                std::fflush(stdout);
            }
            const Vector3 origin = land->GetPosition()->translation;
            if (parser.plusFound)
            {
                ++markers;
                held += parser.addMarker(showPositions ? origin : parser.plusPoint,
                                         labelOf(shape->name, "plus", parser.worstPlus), kMarkerAbove);
            }
            if (parser.minusFound)
            {
                ++markers;
                held += parser.addMarker(showPositions ? origin : parser.minusPoint,
                                         labelOf(shape->name, "minus", parser.worstMinus), kMarkerBelow);
            }
            if (parser.plusFound || parser.minusFound) ++result.errors;
            if (parser.unreadable > 0)
                ++unchecked["shape " + shape->name + " has model parts whose vertex positions cannot be read"];
            else if (parser.untestable > 0)
                ++unchecked["shape " + shape->name + " has model vertices whose footprint or ground height is not a number"];
            else if (parser.tested > 0) ++result.checked;
            else ++unchecked["shape " + shape->name + " has a model without vertices to test"];
        }
        else if (land)
        {
            ++unchecked[shape ? "shape " + shape->name + " has no model" : std::string("the object has no shape")];
        }
        current = registry->nextObject(id, kLandMask);
        if (current == first) break;
    }
    std::printf("\nErrors: %d\n", result.errors);
    for (const auto& [what, count] : unchecked)
    {
        // Shape names are code page 1251 text; the console is UTF-8.
        std::printf("Not checked: %d object(s): %s\n", count, platform::ansiToUtf8(what).c_str());
        result.unchecked += count;
    }
    if (result.unchecked > 0) std::printf("Not checked: %d object(s) in all\n", result.unchecked);
    std::fflush(stdout);
    // A file holding only some of the markers would pass for a scene with fewer faults.
    if (held < markers)
        throw misc::error::whole("%s not written: its %d markers need more than the %d bytes one marker file holds "
                                 "(%d of them fit)",
                                 markerFile, markers, markerImageSize, held);
    parser.close();
    return result;
}
