// .lom model files: the header, the stored node tree and the mesh data block behind it.
#include "Pendrel/Include/Modeler/FileModelNode.h"

#include "Pendrel/Include/Modeler/AnimTransformNode.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/ModelFactory.h"
#include "Pendrel/Include/Modeler/MultiMaterialNode.h"
#include "Pendrel/Include/Modeler/SelectorNode.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "common/include/dprintf.h"
#include "platform/win32/comptr.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <unordered_set>

namespace Graphics
{
namespace
{
// The model factory, remembering what it made, so that objects a damaged tree names but never
// places can be destroyed after the read.
class RecordingFactory : public Brastel::Common::Factory
{
public:
    // Room is reserved before the inner create, so the push_back in remember cannot throw once the
    // object exists and nothing made goes unrecorded. Capacity requests double and add 16, giving
    // 16, 48, 112 and so on.
    Brastel::Common::Identifiable* create(const Brastel::Common::Identifier& id) override
    {
        // Room first, so that remembering cannot fail once the object exists.
        if (made.size() == made.capacity()) made.reserve(2 * made.size() + 16);
        return remember(globalModelFactory()->create(id));
    }

    std::vector<Brastel::Common::Identifiable*> made;

private:
    Brastel::Common::Identifiable* remember(Brastel::Common::Identifiable* object)
    {
        if (object) made.push_back(object);
        return object;
    }
};

// Adds each track the node holds: the present tracks of an animated transform node, or the
// selector of a selector or multi-material node. Other node kinds add nothing.
void collectTracks(ModelNode* node, std::unordered_set<const void*>& tracks)
{
    if (auto* a = dynamic_cast<AnimTransformNode*>(node))
    {
        if (a->HasPositionTrack()) tracks.insert(a->GetPositionTrack());
        if (a->HasRotationTrack()) tracks.insert(a->GetRotationTrack());
        if (a->HasScaleOrientationTrack()) tracks.insert(a->GetScaleOrientationTrack());
        if (a->HasScaleTrack()) tracks.insert(a->GetScaleTrack());
    }
    else if (auto* s = dynamic_cast<SelectorNode*>(node))
        tracks.insert(s->GetSelector());
    else if (auto* m = dynamic_cast<MultiMaterialNode*>(node))
        tracks.insert(m->GetSelector());
}

// Destroys what the read made but left outside any tree: nodes without a parent (with their
// subtrees) and tracks no node holds.
void dropUnplaced(const std::vector<Brastel::Common::Identifiable*>& made)
{
    // First pass: tracks held by any node the read made, placed or not, count as owned.
    std::unordered_set<const void*> owned;
    for (Brastel::Common::Identifiable* object : made)
        if (auto* node = dynamic_cast<ModelNode*>(object)) collectTracks(node, owned);
    std::vector<Brastel::Common::Identifiable*> lost;
    // Second pass: a node is lost when its parent is still unset after the read, and any other
    // object is lost when no made node holds it. The void cast matches the most-derived address
    // that collectTracks stored.
    for (Brastel::Common::Identifiable* object : made)
    {
        if (auto* node = dynamic_cast<ModelNode*>(object))
        {
            if (!node->GetParent()) lost.push_back(object);
        }
        else if (!owned.count(dynamic_cast<const void*>(object)))
            lost.push_back(object);
    }
    // Deletion waits until both passes are done, so no pass looks at a destroyed object.
    for (Brastel::Common::Identifiable* object : lost) delete object;
}
} // namespace

FileModelNode::FileModelNode(ModelNode* parent) : ModelNode(parent)
{
    setIdentifier(Brastel::Common::classIdentifier<FileModelNode>());
}

FileModelNode::~FileModelNode() = default;

void FileModelNode::serialize(Brastel::Common::Serializer& s)
{
    // The count comes first in both directions; when loading, the stored count overwrites it.
    unsigned int count = static_cast<unsigned int>(children_.size());
    s << count;
    if (!s.isLoading())
    {
        // Top-level children are stored without a parent and stay in their slots.
        for (ModelNode* child : children_)
        {
            if (child) SetParentField(child, nullptr);
            try
            {
                Brastel::Common::serializePointer(s, child);
            }
            catch (...)
            {
                // The parent link is restored before rethrowing, so a failed write leaves the
                // child linked to this node.
                if (child) SetParentField(child, this);
                throw;
            }
            if (child) SetParentField(child, this);
        }
        return;
    }

    ReadScope scope(this);
    // Existing children go before the read. The loop stops at the stored count or at the first
    // failed transfer, and a null pointer read takes no slot.
    DeleteChildren();
    for (unsigned int i = 0; i < count && !s.transferFailed(); ++i)
    {
        ModelNode* child = nullptr;
        Brastel::Common::serializePointer(s, child);
        if (child) PlaceReadChild(child);
    }
}

void FileModelNode::BindGeometry(ModelNode* node)
{
    if (!node) return;
    // Every geometry node in the subtree is attached to the same mesh block; with no block it gets
    // null and size 0.
    if (auto* g = dynamic_cast<GeometryNode*>(node)) g->AttachToImage(GetDataBlock(), GetDataBlockSize());
    for (int32_t i = 0; i < node->GetChildCount(); ++i) BindGeometry(node->GetChild(i));
}

bool FileModelNode::Load(const std::string& path)
{
    file_.reset();
    payloadSize_ = 0;
    std::string text;
    // errno is cleared first, so a failure that sets none logs no error text.
    errno = 0;
    if (!platform::readWholeFile(path, text))
    {
        const int err = errno;
        dprintf("FileModelNode: can't read %s%s\n", path.c_str(), err != 0 ? (": " + platform::fileErrorText(err)).c_str() : "");
        return false;
    }
    // The length must fit the int32_t that ReadFromBuffer takes.
    if (text.size() > static_cast<size_t>(INT32_MAX))
    {
        dprintf("FileModelNode: %s is too large\n", path.c_str());
        return false;
    }
    uint32_t consumed = 0;
    const bool ok = ReadFromBuffer(text.data(), consumed, static_cast<int32_t>(text.size()));
    if (!ok) dprintf("FileModelNode: failed to load %s\n", path.c_str());
    return ok;
}

bool FileModelNode::ReadFromBuffer(const void* bytes, uint32_t& consumed, int32_t length)
{
    // Earlier file bytes are released before the checks, so a rejected buffer leaves no data block
    // behind.
    consumed = 0;
    file_.reset();
    payloadSize_ = 0;
    if (!bytes || length < static_cast<int32_t>(headerSize))
    {
        dprintf("FileModelNode: %d bytes hold no model header\n", length);
        return false;
    }
    try
    {
        const auto* first = static_cast<const uint8_t*>(bytes);
        // The bytes are copied into a vector that ReadBytes keeps, so the caller's buffer need not
        // outlive the model. A bad_alloc from the copy becomes a failed read.
        return ReadBytes(std::vector<uint8_t>(first, first + length), consumed);
    }
    catch (const std::bad_alloc&)
    {
        dprintf("FileModelNode: out of memory for a model of %d bytes\n", length);
        return false;
    }
}

bool FileModelNode::ReadBytes(std::vector<uint8_t> bytes, uint32_t& consumed)
{
    int32_t payload = 0;
    // Bytes 4 to 7 hold the tree's byte count, the second header word that WriteToBuffer and Save
    // write after the version; the version itself is not checked here.
    std::memcpy(&payload, bytes.data() + 4, 4);
    const uint32_t available = static_cast<uint32_t>(bytes.size() - headerSize);
    // file_ is set before the tree is read so that BindGeometry can reach the mesh block. A
    // negative stored size becomes a large unsigned value, for which GetDataBlockSize yields 0.
    file_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    payloadSize_ = static_cast<uint32_t>(payload);

    std::string failure;
    // The factory is handed to the bufferizer, so every object the read creates is recorded for
    // dropUnplaced.
    platform::ComPtr<RecordingFactory> factory(new RecordingFactory);
    try
    {
        platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
        in->setFactory(factory.get());
        in->Open(Brastel::Common::Persistor::Read, file_->data() + headerSize, available);
        serialize(*in);
        in->Close(consumed);
    }
    catch (const char* text)
    {
        failure = text ? text : "";
    }
    catch (const std::string& text)
    {
        failure = text;
    }
    catch (const std::bad_alloc&)
    {
        failure = "out of memory";
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    catch (...)
    {
        failure = "unknown error";
    }
    // Unplaced objects are destroyed whether or not the read threw; on failure the children built
    // so far are deleted as well.
    dropUnplaced(factory->made);
    if (!failure.empty())
    {
        dprintf("FileModelNode: damaged model tree: %s\n", failure.c_str());
        DeleteChildren();
        consumed = 0;
        return false;
    }
    BindGeometry(this);
    // A size mismatch fails the load but leaves the tree read and bound.
    if (consumed != payloadSize_)
    {
        dprintf("FileModelNode: the tree takes %u bytes, the header says %u\n", consumed, payloadSize_);
        return false;
    }
    return true;
}

// Errors thrown as text or as standard exceptions return false with failure set; anything else
// propagates.
bool FileModelNode::WriteTree(uint8_t* destination, uint32_t capacity, uint32_t& written, std::string& failure)
{
    written = 0;
    try
    {
        platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
        out->Open(Brastel::Common::Persistor::Create, destination, capacity);
        serialize(*out);
        out->Close(written);
        return true;
    }
    catch (const char* text)
    {
        failure = text ? text : "";
    }
    catch (const std::string& text)
    {
        failure = text;
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    return false;
}

bool FileModelNode::WriteToBuffer(int32_t* destination, int32_t& total, int32_t capacity)
{
    total = 0;
    if (!destination || capacity < static_cast<int32_t>(headerSize))
    {
        dprintf("FileModelNode: no room for a model header\n");
        return false;
    }
    uint32_t written = 0;
    std::string failure;
    if (!WriteTree(reinterpret_cast<uint8_t*>(destination) + headerSize, static_cast<uint32_t>(capacity) - headerSize,
                   written, failure))
    {
        dprintf("FileModelNode: can't write the model tree: %s\n", failure.c_str());
        return false;
    }
    payloadSize_ = written;
    // The header holds the version word, then the tree's byte count, and total adds headerSize. No
    // mesh block is written here.
    const int32_t header[2] = {fileVersion, static_cast<int32_t>(written)};
    std::memcpy(destination, header, sizeof header);
    total = static_cast<int32_t>(written + headerSize);
    return true;
}

bool FileModelNode::Save(const std::string& path, const std::vector<uint8_t>& meshBlock)
{
    // The tree's size is known only once written: the buffer grows until it fits.
    std::vector<uint8_t> file(4096);
    uint32_t written = 0;
    std::string failure;
    // Any failure of WriteTree, not only lack of room, retries with a buffer four times larger:
    // 4096, 16384 and so on up to 1 GiB, ten tries in all.
    while (!WriteTree(file.data() + headerSize, static_cast<uint32_t>(file.size() - headerSize), written, failure))
    {
        if (file.size() >= (size_t(1) << 30))
        {
            dprintf("FileModelNode: can't write the model tree of %s: %s\n", path.c_str(), failure.c_str());
            return false;
        }
        file.resize(file.size() * 4);
    }
    payloadSize_ = written;
    const int32_t header[2] = {fileVersion, static_cast<int32_t>(written)};
    std::memcpy(file.data(), header, sizeof header);
    // The buffer is cut to header plus tree, and the mesh block goes after them, where
    // GetDataBlock finds it on load.
    file.resize(headerSize + written);
    file.insert(file.end(), meshBlock.begin(), meshBlock.end());
    if (platform::writeFileAtomic(path, file.data(), file.size())) return true;
    dprintf("FileModelNode: can't write %s\n", path.c_str());
    return false;
}

const uint8_t* FileModelNode::GetDataBlock() const
{
    return GetDataBlockSize() ? file_->data() + headerSize + payloadSize_ : nullptr;
}

size_t FileModelNode::GetDataBlockSize() const
{
    // The block is whatever follows the header and the tree. A missing file, a short one or a
    // stored size past its end gives 0; for a 1000-byte file with payloadSize_ 600 the block is
    // 1000 - headerSize - 600 bytes.
    if (!file_ || file_->size() < headerSize || payloadSize_ > file_->size() - headerSize) return 0;
    return file_->size() - headerSize - payloadSize_;
}

ModelNode* FileModelNode::Clone()
{
    return new FileModelNode(parent_);
}

void FileModelNode::CopyFrom(const ModelNode& other)
{
    ModelNode::CopyFrom(other);
    const auto* o = dynamic_cast<const FileModelNode*>(&other);
    // A self-copy or a source of another node kind stops after the base copy.
    if (!o || o == this) return;
    // The copied geometry nodes share the source's geometries, which read their mesh records
    // in these bytes: the copy keeps them as long as it lives.
    file_ = o->file_;
    payloadSize_ = o->payloadSize_;
}
} // namespace Graphics
