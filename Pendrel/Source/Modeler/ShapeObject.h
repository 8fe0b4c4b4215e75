// The compiled model file (.cmd): a header, an image of typed records that refer to each other by
// byte offsets from the image start, and the texture names the meshes index.
//
// The image is kept as read. Offsets are resolved when a record is read, through views that check
// them against the image; Load refuses a file whose records do not fit, whose group lists leave
// the record table, whose root or levels are not groups or whose groups contain themselves, so that
// walking a loaded image from the root group always ends and stays inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Graphics
{
// Raised by a view asked for a record or array the image does not hold.
class CmdFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace cmd
{
constexpr int32_t kindGroup = 10;
constexpr int32_t kindTransformChain = 12;
constexpr int32_t kindLod = 31;
constexpr int32_t kindMesh = 34;

constexpr uint32_t headerSize = 56;
constexpr uint32_t groupSize = 48;
constexpr uint32_t transformItemSize = 52;
constexpr uint32_t lodSize = 136;
constexpr uint32_t meshSize = 80;
constexpr uint32_t segmentSize = 28;
constexpr uint32_t colorBlockSize = 48;
constexpr uint32_t nameSize = 32;
constexpr int32_t maxNames = 4096;
constexpr int32_t maxLevels = 16;

struct Group
{
    std::string name; // up to the first NUL of its 32 bytes
    int32_t childCount = 0;
    uint32_t childList = 0; // image offset of childCount record-table entries
};

enum TransformKind : int32_t
{
    translation = 0,
    rotation = 1,
    scale = 2,
    rangeSwitch = 3,
};

struct TransformItem
{
    int32_t kind = 0;
    float a[3] = {};
    float b[3] = {};
    float start = 0; // distance, angle in degrees or scale factor
    float end = 0;
    float argument0 = 0; // range switch: minimum
    float argument1 = 0; // range switch: maximum
    int16_t argument = 0;
    int16_t reverse = 0; // nonzero swaps the two argument values
};

struct Lod
{
    int32_t levelCount = 0; // 0 to 16
    float distances[maxLevels] = {};
    uint32_t levels[maxLevels] = {}; // image offsets of group records
};

struct Mesh
{
    uint32_t colors = 0; // image offset of ambient, diffuse and specular (16 bytes each)
    float ambient[3] = {};
    float diffuse[3] = {};
    float specular[3] = {};
    int32_t texture = -1; // negative: none
    uint32_t positions = 0;
    uint32_t normals = 0;   // 0: none
    uint32_t texCoords = 0; // 0: none
    uint32_t indices = 0;   // 0: none
    int32_t vertexCount = 0;
    int32_t primitiveCount = 0;
    int32_t primitiveKind = 0; // 1 points, 2 lines, 3 triangles
    uint32_t flags = 0;
    // Vertices a primitive uses (0 for an unknown kind).
    int32_t verticesPerPrimitive() const { return primitiveKind >= 1 && primitiveKind <= 3 ? primitiveKind : 0; }
    int64_t indexCount() const { return indices ? int64_t(primitiveCount) * verticesPerPrimitive() : 0; }
};

struct Segment
{
    float a[3] = {};
    float b[3] = {};
};
} // namespace cmd

class gObject
{
public:
    virtual ~gObject() = default;
    virtual int32_t GetType() const { return 1; }
};

class gShapeObject : public gObject
{
public:
    gShapeObject() = default;
    // Reads the file; the prefix takes no part. `textures` is emptied first.
    gShapeObject(const std::string& fileName, const std::string& prefix, std::vector<std::string>& textures);
    gShapeObject(const gShapeObject&) = delete;
    gShapeObject& operator=(const gShapeObject&) = delete;

    int32_t GetType() const override { return 2; }

    // Appends the file's texture names (at most 4096) to `textures`. False for an empty name, a
    // missing file or a damaged one (Error() says why); the object then holds no image.
    bool Load(const std::string& fileName, const std::string& prefix, std::vector<std::string>& textures);
    const std::string& Error() const { return error_; }

    bool HasImage() const { return image_ != nullptr; }
    const std::byte* Image() const { return image_; }
    uint32_t ImageSize() const { return imageSize_; }
    int32_t RecordCount() const { return recordCount_; }
    // Box minimum x, y, z, maximum x, y, z, then two unused floats.
    const float* HeaderBlock() const { return header_; }
    int32_t SegmentCount() const { return segmentTable_ ? segmentCount_ : 0; }
    cmd::Segment GetSegment(int32_t index) const;

    // The record table entry `index`: an image offset.
    uint32_t RecordAt(int32_t index) const;
    int32_t KindAt(uint32_t record) const;
    // The root group lies at image offset 0.
    cmd::Group GetGroup(uint32_t record) const;
    // The record offset of a group's child `index`.
    uint32_t ChildOf(const cmd::Group& group, int32_t index) const;
    std::vector<cmd::TransformItem> GetTransformChain(uint32_t record) const;
    cmd::Lod GetLod(uint32_t record) const;
    cmd::Mesh GetMesh(uint32_t record) const;
    // Per-vertex arrays and index lists of a mesh (empty when it has none).
    std::vector<float> Positions(const cmd::Mesh& mesh) const;
    std::vector<float> Normals(const cmd::Mesh& mesh) const;
    std::vector<float> TexCoords(const cmd::Mesh& mesh) const;
    std::vector<uint16_t> Indices(const cmd::Mesh& mesh) const;

private:
    template <class T>
    T word(uint32_t offset) const;
    void need(uint64_t offset, uint64_t size, const char* what) const;
    void validate();
    void checkGroup(uint32_t record, const char* what) const;
    void checkMesh(uint32_t record) const;
    void checkCycles() const;
    std::vector<float> floats(uint32_t offset, uint64_t count, const char* what) const;
    void release();

    int32_t reserved_[3] = {-1, -1, 0};
    float header_[8] = {};
    std::unique_ptr<std::byte[]> memory_;
    std::byte* image_ = nullptr;
    int32_t recordCount_ = 0;
    uint32_t imageSize_ = 0;
    uint32_t h0_ = 0;
    uint32_t h1_ = 0;
    uint32_t segmentTable_ = 0;
    int32_t segmentCount_ = 0;
    std::string error_;
};
} // namespace Graphics
