/*
 * Reads a forest file of tree placements, resolves each species to a TreeModel resource and draws
 * the forest as one render item with a tree material and an empty custom geometry, then calls each
 * tree's own Parse at its placed position. Init only stores the path. LoadToStep reads the file
 * and builds the geometry, LoadTo also brings every tree to the step, and Unload at step 0 drops
 * the trees and the geometry. The trees_, box_ and mode_ fields are filled while loading and read
 * by Parse.
 */
#include "Pendrel/Source/Modeler/ForestModel.h"

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Materials/Material.h"
#include "Pendrel/Include/Modeler/ModelParser.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Source/Modeler/TreeMaterial.h"
#include "Pendrel/Source/Modeler/TreeModel.h"
#include "math/ClipVolume.h"
#include "platform/win32/paths.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
// Formatted reading of the forest text: each read skips white space first and consumes nothing
// when it fails.
class Scanner
{
public:
    explicit Scanner(const std::string& text) : text_(text) {}

    bool word(std::string& out)
    {
        skip();
        size_t end = at_;
        while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
        if (end == at_) return false;
        out = text_.substr(at_, end - at_);
        at_ = end;
        return true;
    }
    bool integer(int32_t& out)
    {
        skip();
        const char* start = text_.c_str() + at_;
        char* stop = nullptr;
        errno = 0;
        const long value = std::strtol(start, &stop, 10);
        if (stop == start) return false;
        at_ += static_cast<size_t>(stop - start);
        // Out-of-range values clamp instead of failing, still consuming the digits: "5000000000"
        // gives INT32_MAX and "-5000000000" gives INT32_MIN.
        out = errno == 0 && value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value)
                                                                     : (value < 0 ? INT32_MIN : INT32_MAX);
        return true;
    }
    bool real(float& out)
    {
        skip();
        const char* start = text_.c_str() + at_;
        char* stop = nullptr;
        const float value = std::strtof(start, &stop);
        if (stop == start) return false;
        at_ += static_cast<size_t>(stop - start);
        out = value;
        return true;
    }

private:
    void skip()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // The scanner holds a reference, so the text must outlive it.
    const std::string& text_;
    size_t at_ = 0;
};

// File (p, q, r) to model space.
Vector3 placed(float p, float q, float r)
{
    // The last two file axes swap and the new middle one is negated: (1, 2, 3) becomes (1, -3, 2).
    return Vector3(p, -r, q);
}

bool isValid(const Box3& b)
{
    return b.min.x <= b.max.x && b.min.y <= b.max.y && b.min.z <= b.max.z;
}

// The tree's box moved to p; a tree without a box (nothing loaded) stands for the point p.
Box3 placedBox(const TreeModel& tree, const Vector3& p)
{
    const Box3& b = tree.GetBoundingBox();
    if (!isValid(b)) return Box3(p, p);
    return Box3(b.min + p, b.max + p);
}

Matrix4* frameMatrix(const Matrix4& m)
{
    return new (&globalFrameHeap) Matrix4(m);
}
} // namespace

ForestModel::ForestModel() : center_(0, 0, 0) {}

ForestModel::~ForestModel()
{
    // The material is registered, so the resource manager deletes it; the geometry is ours.
    delete geometry_;
}

bool ForestModel::Init(const std::string& path)
{
    filePath_ = path;
    return true;
}

const std::string& ForestModel::GetClassName() const
{
    static const std::string name = "Forest";
    return name;
}

// A record is a word, an integer seed, two ignored reals, a position, a count, then that many more
// positions. The species is the word and the seed, as "oak 7", so "oak 7 0 0 1 2 3 1 4 5 6" places
// two oaks. The first record that fails to read ends the whole list.
std::vector<ForestModel::Placement> ForestModel::ReadPlacements(const std::string& text)
{
    std::vector<Placement> out;
    Scanner in(text);
    for (;;)
    {
        std::string name;
        int32_t seed = 0, count = 0;
        float unused0 = 0, unused1 = 0, p = 0, q = 0, r = 0;
        if (!(in.word(name) && in.integer(seed) && in.real(unused0) && in.real(unused1) && in.real(p) &&
              in.real(q) && in.real(r) && in.integer(count)))
            break;
        const std::string species = name + " " + std::to_string(seed);
        // A tree at a non-finite position would make the forest's bounds non-finite.
        const auto place = [&] {
            if (std::isfinite(p) && std::isfinite(q) && std::isfinite(r)) out.push_back({species, placed(p, q, r)});
        };
        place();
        // When the count overstates the positions, the next record's non-numeric name fails the
        // read, and the outer loop takes it as the next record.
        for (int32_t i = 0; i < count; ++i)
        {
            // A line that does not give three numbers ends the group; what it gave is dropped.
            if (!(in.real(p) && in.real(q) && in.real(r))) break;
            place();
        }
    }
    return out;
}

