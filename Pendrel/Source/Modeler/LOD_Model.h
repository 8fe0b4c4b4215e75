// A model of several model files, one per level of detail, with an optional collision model and
// skins: materials an animation argument picks.
#pragma once

#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Source/Modeler/DefModel.h"
#include "common/include/ConfigParser.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Graphics
{
class ModelManager;

// Step k: the first k children of the root are loaded. The root is a LodModelNode whose children
// are the level nodes and the collision node.
class LOD_Model : public DefModel
{
public:
    struct SkinEntry
    {
        float value;
        std::string materialKind;
        std::string texture;
    };
    struct Skin
    {
        std::string name;
        int32_t argument = 0;
        std::vector<SkinEntry> entries;
    };

    LOD_Model() = default;

    int GetStep() const override { return loadedLevels_; }
    // Child slots of the root, empty ones and the collision node included.
    int GetMaxStep() const override;
    // Loads levels up to the step, one child slot at a time; a level that fails is dropped.
    void LoadToStep(int step) override;
    // Frees the trees of the loaded levels above the step; the level nodes stay.
    void Unload(int step) override;
    // Intersection and segment parses walk the collision model when there is one.
    void Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, ModelDrawCache* cache) override;
    Model* Clone() override;
    void AnalyseMultiMaterial(MultiMaterialNode* node) override;
    void AnalyseGeometry(GeometryNode* node) override;

    // The .skins file: levels from "models", skins from each "argument". False when the file
    // does not read or holds a bad value (reported); the model is then left without levels.
    bool ReadSkinsFile(const std::string& path, ModelManager* manager);
    // A model block: "lod" levels and a "collision" model, which is loaded at once. False when
    // the collision model does not load or a value is bad (both reported); a bad value leaves
    // the model without levels.
    bool ReadModels(const ConfigParser::iterator& block, ModelManager* manager);
    // One "skin" block for argument a; false without a "value" or with a bad value (reported,
    // and the model is left without levels or skins).
    bool ReadSkin(int32_t a, const ConfigParser::iterator& skin);
    // An unloaded node for the model file f (found through the manager when one is given) under
    // the parent; null for a file that is not found or not a .cmd or .lom file.
    ModelNode* CreateLevelNode(const std::string& f, ModelNode* parent, ModelManager* manager);
    // Loads the file named by the node's name; true for null, false for other node classes.
    bool LoadLevelNode(ModelNode* node);
    // The argument of the skin picks, from each entry's value on, that entry's material.
    void ApplySkin(MultiMaterialNode* node, const Skin& skin);

    ModelNode* GetCollisionNode() const { return collision_; }
    // By name without regard to case; null when none.
    const Skin* FindSkin(const std::string& name) const;

private:
    void ReadModelsChecked(const ConfigParser::iterator& block, ModelManager* manager);
    // Loads the collision node; one that fails is reported and dropped.
    bool LoadCollision();
    void ReadSkinChecked(int32_t a, const ConfigParser::iterator& skin, bool& hadValue);
    // Gives the copy of this model's tree the looks its files give, without the skins.
    void ShowPlainLooks(const ModelNode* source, ModelNode* copy) const;
    // Forgets the looks of nodes no longer in the tree.
    void ForgetFreedLooks();
    // Reports a bad value and drops the levels and skins read so far.
    void Reject(const std::string& source, const std::string& why);

    int32_t loadedLevels_ = 0;
    ModelNode* collision_ = nullptr;
    std::map<std::string, Skin> skins_; // lower-cased names
    // How each skinned node looked before its skin: a geometry node's own geometry and material
    // with the node skinning added under it, or a multi-material node's selector and list.
    struct PlainLook
    {
        ModelNode* added = nullptr;
        Geometry* geometry = nullptr;
        Material* material = nullptr;
        std::unique_ptr<MultiMaterialNode> selection;
    };
    std::map<const ModelNode*, PlainLook> plainLooks_;
};
} // namespace Graphics
