// A forest: trees of the tree-kit species placed from a forest text file (.stf), drawn as one
// forest item followed by the trees in view.
#pragma once

#include "Pendrel/Source/Modeler/DefModel.h"

#include <string>
#include <vector>

class TreeModel;

namespace Graphics
{
class Geometry;
class Material;
} // namespace Graphics

class ForestModel : public Graphics::DefModel
{
public:
    struct TreeRecord
    {
        TreeModel* tree;
        Vector3 position;
        int32_t mode;
    };
    // One placement of the forest file: the species text ("name seed") and the position.
    struct Placement
    {
        std::string species;
        Vector3 position;
    };

    ForestModel();
    ~ForestModel() override;

    // The path becomes the forest file; the name is left to the caller.
    bool Init(const std::string& path) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return trees_.empty() ? 0 : 1; }
    int GetCurrentStep() const override { return GetStep(); }
    int GetMaxStep() const override { return 1; }
    // Reads the file and makes the forest's material and geometry, once in the forest's life.
    void LoadToStep(int step) override;
    // Step 0 empties the forest for good.
    void Unload(int step) override;
    void LoadTo(int step) override;

    const Box3& GetBoundingBox() const override { return box_; }
    const Vector3& GetCenter() const override { return center_; }
    float GetRadius() const override { return radius_; }
    int GetArgumentCount() const override { return 0; }
    float GetArgumentMin(int) const override { return 0.0f; }
    float GetArgumentMax(int) const override { return 0.0f; }
    int GetConnectorCount() const override { return 0; }
    Graphics::ModelConnector* FindConnector(const std::string&) override { return nullptr; }
    Graphics::ModelConnector* GetConnector(int) override { return nullptr; }
    // Render parses get one forest item, then every tree near enough and in view is parsed at
    // its place; other parsers get the trees in view. Does not touch the model.
    void Parse(Graphics::ModelInstance* instance, Graphics::ModelParser* parser, const Matrix4* transform,
               ModelDrawCache* cache) override;
    Graphics::Model* Clone() override { return nullptr; }

    void SetMode(int32_t mode) { mode_ = mode; }
    int32_t GetMode() const { return mode_; }
    bool IsLoaded() const { return loaded_; }
    const std::string& GetForestFile() const { return filePath_; }
    const std::vector<TreeRecord>& GetTrees() const { return trees_; }
    Graphics::Geometry* GetForestGeometry() const { return geometry_; }
    Graphics::Material* GetForestMaterial() const { return material_; }

    // The placements of a forest file's text, in file order: groups of a header
    // "name seed a b p q r count" and up to count lines "p q r", each placing one tree at
    // (p, -r, q); reading ends at the first header that does not read.
    static std::vector<Placement> ReadPlacements(const std::string& text);

private:
    void ReadForestFile();
    void BuildGeometry();

    int32_t mode_ = 1;
    bool loaded_ = false;
    std::string filePath_;
    Box3 box_;
    Vector3 center_;
    float radius_ = 0.0f;
    std::vector<TreeRecord> trees_;
    Graphics::Geometry* geometry_ = nullptr;
    Graphics::Material* material_ = nullptr;
};
