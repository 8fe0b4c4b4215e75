// Fuzz target: arbitrary bytes loaded as a compound file through the storage serializer (as the
// whole file, and as the table and data streams of a well-formed file), and as the input of the
// buffer serializers. Every failure must be one of the serializers' thrown texts.
#include "common/tests/PersistTestSupport.h"

#include "common/include/Serializer/Bufferizer.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "platform/fuzz/CompoundImage.h"
#include "platform/ole/storage.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "tools/testing/TempDir.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace persist_test;

namespace
{
const testing_support::TempDir& scratch()
{
    static testing_support::TempDir dir;
    return dir;
}

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Exposes the opening on a compound file that is already open.
class FuzzStorageSerializer : public StorageSerializer
{
public:
    using StorageSerializer::openOn;
};

// One writable compound file for the whole run, whose two streams each input replaces; it is
// written once, at exit, so no input pays for a file.
IStorage* splitStore()
{
    static platform::ComPtr<IStorage> root = [] {
        platform::ComPtr<IStorage> made;
        StgCreateDocfile(wide(scratch() / "split.stg").c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &made);
        return made;
    }();
    return root;
}

bool fillSplitStore(const std::string& table, const std::string& data)
{
    IStorage* root = splitStore();
    if (!root) return false;
    const std::pair<const char16_t*, const std::string*> streams[] = {{u"Table", &table}, {u"StorageSerializer v.3", &data}};
    for (auto& [name, bytes] : streams)
    {
        root->DestroyElement(name);
        platform::ComPtr<IStream> s;
        ULONG n = 0;
        if (FAILED(root->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s))) return false;
        s->Write(bytes->data(), static_cast<ULONG>(bytes->size()), &n);
    }
    return true;
}

// Reads a few values and object references; a thrown text ends it.
template <class Open>
void loadThrough(Open open)
{
    try
    {
        platform::ComPtr<Serializer> s = open();
        if (!s) return;
        s->setFactory(nodeFactory());
        int head = 0;
        TestNode* node = nullptr;
        *s << head;
        serializePointer(*s, node);
        // The chain may loop back to any of its nodes: each is visited once.
        std::set<TestNode*> seen;
        for (TestNode* n = node; n && seen.insert(n).second; n = n->left)
        {
            volatile size_t length = n->label.size();
            (void)length;
            if (n->right) (void)n->right->value;
        }
        std::string text;
        serializeString(*s, text);
        // an owner may delete what it loaded before the reader goes, past the reader's counts
        delete node;
        // and read on: a reference back to it names nothing, and takes none of the bytes after it
        TestNode* again = nullptr;
        serializePointer(*s, again);
        if (again) (void)again->value;
        *s << head;
    }
    catch (const char*)
    {
    }
    catch (const std::string&)
    {
    }
}

platform::ComPtr<FuzzStorageSerializer> openStore(IStorage* storage)
{
    platform::ComPtr<FuzzStorageSerializer> s(new FuzzStorageSerializer);
    s->openOn(storage, Persistor::Read);
    return s;
}

