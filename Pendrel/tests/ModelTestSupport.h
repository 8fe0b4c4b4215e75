// Test doubles for node trees: recording parsers and an instance that records its connectors.
#pragma once

#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/Geometry.h"
#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Modeler/ModelConnector.h"
#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "Pendrel/Include/Modeler/ModelParser.h"
#include "Pendrel/Include/Materials/Material.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "math/Matrix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace modeltest
{
// Compares the three components separately with EXPECT_NEAR, so a failure names the component that
// differs and the test goes on; the default tolerance of 1e-4 absorbs rounding in computed values.
inline void expectVector(const Vector3& actual, const Vector3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Hands out heap items until `limit` of them were given (then null); keeps a copy of every
// world matrix it receives, so the frame heap may be reset after the parse.
class RecordingRenderParser : public Graphics::RenderParser
{
public:
    // The default limit of 1 << 30 is far above any count a test makes; a small limit makes
    // NewItem answer null once that many items exist, which drives the parsed code's handling of a
    // heap that has run out.
    explicit RecordingRenderParser(int limit = 1 << 30) : limit_(limit) {}

    // One AddItem call: the item pointer, a copy of its world matrix taken during the call, and
    // whether the item had a world at all (when it had none, world is a default-constructed
    // Matrix4).
    struct Entry
    {
        Graphics::RenderItem* item;
        Matrix4 world;
        bool hasWorld;
    };

    // Both reserved hooks are left empty.
    void Reserved1(void*, void*) override {}
    void Reserved2(void*) override {}
    // The int32_t argument is ignored; made_ owns each item for the parser's whole life, so the
    // pointers kept in added stay valid after the parse.
    Graphics::RenderItem* NewItem(int32_t) override
    {
        // With a limit of 2, the first two calls hand out items and the third answers null,
        // because made_.size() is then 2.
        if (static_cast<int>(made_.size()) >= limit_) return nullptr;
        made_.push_back(std::make_unique<Graphics::RenderItem>(false));
        return made_.back().get();
    }
    void AddItem(Graphics::RenderItem* item) override
    {
        // The matrix is copied, not its pointer, because the world may live in the frame heap,
        // which may be reset once the parse ends.
        added.push_back({item, item->world ? *item->world : Matrix4(), item->world != nullptr});
    }

    // Each added item in call order, for tests to inspect after the parse.
    std::vector<Entry> added;

private:
    int limit_;
    std::vector<std::unique_ptr<Graphics::RenderItem>> made_;
};

// Records each geometry test; answers `answer`.
class RecordingIntersectionParser : public Graphics::IntersectionParser
{
public:
    // One geometry test: the geometry, its part name, a copy of the world (a default Matrix4 when
    // the world pointer was null) and the argument count at the time of the call.
    struct Entry
    {
        Graphics::Geometry* geometry;
        std::string part;
        Matrix4 world;
        int argumentCount;
    };

    bool TestGeometry(Graphics::Geometry* geometry, Graphics::ArgumentArray& arguments, const Matrix4* world,
                      const std::string& part) override
    {
        tested.push_back({geometry, part, world ? *world : Matrix4(), arguments.size()});
        // Tests set answer to false to make every geometry test fail.
        return answer;
    }

    std::vector<Entry> tested;
    bool answer = true;
};

// Records each segment and geometry test; answers `answer` to segments.
class RecordingSegmentParser : public Graphics::SegmentParser
{
public:
    struct Entry
    {
        std::string name;
        Vector3 from;
        Vector3 to;
    };

    // Only the part name is recorded, and the result is true whatever answer holds, so answer
    // steers the segment tests alone.
    bool TestGeometry(Graphics::Geometry*, Graphics::ArgumentArray&, const Matrix4*, const std::string& part) override
    {
        geometries.push_back(part);
        return true;
    }
    bool TestSegment(const std::string& name, const Vector3& from, const Vector3& to) override
    {
        // Name and both end points are stored by value, so the caller's vectors may change
        // afterwards.
        segments.push_back({name, from, to});
        return answer;
    }

    std::vector<Entry> segments;
    std::vector<std::string> geometries;
    bool answer = true;
};

// A geometry with a fixed box and an editable description; records the steps it is asked for.
class FakeGeometry : public Graphics::Geometry, public Graphics::CustomGeometry
{
public:
    // The default box runs from -1 to 1 on each axis.
    explicit FakeGeometry(Box3 box = Box3(Vector3(-1, -1, -1), Vector3(1, 1, 1))) : box_(box) {}

    const std::string& GetClassName() const override
    {
        static const std::string name = "FakeGeometry";
        return name;
    }
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return step; }
    // LoadToStep and Unload both just store the asked step, so a test reads back the last step
    // requested, whichever way it went.
    int GetMaxStep() const override { return 3; }
    void LoadToStep(int s) override { step = s; }
    void Unload(int s) override { step = s; }

    const Box3* GetBoundingBox() const override { return &box_; }
    float GetRadius() const override { return box_.radius(); }
    // centre_ is not derived from box_; the radius comes from the box.
    const Vector3* GetCenter() const override { return &centre_; }
    uint32_t GetPrimitiveCount() const override { return 0; }
    void Draw(const Graphics::RenderItem&) override {}
    // Always reports no hit, so segment tests never find one in this geometry.
    bool IntersectSegment(const Vector3&, const Vector3&, float*, Vector3*) override { return false; }
    IDirect3DVertexBuffer8* GetVertexBuffer() const override { return nullptr; }
    // Answers itself, so the description setters below write into the public fields that tests
    // read.
    Graphics::CustomGeometry* GetCustomGeometry() override { return this; }
    // Copies the stored vertices and reports success even when there are none.
    bool ReadPositions(std::vector<Vector3>& out) const override
    {
        out = vertices;
        return true;
    }
    // Keeps only the pointer and size and copies no bytes, so the record must outlive any test
    // that reads image.
    bool SetFromImage(const void* record, size_t available) override
    {
        image = record;
        imageSize = available;
        return true;
    }

    void SetPrimitiveType(int type) override { primitive = type; }
    void SetTransformed(bool) override {}
    void SetVertices(const std::vector<Vector3>& v) override { vertices = v; }
    void SetIndices(const std::vector<uint16_t>& i) override { indices = i; }
    void SetNormals(const std::vector<Vector3>& n) override { normals = n; }
    // The set index is ignored: only one set of texture coordinates is kept and each call replaces
    // it.
    void SetTexCoords(const std::vector<Vector3>& t, int) override { texCoords = t; }
    void SetColors(const std::vector<Graphics::CustomColor>& c) override { colors = c; }
    int GetPrimitiveType() const override { return primitive; }
    // Always false; SetTransformed stores nothing.
    bool IsTransformed() const override { return false; }
    const std::vector<Vector3>& GetVertices() override { return vertices; }
    const std::vector<uint16_t>& GetIndices() const override { return indices; }
    const std::vector<Vector3>& GetNormals() const override { return normals; }
    const std::vector<Vector3>& GetTexCoords(int) const override { return texCoords; }
    const std::vector<Graphics::CustomColor>& GetColors() const override { return colors; }
    bool HasTranslucentColors() const override { return false; }

    int step = 0;
    int primitive = 2;
    std::vector<Vector3> vertices;
    std::vector<uint16_t> indices;
    std::vector<Vector3> normals;
    std::vector<Vector3> texCoords;
    std::vector<Graphics::CustomColor> colors;
    const void* image = nullptr;
    size_t imageSize = 0;

private:
    Box3 box_;
    Vector3 centre_;
};

// A material that records the step it is asked for.
class FakeMaterial : public Graphics::Material
{
public:
    // A function-local static, so the returned reference stays valid after the call.
    const std::string& GetClassName() const override
    {
        static const std::string name = "FakeMaterial";
        return name;
    }
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return step; }
    int GetMaxStep() const override { return 3; }
    // Like FakeGeometry, both LoadToStep and Unload just store the asked step.
    void LoadToStep(int s) override { step = s; }
    void Unload(int s) override { step = s; }
    void Render(const Graphics::RenderItem&) override {}
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 0; }
    Graphics::Texture* GetTexture(int) override { return nullptr; }

    int step = 0;
};

