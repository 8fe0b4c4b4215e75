// Fuzz target: arbitrary bytes opened as a compound file, every storage and stream walked and read;
// every element listed must open by its name, and whatever opens must also write back and read
// back the same.
#include "platform/fuzz/CompoundImage.h"
#include "platform/ole/compound_file.h"
#include "platform/ole/storage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace detail = platform::ole::detail;

// Aborting turns a broken expectation into a crash that the fuzzer records, so each check below is
// an assertion of this target.
void check(bool ok)
{
    if (!ok) std::abort();
}

// Opens the named stream and reads it to the end in 700-byte pieces. The bytes read must equal the
// size that Stat reports. For example, a 4100-byte stream takes five full reads and one of 600,
// then seeks 2050 bytes back from the end.
void readStream(IStorage* stg, const OLECHAR* name)
{
    IStream* s = nullptr;
    check(SUCCEEDED(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s)));
    STATSTG st;
    check(SUCCEEDED(s->Stat(&st, STATFLAG_NONAME)));
    uint8_t buf[700];
    uint64_t total = 0;
    ULONG n = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0) total += n;
    check(total == st.cbSize.QuadPart);
    LARGE_INTEGER back;
    // Seeking back by half the length from the end must succeed for any stream size, including
    // zero.
    back.QuadPart = -static_cast<int64_t>(total / 2);
    check(SUCCEEDED(s->Seek(back, STREAM_SEEK_END, nullptr)));
    s->Release();
}

// Every element that the enumerator lists must open by its own name: storages recursively, streams
// through readStream. A storage whose enumeration fails is skipped quietly.
void walk(IStorage* stg, int depth)
{
    IEnumSTATSTG* e = nullptr;
    if (FAILED(stg->EnumElements(0, nullptr, 0, &e))) return;
    STATSTG st;
    ULONG n = 0;
    while (e->Next(1, &st, &n) == S_OK)
    {
        if (st.type == STGTY_STORAGE)
        {
            IStorage* sub = nullptr;
            check(SUCCEEDED(stg->OpenStorage(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub)));
            walk(sub, depth + 1);
            sub->Release();
        }
        else
        {
            readStream(stg, st.pwcsName);
        }
        // Next allocates the name, and it is freed only after either branch is done with it.
        CoTaskMemFree(st.pwcsName);
    }
    e->Release();
}

// Two parsed trees are equal when name, type, data, state bits and class id match and, child by
// child in map order, both the key and the subtree match. The sizes are compared first, so the
// paired walk never runs past the end of b's children.
bool sameTree(const detail::Node& a, const detail::Node& b)
{
    if (a.name != b.name || a.type != b.type || a.data != b.data || a.children.size() != b.children.size() ||
        a.stateBits != b.stateBits || !(a.clsid == b.clsid))
        return false;
    for (auto i = a.children.begin(), j = b.children.begin(); i != a.children.end(); ++i, ++j)
        if (i->first != j->first || !sameTree(*i->second, *j->second)) return false;
    return true;
}

// An empty string means the writer failed, which the fuzz entry turns into an abort through check.
std::string image(const detail::Node& root)
{
    std::vector<uint8_t> out;
    if (FAILED(detail::writeCompoundFile(root, out))) return {};
    return std::string(out.begin(), out.end());
}

// Builds a child with recognizable contents: byte i is i*7 plus the name length, truncated to 8
// bits, so "Table" starts 5, 12, 19. The child is keyed by nameKey, and the returned raw pointer
// stays valid while the parent owns the node.
detail::Node* add(detail::Node& parent, const std::u16string& name, uint8_t type, size_t size)
{
    auto node = std::make_unique<detail::Node>();
    node->name = name;
    node->type = type;
    node->parent = &parent;
    node->depth = parent.depth + 1;
    for (size_t i = 0; i < size; ++i) node->data.push_back(static_cast<uint8_t>(i * 7 + name.size()));
    detail::Node* raw = node.get();
    parent.children.emplace(detail::nameKey(name), std::move(node));
    return raw;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    detail::Node root;
    root.type = detail::kTypeRoot;
    root.name = u"Root Entry";
    // The first seed is a root with no children at all.
    std::vector<std::string> seeds{image(root)};
    add(root, u"Table", detail::kTypeStream, 33);
    add(root, u"StorageSerializer v.3", detail::kTypeStream, 130);
    detail::Node* sub = add(root, u"Sub", detail::kTypeStorage, 0);
    add(*sub, u"0", detail::kTypeStream, 1);
    add(*sub, u"1", detail::kTypeStream, 0);
    add(*add(*sub, u"Inner", detail::kTypeStorage, 0), u"deep", detail::kTypeStream, 64);
    seeds.push_back(image(root));
    // 4100 bytes is just past the compound file format's 4096-byte mini-stream cutoff, so this
    // stream goes to regular sectors while the smaller ones go to the mini stream.
    add(root, u"big", detail::kTypeStream, 4100);
    seeds.push_back(image(root));
    // Forms our writer never makes: version 4 (4096-byte sectors, 64-bit sizes), and a FAT of 110
    // sectors whose list goes on in a DIFAT sector.
    const std::string big(5000, 'b'), small(300, 's');
    seeds.push_back(fuzz_seeds::compoundImage(4, {{u"Table", small}, {u"big", big}, {u"e", ""}}));
    seeds.push_back(fuzz_seeds::compoundImage(3, {{u"Table", small}, {u"big", big}}, 110));
    // Seeds that do not open would leave the format's depths unvisited.
    for (const std::string& seed : seeds)
    {
        std::unique_ptr<detail::Node> tree;
        // Every seed must parse with the lower-level reader, so a broken seed generator aborts
        // here.
        check(SUCCEEDED(detail::readCompoundFile(reinterpret_cast<const uint8_t*>(seed.data()), seed.size(), tree)));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IStorage* root = nullptr;
    // Inputs that do not open through the storage interface still go through the lower-level
    // reader below.
    if (SUCCEEDED(platform::ole::openStorageOnMemory(data, size, &root)))
    {
        walk(root, 0);
        root->Release();
    }

    // For anything that parses, three things must hold: writing must succeed, the written image
    // must read back to an equal tree, and writing that tree again must give the same bytes. One
    // round trip therefore reaches a fixed point.
    std::unique_ptr<detail::Node> tree;
    if (SUCCEEDED(detail::readCompoundFile(data, size, tree)))
    {
        std::string again = image(*tree);
        check(!again.empty());
        std::unique_ptr<detail::Node> back;
        check(SUCCEEDED(detail::readCompoundFile(reinterpret_cast<const uint8_t*>(again.data()), again.size(), back)));
        check(sameTree(*tree, *back));
        check(image(*back) == again);
    }
    return 0;
}
