// The compound-file binary format: a checked reader into an element tree and a writer back out.
// Internal to platform/ole; the COM objects of storage.cpp stand on it.
#pragma once

#include "platform/ole/ole_com.h"
#include "platform/win32/types.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::ole::detail
{
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

// Longest element name in UTF-16 code units (the entry holds 32 with the terminator).
constexpr size_t kMaxNameLength = 31;
// Storages nested deeper than this are refused, on reading and on creation, so that no
// recursion over the tree can exhaust the stack.
constexpr int kMaxDepth = 256;
// Largest stream of a version 3 file (its size field is 32 bits).
constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFu;

// The one rule for element names, those a caller passes and those read from a file: 1 to 31 code
// units, none of them '/', '\\', ':' or '!'. The root's name is never looked up and is not held to it.
bool isElementName(const std::u16string& name);

// Element names compare as the format orders them: shorter first, then code unit by code unit
// after upper-casing. Lookups use the same key, so names match without regard to case.
std::u16string nameKey(const std::u16string& name);
struct NameKeyLess
{
    bool operator()(const std::u16string& a, const std::u16string& b) const
    {
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    }
};

struct Node
{
    std::u16string name;
    uint8_t type = kTypeStream;
    CLSID clsid = GUID_NULL;
    uint32_t stateBits = 0;
    FILETIME ctime{0, 0};
    FILETIME mtime{0, 0};
    std::vector<uint8_t> data;                                           // streams
    std::map<std::u16string, std::unique_ptr<Node>, NameKeyLess> children;  // storages, by nameKey
    Node* parent = nullptr;
    int depth = 0;       // 0 for the root
    int openCount = 0;   // live interfaces on this element (kept by storage.cpp)

    bool isStorage() const { return type != kTypeStream; }
    Node* find(const std::u16string& name) const;
};

// True when the bytes start with the compound-file signature.
bool hasSignature(const void* data, size_t size);

// Reads a whole file image. S_OK and the root element; STG_E_FILEALREADYEXISTS when the bytes are
// not a compound file (no signature), STG_E_INVALIDHEADER for a header it cannot take,
// STG_E_DOCFILECORRUPT for any broken sector, chain, directory entry or size.
HRESULT readCompoundFile(const uint8_t* data, size_t size, std::unique_ptr<Node>& root);

// Takes a file's bytes in order; false stops the write.
using ByteSink = std::function<bool(const void* data, size_t size)>;

// A tree laid out as a version 3 file with 512-byte sectors; the same tree gives the same bytes.
// plan() makes every check and allocation, so that a tree refused for the format or for memory
// touches no file; write() then hands the bytes over in file order, the streams' bytes straight
// from the tree, so that a file is written without a second image of it in memory. The tree must
// not change in between (a stream whose size moved stops the write).
class CompoundWriter
{
public:
    // STG_E_MEDIUMFULL when the tree does not fit the format, STG_E_INSUFFICIENTMEMORY when memory
    // runs out.
    HRESULT plan(const Node& root);
    // The file's size in bytes.
    uint64_t size() const { return size_; }
    // False as soon as the sink refuses a piece, and before any byte when no plan() succeeded.
    bool write(const ByteSink& sink) const;

private:
    struct Piece
    {
        const Node* node;
        uint64_t size;
    };
    std::vector<uint8_t> head_;    // header, directory and mini FAT
    std::vector<Piece> mini_;      // the streams of the mini stream, in its order
    uint64_t miniPadding_ = 0;     // to the mini stream's last sector's end
    std::vector<Piece> sectors_;   // the streams of sectors of their own, in file order
    std::vector<uint8_t> tail_;    // FAT and DIFAT
    uint64_t size_ = 0;
};

// The whole file in memory, as CompoundWriter writes it.
HRESULT writeCompoundFile(const Node& root, std::vector<uint8_t>& out);
} // namespace platform::ole::detail
