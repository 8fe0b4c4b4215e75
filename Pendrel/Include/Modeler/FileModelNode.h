// The root node of a .lom model file: the stored node tree and the mesh data block behind it.
#pragma once

#include "Pendrel/Include/Modeler/ModelNode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Graphics
{
// A .lom file: int32 version (100), int32 payload size P, P bytes of the node tree as the buffer
// serializer writes it, then the mesh data block that geometry nodes address by data offset.
// A damaged file fails its own load with a message; nothing it holds escapes as an exception.
class FileModelNode : public ModelNode
{
public:
    static constexpr int32_t fileVersion = 100;
    static constexpr uint32_t headerSize = 8;

    explicit FileModelNode(ModelNode* parent = nullptr);
    ~FileModelNode() override;

    // The child count (4 bytes), then each top-level child as an object reference stored with no
    // parent. Reading replaces the children; the slots read decide where each child goes.
    void serialize(Brastel::Common::Serializer& s) override;
    ModelNode* Clone() override;
    // Name and masks, and the file's bytes, shared.
    void CopyFrom(const ModelNode& other) override;
    // Hands every geometry node of the subtree its mesh record in this file's data block.
    virtual void BindGeometry(ModelNode* node);

    // Reads the whole file and builds the tree; false with a message when it cannot.
    bool Load(const std::string& path);
    // The bytes are copied and kept (the mesh data block stays addressable); the version is not
    // looked at. False when the tree is damaged (it is dropped) or does not end at the stored
    // payload size (it stays).
    bool ReadFromBuffer(const void* bytes, uint32_t& consumed, int32_t length);
    // Header and tree, no mesh data block. False (with a message) when they do not fit.
    bool WriteToBuffer(int32_t* destination, int32_t& total, int32_t capacity);
    // Header, tree and `meshBlock` written whole to `path` (the earlier file stays on failure).
    bool Save(const std::string& path, const std::vector<uint8_t>& meshBlock);

    uint32_t GetPayloadSize() const { return payloadSize_; }
    // The mesh data block of the file read last and its size (null and 0 without one, also when
    // the payload size leaves the file).
    const uint8_t* GetDataBlock() const;
    size_t GetDataBlockSize() const;
    void* GetGeometryBank() const { return geometryBank_; }

private:
    bool ReadBytes(std::vector<uint8_t> bytes, uint32_t& consumed);
    bool WriteTree(uint8_t* destination, uint32_t capacity, uint32_t& written, std::string& failure);

    void* geometryBank_ = nullptr;
    // Shared with copies of the tree, whose geometries read their mesh records here.
    std::shared_ptr<std::vector<uint8_t>> file_;
    uint32_t payloadSize_ = 0;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::FileModelNode, "class Graphics::FileModelNode");
