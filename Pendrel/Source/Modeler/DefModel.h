// The model of one .cmd or .lom file: its node tree and what the load learns from it.
#pragma once

#include "Pendrel/Source/Modeler/Model.h"

#include <map>
#include <string>
#include <vector>

namespace Graphics
{
class AnimationBase;
class AnimTransformNode;
class FastNopNode;
class GeometryNode;
class HelperNode;
class MultiMaterialNode;
class SelectorNode;
class TransformNode;
class UserBoxNode;

class DefModel : public SkinnedModel
{
public:
    DefModel();
    DefModel(const DefModel&) = delete;
    DefModel& operator=(const DefModel&) = delete;
    ~DefModel() override;

    // Name and file path both become `path`.
    bool Init(const std::string& path) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 2.0f; }
    int GetStep() const override { return root_ ? 1 : 0; }
    int GetMaxStep() const override { return failed_ ? 0 : 1; }
    // Reads the file once; a failure is remembered and never retried.
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void LoadTo(int step) override;
    void serialize(Brastel::Common::Serializer& serializer) override;

    const Box3& GetBoundingBox() const override { return box_; }
    const Box3& GetUserBox() const override { return userBox_; }
    const Vector3& GetCenter() const override { return center_; }
    float GetRadius() const override { return radius_; }
    int GetArgumentCount() const override { return static_cast<int>(ranges_.size()); }
    float GetArgumentMin(int argument) const override { return ranges_[static_cast<size_t>(argument)].min; }
    float GetArgumentMax(int argument) const override { return ranges_[static_cast<size_t>(argument)].max; }
    int GetConnectorCount() const override { return static_cast<int>(connectors_.size()); }
    ModelConnector* FindConnector(const std::string& name) override;
    ModelConnector* GetConnector(int index) override;
    void Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, ModelDrawCache* cache) override;
    Model* Clone() override;
    void CollectMaterials(MaterialList& list) override;
    void ReplaceMaterial(Material* old, Material* replacement) override;

    // Each does nothing for a null argument. Tracks and nodes without an argument (a negative
    // index) widen no range.
    virtual void AnalyseAnimation(AnimationBase* track);
    virtual void AnalyseAnimTransform(AnimTransformNode* node);
    virtual void AnalyseSelector(SelectorNode* node);
    virtual void AnalyseMultiMaterial(MultiMaterialNode* node);
    virtual void AnalyseUserBox(UserBoxNode* node);
    virtual void AnalyseGeometry(GeometryNode* node);
    virtual void AnalyseFastNop(FastNopNode* node);
    // Empties the user box, the counts and the connectors; the argument ranges stay.
    virtual void ResetAnalysis();
    // The node, then its children, depth first.
    virtual void AnalyseNode(ModelNode* node);

    ModelNode* GetRootNode() const { return root_; }
    // The first node of exactly that name, depth first; null when none.
    ModelNode* FindNode(const std::string& name) const;
    // The transform node of that name, or the deepest transform under it along first children.
    TransformNode* FindTransformNode(const std::string& name) const;

    bool HasFailed() const { return failed_; }
    int GetPrimitiveCount() const { return primitiveCount_; }
    int GetNodeCount() const { return nodeCount_; }
    int GetGeometryNodeCount() const { return geometryNodeCount_; }
    const std::string& GetFilePath() const { return filePath_; }

    // Argument numbers above this come only from damaged files and get no range.
    static constexpr int32_t maxArgument = 65535;

protected:
    struct Range
    {
        float min = 0.0f;
        float max = 0.0f;
    };
    void Widen(int32_t argument, float low, float high);
    // Boxes, centre and radius from the tree at root_.
    void Measure();
    // Masks, analysis and bounds of the tree at root_, as a completed load leaves them.
    void AnalyseLoadedTree();
    // The connector tables anew from the tree under `node`, in the order the analysis meets them.
    void CollectConnectors(ModelNode* node);
    // Appended, and entered under its name: a later one of the same name replaces the earlier.
    void AddConnector(HelperNode* helper);

    ModelNode* root_ = nullptr;
    bool failed_ = false;
    int32_t primitiveCount_ = 0;
    int32_t nodeCount_ = 0;
    int32_t geometryNodeCount_ = 0;
    std::string filePath_;
    Box3 box_;
    Box3 userBox_;
    Vector3 center_;
    float radius_ = 0.0f;
    std::vector<Range> ranges_;
    std::vector<HelperNode*> connectors_;
    std::map<std::string, HelperNode*> connectorsByName_; // lower-cased names
};
} // namespace Graphics