void ForestModel::ReadForestFile()
{
    // The box is emptied first, so an unreadable file leaves empty bounds and no trees.
    box_.setEmpty();
    std::string text;
    if (!platform::readWholeFile(filePath_, text)) return;
    for (const Placement& placement : ReadPlacements(text))
    {
        Resource* found = resourcer ? resourcer->getResource(resourceModel, placement.species) : nullptr;
        auto* tree = dynamic_cast<TreeModel*>(found);
        // Species that are missing, or that are not TreeModel resources, are skipped.
        if (!tree) continue;
        // The tree is loaded to step 1 before its box is used; a tree still without a valid box
        // adds only its position to the bounds.
        tree->LoadToStep(1);
        box_.merge(placedBox(*tree, placement.position));
        tree->SetMode(mode_);
        trees_.push_back({tree, placement.position, mode_});
    }
    center_ = box_.center();
    radius_ = box_.radius();
}

void ForestModel::BuildGeometry()
{
    const Graphics::TreeMaterialColors colors{{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, 0.0f};
    material_ = Graphics::CreateTreeMaterial("SpeedForest", "CompositeTreeMap", &colors);
    // Without the material no geometry is made, and a resource that is not a Geometry is deleted.
    if (!material_) return;
    Resource* made = resourcer->createResource(resourceGeometry, "Standart");
    geometry_ = dynamic_cast<Graphics::Geometry*>(made);
    if (!geometry_)
    {
        delete made;
        return;
    }
    Graphics::CustomGeometry* custom = geometry_->GetCustomGeometry();
    if (!custom) return;
    custom->SetPrimitiveType(2);
    custom->SetVertices({});
    custom->SetNormals({});
    custom->SetTexCoords({}, 0);
    custom->SetIndices({});
}

void ForestModel::LoadToStep(int step)
{
    // Step 0 loads nothing, and once loaded_ is set or trees exist the file is not read again.
    if (step == 0 || !trees_.empty() || loaded_) return;
    ReadForestFile();
    BuildGeometry();
    loaded_ = true;
}

void ForestModel::Unload(int step)
{
    if (step != 0) return;
    trees_.clear();
    if (geometry_)
    {
        delete material_;
        delete geometry_;
        material_ = nullptr;
        geometry_ = nullptr;
    }
}

void ForestModel::LoadTo(int step)
{
    // This model loads first, then every tree is brought to the same step.
    LoadToStep(step);
    for (const TreeRecord& record : trees_) record.tree->LoadTo(step);
}

void ForestModel::Parse(Graphics::ModelInstance* instance, Graphics::ModelParser* parser, const Matrix4* transform,
                        ModelDrawCache* cache)
{
    if (!loaded_ || !parser) return;
    const Matrix4 world = transform ? *transform : Matrix4();
    const Graphics::ViewParams* view = renderer ? &renderer->GetViewParams() : nullptr;
    // d stays -1 without a view or outside a render pass, so it passes the distance test below.
    float d = -1.0f;
    if (parser->GetKind() == Graphics::parserRender)
    {
        auto* render = static_cast<Graphics::RenderParser*>(parser);
        // d is the distance from the view position to the forest's world origin, less the radius.
        if (view) d = (view->frame.translation - world.translation).length() - radius_;
        Graphics::RenderItem* item = render->NewItem(0);
        // Any failure while building the item returns before the trees are parsed as well.
        if (!item) return;
        const Matrix4* placedWorld = frameMatrix(world);
        if (!placedWorld) return;
        item->geometry = geometry_;
        item->material = material_;
        item->world = placedWorld;
        item->effects = cache;
        if (!item->firstArguments.resize(3)) return;
        item->firstArguments.at(0) = 300.0f;
        item->firstArguments.at(1) = 320.0f;
        item->firstArguments.at(2) = static_cast<float>(mode_);
        render->AddItem(item);
    }
    // Trees are parsed only when mode_ is positive, the second rotation row of the world matrix is
    // longer than 0.6 and d is below 870. A view 1000 away from a forest of radius 100 gives d =
    // 900, so no trees are parsed.
    if (mode_ <= 0 || world.rot[1].length() <= 0.6f || d >= 870.0f) return;
    std::unique_ptr<ClipVolume> volume(view ? view->GetClipVolume() : nullptr);
    for (const TreeRecord& record : trees_)
    {
        // The forest's mode is passed to each tree before its Parse.
        record.tree->SetMode(mode_);
        const Vector3 p = world.transformPoint(record.position);
        if (volume)
        {
            const Box3 b = placedBox(*record.tree, p);
            // A tree whose placed box the clip volume rates 3 is skipped; without a volume every
            // tree is parsed.
            if (volume->testBox(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z) == 3) continue;
        }
        const Matrix4* at = frameMatrix(Matrix4(p));
        if (!at) return;
        record.tree->Parse(instance, parser, at, cache);
    }
}