void loadStore(IStorage* storage)
{
    loadThrough([&] { return platform::ComPtr<Serializer>(openStore(storage).get()); });
    // objects by name, through the offset table
    try
    {
        platform::ComPtr<FuzzStorageSerializer> s = openStore(storage);
        s->setFactory(nodeFactory());
        std::vector<Record> records;
        for (auto& [record, offset] : s->getOffsetTable())
            if (records.size() < 8) records.push_back(record);
        for (Record& r : records)
        {
            Persistable* object = nullptr;
            try
            {
                s->load(r.identifier, r.name, &object);
            }
            catch (const char*)
            {
            }
            if (object) object->Release();
        }
    }
    catch (const char*)
    {
    }
    catch (const std::string&)
    {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // the bytes as a whole compound file
    platform::ComPtr<IStorage> image;
    if (SUCCEEDED(platform::ole::openStorageOnMemory(data, size, &image))) loadStore(image);
    image.reset();
    // the bytes as table and data streams, split at the first byte's position
    size_t split = size ? data[0] % size : 0;
    if (fillSplitStore(input.substr(split), input.substr(0, split))) loadStore(splitStore());
    // the bytes as a buffer serializer's input
    std::vector<unsigned char> block(input.begin(), input.end());
    loadThrough([&] {
        platform::ComPtr<CommonBufferizer> b(CommonBufferizer::Create());
        b->Open(Persistor::Read, block.data(), static_cast<uint32_t>(block.size()));
        return platform::ComPtr<Serializer>(b.get());
    });
    platform::ComPtr<Bufferizer> plain(new Bufferizer(input.data(), static_cast<uint32_t>(input.size())));
    int i = 0;
    double d = 0;
    std::string s;
    std::vector<std::string> strings;
    *plain << i << d;
    serializeString(*plain, s);
    serializeVector(*plain, strings);
    return 0;
}

namespace
{
// A stored file of a chain of nodes whose last links back to node `back`, as the storage
// serializer writes it.
std::string storedChain(int length, int back)
{
    const std::string path = scratch() / "seed.stg";
    std::vector<platform::ComPtr<TestNode>> nodes;
    for (int i = 0; i < length; ++i) nodes.emplace_back(new TestNode(i + 1, std::string(1, static_cast<char>('a' + i))));
    for (int i = 0; i < length; ++i)
    {
        nodes[static_cast<size_t>(i)]->left = nodes[static_cast<size_t>(i + 1 < length ? i + 1 : back)].get();
        nodes[static_cast<size_t>(i)]->right = nodes[static_cast<size_t>(length - 1 - i)].get();
    }
    platform::ComPtr<StorageSerializer> out(new StorageSerializer(path, Persistor::Create));
    int head = 5;
    *out << head;
    TestNode* p = nodes.front().get();
    serializePointer(*out, p);
    std::string tail = "tail";
    serializeString(*out, tail);
    serializePointer(*out, p);
    *out << head;
    out->close();
    for (auto& n : nodes) n->left = n->right = nullptr;
    std::string file;
    platform::readWholeFile(path, file);
    return file;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    // Two nodes looping to the first; four whose last loops back to the second.
    seeds.push_back(storedChain(2, 0));
    seeds.push_back(storedChain(4, 1));
    const std::string path = scratch() / "seed.stg";
    // table and data streams as the split form takes them, and again in a version 4 file
    platform::ComPtr<IStorage> root;
    if (SUCCEEDED(StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root)))
    {
        std::string parts[2];
        const char16_t* names[2] = {u"StorageSerializer v.3", u"Table"};
        for (int k = 0; k < 2; ++k)
        {
            platform::ComPtr<IStream> s;
            if (FAILED(root->OpenStream(names[k], nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s))) continue;
            char buf[512];
            ULONG n = 0;
            while (SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0) parts[k].append(buf, n);
        }
        if (!parts[0].empty() && parts[0].size() < 256)
        {
            std::string joined = parts[0] + parts[1];
            joined[0] = static_cast<char>(parts[0].size());  // the split falls after the data
            seeds.push_back(joined);
        }
        seeds.push_back(fuzz_seeds::compoundImage(4, {{names[0], parts[0]}, {names[1], parts[1]}}));
    }
    // a buffer of a small graph
    unsigned char block[512];
    platform::ComPtr<TestNode> n(new TestNode(3, "n"));
    n->left = n.get();
    platform::ComPtr<CommonBufferizer> b(CommonBufferizer::Create());
    b->Open(Persistor::Create, block, sizeof block);
    int head = 7;
    *b << head;
    TestNode* p = n.get();
    serializePointer(*b, p);
    std::string tail = "t";
    serializeString(*b, tail);
    serializePointer(*b, p);
    *b << head;
    uint32_t used = 0;
    b->Close(used);
    seeds.emplace_back(reinterpret_cast<char*>(block), used);
    return seeds;
}
