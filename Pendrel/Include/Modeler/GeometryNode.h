// The leaf that makes a model visible and hittable: one geometry and one material.
#pragma once

#include "Pendrel/Include/Modeler/ModelNode.h"

#include <cstddef>
#include <cstdint>

namespace Graphics
{
class Geometry;
class RenderParser;

// Geometry and material belong to the resource manager. Mask 1 (render).
class GeometryNode : public ModelNode
{
public:
    explicit GeometryNode(ModelNode* parent = nullptr);

    // Base fields, data offset and parameter, the geometry (kind, parameters) and the material
    // (kind, name, parameters). Reading stops at a kind that cannot be made, with a message.
    void serialize(Brastel::Common::Serializer& s) override;
    // The children's union with the geometry's box.
    void UpdateBoundingBox() override;
    void LoadTo(int32_t step) override;
    void CollectMaterials(MaterialList& list) override;
    void ReplaceMaterial(Material* old, Material* replacement) override;
    // Render parses get an item, intersection parses a geometry test; then the children.
    bool Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, EffectList* effects) override;
    ModelNode* Clone() override;
    void CopyFrom(const ModelNode& other) override;

    // One NewItem/AddItem pair when there is a geometry or a material; false when the parser
    // has no item to give.
    virtual bool RenderPass(ModelInstance* instance, RenderParser* parser, const Matrix4* transform, EffectList* effects);
    virtual bool IntersectPass(ModelInstance* instance, ModelParser* parser, const Matrix4* transform);
    // Hands the geometry its mesh record at the data offset of a model file's mesh data block of
    // `size` bytes. False without a geometry, for an offset outside the block, or a record the
    // geometry refuses.
    virtual bool AttachToImage(const uint8_t* block, size_t size);

    void SetDataRef(uint32_t offset, uint32_t parameter)
    {
        dataOffset_ = offset;
        dataParameter_ = parameter;
    }
    void GetDataRef(uint32_t& offset, uint32_t& parameter) const
    {
        offset = dataOffset_;
        parameter = dataParameter_;
    }
    void SetGeometry(Geometry* geometry) { geometry_ = geometry; }
    Geometry* GetGeometry() const { return geometry_; }
    void SetMaterial(Material* material) { material_ = material; }
    Material* GetMaterial() const { return material_; }

protected:
    Geometry* geometry_ = nullptr;
    Material* material_ = nullptr;
    uint32_t dataOffset_ = 0;
    uint32_t dataParameter_ = 0;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::GeometryNode, "class Graphics::GeometryNode");