// A fake material whose editable description a model file fills.
class DescribedMaterial : public FakeMaterial
{
public:
    // Answers the address of its own member, so whatever a model file writes into the description
    // stays on this object for the test to read.
    Graphics::CustomMaterial* GetCustomMaterial() override { return &description; }
    Graphics::CustomMaterial description;
};

// Makers to register with the resource manager.
inline ::Resource* makeFakeGeometry(int, const std::string&)
{
    // Both makers ignore the kind and the name; every call returns a new object.
    return new FakeGeometry;
}

inline ::Resource* makeDescribedMaterial(int, const std::string&)
{
    return new DescribedMaterial;
}

// An instance with arguments set from a list, recording every connector a parse reports.
class RecordingInstance : public Graphics::ModelInstanceImpl
{
public:
    struct Connector
    {
        std::string name;
        int kind;
        Matrix4 world;
    };

    explicit RecordingInstance(std::vector<float> arguments = {})
    {
        // The constructor goes through SetArguments, so an instance built from a list and one
        // given the list later hold the same values.
        SetArguments(arguments);
    }
    void SetArguments(const std::vector<float>& values)
    {
        // The array is resized to the list's length and then filled in order; an empty list leaves
        // an empty array.
        arguments_.resize(static_cast<int>(values.size()));
        for (int i = 0; i < static_cast<int>(values.size()); ++i) arguments_.at(i) = values[static_cast<size_t>(i)];
    }
    void ParseConnector(Graphics::ModelConnector* connector, Graphics::ModelParser* parser, const Matrix4* world) override
    {
        // Records rather than parses: the connector's name, the parser's kind and a copy of the
        // world (a default Matrix4 when null); the base class is not called.
        connectors.push_back({connector->GetName(), parser->GetKind(), world ? *world : Matrix4()});
    }

    std::vector<Connector> connectors;
};
} // namespace modeltest
