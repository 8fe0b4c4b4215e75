// Compound-file reader and writer (version 3 written; versions 3 and 4 read).
#include "platform/ole/compound_file.h"
#include "platform/ole/storage.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform::ole::detail
{
namespace
{
// Numbers above kMaxRegSect are chain markers, not sectors.
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kMaxRegSect = 0xFFFFFFFAu;
constexpr uint32_t kDifSect = 0xFFFFFFFCu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFreeSect = 0xFFFFFFFFu;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
// Streams shorter than 4096 bytes live in the mini stream, in 64-byte mini sectors. Longer streams
// get sectors of their own.
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint32_t kSectorSize = 512;   // of the files written
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kEntrySize = 128;
// The header itself lists the first 109 FAT sectors. The assertion checks that this list ends the
// 512-byte header exactly.
constexpr uint32_t kHeaderDifatCount = 109;

// Header field offsets.
constexpr size_t kOffMinorVersion = 24;
constexpr size_t kOffMajorVersion = 26;
constexpr size_t kOffByteOrder = 28;
constexpr size_t kOffSectorShift = 30;
constexpr size_t kOffMiniSectorShift = 32;
constexpr size_t kOffDirSectorCount = 40;
constexpr size_t kOffFatSectorCount = 44;
constexpr size_t kOffFirstDirSector = 48;
constexpr size_t kOffMiniCutoff = 56;
constexpr size_t kOffFirstMiniFatSector = 60;
constexpr size_t kOffMiniFatSectorCount = 64;
constexpr size_t kOffFirstDifatSector = 68;
constexpr size_t kOffDifatSectorCount = 72;
constexpr size_t kOffDifat = 76;
static_assert(kOffDifat + kHeaderDifatCount * 4 == 512);

// Directory entry field offsets.
constexpr size_t kEntName = 0;
constexpr size_t kEntNameLength = 64;
constexpr size_t kEntType = 66;
constexpr size_t kEntColor = 67;
constexpr size_t kEntLeft = 68;
constexpr size_t kEntRight = 72;
constexpr size_t kEntChild = 76;
constexpr size_t kEntClsid = 80;
constexpr size_t kEntStateBits = 96;
constexpr size_t kEntCtime = 100;
constexpr size_t kEntMtime = 108;
constexpr size_t kEntStart = 116;
constexpr size_t kEntSize = 120;
static_assert(kEntSize + 8 == kEntrySize);

// Colours of the red-black sibling trees in the directory.
constexpr uint8_t kRed = 0;
constexpr uint8_t kBlack = 1;

// All fields are little-endian.
uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get64(const uint8_t* p)
{
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The first three GUID fields are little-endian integers. The last eight bytes are kept in order.
GUID getGuid(const uint8_t* p)
{
    GUID g;
    g.Data1 = get32(p);
    g.Data2 = get16(p + 4);
    g.Data3 = get16(p + 6);
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}
void putGuid(uint8_t* p, const GUID& g)
{
    put32(p, g.Data1);
    put16(p + 4, g.Data2);
    put16(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}
FILETIME getTime(const uint8_t* p)
{
    return FILETIME{get32(p), get32(p + 4)};
}
void putTime(uint8_t* p, const FILETIME& t)
{
    put32(p, t.dwLowDateTime);
    put32(p + 4, t.dwHighDateTime);
}

// Simple upper-case mapping of the letters that names here can hold (Latin-1, Greek, Cyrillic).
char16_t upper(char16_t c)
{
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    // Latin-1 lower-case letters 0xE0 to 0xFE move down by 32, except 0xF7, which is not a letter.
    if (c < 0xE0) return c;
    if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 32);
    // This lower-case letter's capital lies outside Latin-1.
    if (c == 0xFF) return 0x178;
    // Greek lower-case letters move down by 32. Final sigma 0x3C2 is left as it is.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
    // Cyrillic 0x430 to 0x44F map to 0x410 to 0x42F. Cyrillic 0x450 to 0x45F map to 0x400 to
    // 0x40F.
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    return c;
}

// The sectors of one file image, with a mark on every sector a chain has claimed, so that a
// cycle or two structures sharing a sector are caught as corruption.
class Image
{
public:
    // Counts the sectors after the header slot, with a short last sector counted as whole. For
    // example, 1636 bytes at 512 gives (1636 - 512 + 511) / 512 = 3. The count is capped so that
    // every ordinary sector number still fits.
    Image(const uint8_t* data, size_t size, uint32_t sectorSize) : data_(data), size_(size), sectorSize_(sectorSize)
    {
        uint64_t count = size <= sectorSize ? 0 : (size - sectorSize + sectorSize - 1) / sectorSize;
        count_ = static_cast<uint32_t>(std::min<uint64_t>(count, kMaxRegSect + 1ull));
        used_.assign(count_, false);
    }

    uint32_t sectorCount() const { return count_; }
    uint32_t sectorSize() const { return sectorSize_; }

    // Copies a sector; the part past the end of a short last sector reads as zeros.
    void read(uint32_t sector, uint8_t* out) const
    {
        // Sector n starts at (n + 1) sectors because the header takes the first sector's slot.
        uint64_t offset = (static_cast<uint64_t>(sector) + 1) * sectorSize_;
        size_t avail = offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(size_ - offset, sectorSize_));
        if (avail) std::memcpy(out, data_ + offset, avail);
        if (avail < sectorSize_) std::memset(out + avail, 0, sectorSize_ - avail);
    }

    // Each sector can be claimed once for the whole read. A chain that loops, or two structures
    // sharing a sector, reach an already claimed sector and fail.
    bool claim(uint32_t sector)
    {
        if (sector >= count_ || used_[sector]) return false;
        used_[sector] = true;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    uint32_t sectorSize_;
    uint32_t count_;
    std::vector<bool> used_;
};

// Decodes a whole image into a Node tree. The FAT, the directory bytes, the mini FAT and the mini
// stream are loaded first, and every entry is then read from them.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size, uint32_t sectorSize) : image_(data, size, sectorSize) {}

    HRESULT read(const uint8_t* header, bool version4, std::unique_ptr<Node>& root);

private:
    HRESULT loadFat(const uint8_t* header);
    // Follows a chain of the FAT: `count` sectors, or to its end when count is unbounded.
    bool chain(uint32_t start, uint64_t count, bool bounded, std::vector<uint32_t>& out);
    bool readChain(const std::vector<uint32_t>& sectors, uint64_t size, std::vector<uint8_t>& out);
    bool readMini(uint32_t start, uint64_t size, std::vector<uint8_t>& out);
    HRESULT readEntry(uint32_t id, Node& node, uint32_t& left, uint32_t& right, uint32_t& child, bool version4);

    Image image_;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> miniFat_;
    std::vector<uint8_t> miniStream_;
    // Marks the mini sectors already given to a stream, just as Image marks sectors.
    std::vector<bool> miniUsed_;
    std::vector<uint8_t> directory_;
    uint32_t entryCount_ = 0;
};

// A bounded chain takes exactly `count` sectors and does not check what the FAT says after the
// last one. An unbounded chain runs to end-of-chain. Because each sector can be claimed only once,
// the loop ends on any input, and a marker such as kFreeSect fails the claim.
bool Reader::chain(uint32_t start, uint64_t count, bool bounded, std::vector<uint32_t>& out)
{
    out.clear();
    if (bounded && count > image_.sectorCount()) return false;
    uint32_t sector = start;
    while (bounded ? out.size() < count : sector != kEndOfChain)
    {
        if (sector >= fat_.size() || !image_.claim(sector)) return false;
        out.push_back(sector);
        sector = fat_[sector];
    }
    return true;
}

// Whole sectors are read and the result is then cut to `size`. For example, 3 sectors of 512 with
// size 1300 read 1536 bytes and keep 1300.
bool Reader::readChain(const std::vector<uint32_t>& sectors, uint64_t size, std::vector<uint8_t>& out)
{
    const uint32_t ss = image_.sectorSize();
    if (size > static_cast<uint64_t>(sectors.size()) * ss) return false;
    out.resize(static_cast<size_t>(sectors.size()) * ss);
    for (size_t i = 0; i < sectors.size(); ++i) image_.read(sectors[i], out.data() + i * ss);
    out.resize(static_cast<size_t>(size));
    return true;
}

// Follows the mini FAT over the mini stream for ceil(size/64) mini sectors: 100 bytes need 2. The
// last piece copies only the bytes still missing. The mini FAT value after the last needed mini
// sector is not checked.
bool Reader::readMini(uint32_t start, uint64_t size, std::vector<uint8_t>& out)
{
    uint64_t count = (size + kMiniSectorSize - 1) / kMiniSectorSize;
    uint64_t available = miniStream_.size() / kMiniSectorSize;
    if (count > available) return false;
    out.resize(static_cast<size_t>(size));
    uint32_t sector = start;
    for (uint64_t i = 0; i < count; ++i)
    {
        if (sector >= available || sector >= miniFat_.size() || miniUsed_[sector]) return false;
        miniUsed_[sector] = true;
        size_t at = static_cast<size_t>(i * kMiniSectorSize);
        size_t n = static_cast<size_t>(std::min<uint64_t>(kMiniSectorSize, size - at));
        std::memcpy(out.data() + at, miniStream_.data() + static_cast<size_t>(sector) * kMiniSectorSize, n);
        sector = miniFat_[sector];
    }
    return true;
}

// The FAT sector numbers come first from the header and then from the DIFAT chain. Each DIFAT
// sector gives ss/4 - 1 numbers (127 at 512 bytes) and links to the next sector in its last word.
// The loop stops once fatCount numbers are collected. DIFAT and FAT sectors are claimed, so
// neither a chain nor any stream can reuse them.
HRESULT Reader::loadFat(const uint8_t* header)
{
    const uint32_t ss = image_.sectorSize();
    const uint32_t fatCount = get32(header + kOffFatSectorCount);
    // Bounding the count by the sector count also bounds the reserve and both loops.
    if (fatCount > image_.sectorCount()) return STG_E_DOCFILECORRUPT;

    std::vector<uint32_t> fatSectors;
    fatSectors.reserve(fatCount);
    for (uint32_t i = 0; i < fatCount && i < kHeaderDifatCount; ++i)
        fatSectors.push_back(get32(header + kOffDifat + 4 * i));
    uint32_t difat = get32(header + kOffFirstDifatSector);
    std::vector<uint8_t> buf(ss);
    const uint32_t perSector = ss / 4 - 1;
    while (fatSectors.size() < fatCount)
    {
        if (!image_.claim(difat)) return STG_E_DOCFILECORRUPT;
        image_.read(difat, buf.data());
        for (uint32_t i = 0; i < perSector && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(get32(buf.data() + 4 * i));
        difat = get32(buf.data() + 4 * perSector);
    }

    fat_.resize(static_cast<size_t>(fatCount) * (ss / 4));
    for (uint32_t i = 0; i < fatCount; ++i)
    {
        if (!image_.claim(fatSectors[i])) return STG_E_DOCFILECORRUPT;
        image_.read(fatSectors[i], buf.data());
        for (uint32_t j = 0; j < ss / 4; ++j) fat_[static_cast<size_t>(i) * (ss / 4) + j] = get32(buf.data() + 4 * j);
    }
    return S_OK;
}

// The stored name length is in bytes and includes the terminating zero, so 4 to 64 even bytes
// means 1 to 31 characters. The copy stops at the first zero. Storages and the root read no data
// here. A stream is read from the mini stream or from its own sectors by its size.
HRESULT Reader::readEntry(uint32_t id, Node& node, uint32_t& left, uint32_t& right, uint32_t& child, bool version4)
{
    const uint8_t* e = directory_.data() + static_cast<size_t>(id) * kEntrySize;
    uint16_t nameBytes = get16(e + kEntNameLength);
    if (nameBytes < 4 || nameBytes > 64 || nameBytes % 2) return STG_E_DOCFILECORRUPT;
    node.name.clear();
    for (size_t i = 0; i + 1 < nameBytes / 2u; ++i)
    {
        char16_t c = get16(e + kEntName + 2 * i);
        if (c == 0) break;
        node.name.push_back(c);
    }
    if (node.name.empty()) return STG_E_DOCFILECORRUPT;
    node.type = e[kEntType];
    node.clsid = getGuid(e + kEntClsid);
    node.stateBits = get32(e + kEntStateBits);
    node.ctime = getTime(e + kEntCtime);
    node.mtime = getTime(e + kEntMtime);
    left = get32(e + kEntLeft);
    right = get32(e + kEntRight);
    child = get32(e + kEntChild);
    if (node.type != kTypeStream) return S_OK;

    // A version 3 file keeps the size in 32 bits; some writers leave junk in the upper half.
    uint64_t size = version4 ? get64(e + kEntSize) : get32(e + kEntSize);
    uint32_t start = get32(e + kEntStart);
    // The start sector of an empty stream is not looked at.
    if (size == 0) return S_OK;
    if (size < kMiniCutoff)
    {
        if (!readMini(start, size, node.data)) return STG_E_DOCFILECORRUPT;
        return S_OK;
    }
    const uint32_t ss = image_.sectorSize();
    std::vector<uint32_t> sectors;
    if (!chain(start, (size + ss - 1) / ss, true, sectors)) return STG_E_DOCFILECORRUPT;
    if (!readChain(sectors, size, node.data)) return STG_E_DOCFILECORRUPT;
    return S_OK;
}

// The order is required. Chains need the FAT, the root entry is found in the directory, and the
// root's size and start give the mini stream. miniUsed_ can be sized only after the mini stream is
// read, and stream entries need all of these.
HRESULT Reader::read(const uint8_t* header, bool version4, std::unique_ptr<Node>& root)
{
    const uint32_t ss = image_.sectorSize();
    if (HRESULT hr = loadFat(header); FAILED(hr)) return hr;

    std::vector<uint32_t> sectors;
    // The directory chain has no stated length, so it runs to end-of-chain, and it must hold at
    // least the root.
    if (!chain(get32(header + kOffFirstDirSector), 0, false, sectors) || sectors.empty()) return STG_E_DOCFILECORRUPT;
    if (!readChain(sectors, static_cast<uint64_t>(sectors.size()) * ss, directory_)) return STG_E_DOCFILECORRUPT;
    entryCount_ = static_cast<uint32_t>(directory_.size() / kEntrySize);

    uint32_t miniFatStart = get32(header + kOffFirstMiniFatSector);
    // With no mini FAT, miniFat_ stays empty, so any stream below the cutoff fails in readMini.
    if (miniFatStart != kEndOfChain && miniFatStart != kFreeSect)
    {
        std::vector<uint8_t> bytes;
        if (!chain(miniFatStart, 0, false, sectors)) return STG_E_DOCFILECORRUPT;
        if (!readChain(sectors, static_cast<uint64_t>(sectors.size()) * ss, bytes)) return STG_E_DOCFILECORRUPT;
        miniFat_.resize(bytes.size() / 4);
        for (size_t i = 0; i < miniFat_.size(); ++i) miniFat_[i] = get32(bytes.data() + 4 * i);
    }

    const uint8_t* rootEntry = directory_.data();
    if (rootEntry[kEntType] != kTypeRoot) return STG_E_DOCFILECORRUPT;
    uint64_t miniSize = version4 ? get64(rootEntry + kEntSize) : get32(rootEntry + kEntSize);
    if (miniSize > 0)
    {
        // The mini stream is an ordinary chain starting at the root entry, and its length is the
        // root's size.
        if (!chain(get32(rootEntry + kEntStart), (miniSize + ss - 1) / ss, true, sectors)) return STG_E_DOCFILECORRUPT;
        if (!readChain(sectors, miniSize, miniStream_)) return STG_E_DOCFILECORRUPT;
    }
    miniUsed_.assign(miniStream_.size() / kMiniSectorSize, false);

    // An entry reached a second time, through a cycle or a shared link, is corruption. The root is
    // marked before the walk begins.
    std::vector<bool> visited(entryCount_, false);
    visited[0] = true;
    root = std::make_unique<Node>();
    uint32_t left, right, child;
    if (HRESULT hr = readEntry(0, *root, left, right, child, version4); FAILED(hr)) return hr;
    root->type = kTypeRoot;

    // Storages still to fill, each with the top of its sibling tree; no recursion.
    std::vector<std::pair<Node*, uint32_t>> storages{{root.get(), child}};
    std::vector<uint32_t> pending;
    while (!storages.empty())
    {
        auto [parent, top] = storages.back();
        storages.pop_back();
        pending.clear();
        if (top != kNoStream) pending.push_back(top);
        while (!pending.empty())
        {
            uint32_t id = pending.back();
            pending.pop_back();
            if (id >= entryCount_ || visited[id]) return STG_E_DOCFILECORRUPT;
            visited[id] = true;
            auto node = std::make_unique<Node>();
            if (HRESULT hr = readEntry(id, *node, left, right, child, version4); FAILED(hr)) return hr;
            if (node->type != kTypeStorage && node->type != kTypeStream) return STG_E_DOCFILECORRUPT;
            // An element that could not be opened by its name is no element.
            if (!isElementName(node->name)) return STG_E_DOCFILECORRUPT;
            node->parent = parent;
            node->depth = parent->depth + 1;
            if (node->type == kTypeStorage)
            {
                // Only storages are depth-checked. A stream sits one level below a storage that
                // passed the check.
                if (node->depth >= kMaxDepth) return STG_E_DOCFILECORRUPT;
                if (child != kNoStream) storages.emplace_back(node.get(), child);
            }
            if (left != kNoStream) pending.push_back(left);
            if (right != kNoStream) pending.push_back(right);
            std::u16string key = nameKey(node->name);
            // Children are keyed by nameKey, so two names that differ only in the case this
            // mapping covers collide and the file is rejected.
            if (!parent->children.emplace(std::move(key), std::move(node)).second) return STG_E_DOCFILECORRUPT;
        }
    }
    return S_OK;
}

// Where each element goes in the file being written.
struct Placed
{
    // `start` is a mini sector number for a stream below the cutoff, and a sector number for any
    // other stream. `left`, `right` and `child` are directory ids.
    const Node* node;
    uint32_t left = kNoStream;
    uint32_t right = kNoStream;
    uint32_t child = kNoStream;
    uint8_t color = kBlack;
    uint32_t start = kEndOfChain;
    uint64_t size = 0;
};

// Lays the sorted ids [lo, hi) out as a balanced search tree; the nodes of the deepest level are
// red and all others black, which meets the red-black rules because every empty link hangs
// from one of the two deepest levels.
uint32_t buildTree(std::vector<Placed>& placed, uint32_t lo, uint32_t hi, int depth, int maxDepth)
{
    // The lower middle becomes the root of each subtree. For ids 1 to 5: 3 is at depth 0, 2 and 5
    // at depth 1, and 1 and 4 at depth 2, so with maxDepth 2, ids 1 and 4 are red. The `maxDepth >
    // 0` test keeps a lone child black.
    if (lo >= hi) return kNoStream;
    uint32_t mid = lo + (hi - lo) / 2;
    placed[mid].left = buildTree(placed, lo, mid, depth + 1, maxDepth);
    placed[mid].right = buildTree(placed, mid + 1, hi, depth + 1, maxDepth);
    placed[mid].color = (depth == maxDepth && maxDepth > 0) ? kRed : kBlack;
    return mid;
}

// Floor of log2: 1 gives 0, 5 gives 2. For 0 it gives -1, but buildTree never reaches a node then.
int treeDepth(uint32_t n)
{
    int d = -1;
    while (n)
    {
        n /= 2;
        ++d;
    }
    return d;
}
} // namespace

// Names hold 1 to kMaxNameLength characters, and none of the four separator characters listed.
bool isElementName(const std::u16string& name)
{
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return false;
    return true;
}

// Keys for children maps. Lookups and duplicate checks ignore case only for the letters `upper`
// maps.
std::u16string nameKey(const std::u16string& name)
{
    std::u16string key = name;
    for (char16_t& c : key) c = upper(c);
    return key;
}

Node* Node::find(const std::u16string& n) const
{
    auto it = children.find(nameKey(n));
    return it == children.end() ? nullptr : it->second.get();
}

// The size is tested before the bytes are compared, so short input is never read past its end.
bool hasSignature(const void* data, size_t size)
{
    return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

// The root is cleared first, so any failure returns with no tree. The header must name version 3
// with 512-byte sectors or version 4 with 4096-byte sectors. The mini sector shift and cutoff must
// equal the constants the reader uses in their place.
HRESULT readCompoundFile(const uint8_t* data, size_t size, std::unique_ptr<Node>& root)
{
    root.reset();
    if (!hasSignature(data, size)) return STG_E_FILEALREADYEXISTS;
    if (size < 512) return STG_E_INVALIDHEADER;
    uint16_t major = get16(data + kOffMajorVersion);
    uint16_t shift = get16(data + kOffSectorShift);
    if (get16(data + kOffByteOrder) != 0xFFFE) return STG_E_INVALIDHEADER;
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return STG_E_INVALIDHEADER;
    if (get16(data + kOffMiniSectorShift) != 6 || get32(data + kOffMiniCutoff) != kMiniCutoff)
        return STG_E_INVALIDHEADER;
    try
    {
        Reader reader(data, size, 1u << shift);
        HRESULT hr = reader.read(data, major == 4, root);
        if (FAILED(hr)) root.reset();
        return hr;
    }
    catch (const std::bad_alloc&)
    {
        root.reset();
        return STG_E_INSUFFICIENTMEMORY;
    }
}

// Lays out the whole file and builds everything except the stream bytes. The header, directory and
// mini FAT go in head_, and the FAT and DIFAT go in tail_. Streams are kept only as node pointers
// with sizes, so write() needs those nodes alive and unchanged. Resetting first leaves a failed
// plan with an empty head_, which write() refuses.
HRESULT CompoundWriter::plan(const Node& root)
{
    constexpr uint32_t ss = kSectorSize;
    constexpr uint32_t perSector = ss / 4;
    constexpr uint32_t entriesPerSector = ss / kEntrySize;
    *this = CompoundWriter();
    try
    {
        // Directory order: the root, then every storage's children as one sorted run, storages
        // after their parent's run (depth first).
        std::vector<Placed> placed{Placed{&root}};
        // This stack holds the ids of storages whose children are not laid out yet. Children come
        // in map key order, so each run is sorted. Storages are pushed in reverse so that they are
        // popped in ascending id order.
        std::vector<size_t> todo{0};
        while (!todo.empty())
        {
            size_t at = todo.back();
            todo.pop_back();
            const Node* storage = placed[at].node;
            uint32_t first = static_cast<uint32_t>(placed.size());
            for (const auto& [key, child] : storage->children) placed.push_back(Placed{child.get()});
            uint32_t last = static_cast<uint32_t>(placed.size());
            placed[at].child = buildTree(placed, first, last, 0, treeDepth(last - first));
            for (uint32_t i = last; i-- > first;)
                if (placed[i].node->isStorage()) todo.push_back(i);
        }
        if (placed.size() > kMaxRegSect) return STG_E_MEDIUMFULL;

        // Small streams go to the mini stream, the others to sectors of their own.
        uint64_t miniSectors = 0;
        uint64_t dataSectors = 0;
        for (Placed& p : placed)
        {
            if (p.node->isStorage()) continue;
            p.size = p.node->data.size();
            if (p.size > kMaxStreamSize) return STG_E_MEDIUMFULL;
            if (p.size == 0) continue;
            if (p.size < kMiniCutoff)
            {
                // Mini streams are packed one after another. A 100-byte stream starts at mini
                // sector 0 and takes 2. A 3000-byte stream after it starts at 2 and takes 47.
                p.start = static_cast<uint32_t>(miniSectors);
                miniSectors += (p.size + kMiniSectorSize - 1) / kMiniSectorSize;
                mini_.push_back(Piece{p.node, p.size});
            }
            else
            {
                dataSectors += (p.size + ss - 1) / ss;
                sectors_.push_back(Piece{p.node, p.size});
            }
        }
        // Four entries fit in a 512-byte sector.
        const uint64_t dirSectors = (placed.size() + entriesPerSector - 1) / entriesPerSector;
        const uint64_t miniFatSectors = (miniSectors + perSector - 1) / perSector;
        const uint64_t miniStreamBytes = miniSectors * kMiniSectorSize;
        const uint64_t miniStreamSectors = (miniStreamBytes + ss - 1) / ss;
        const uint64_t plain = dirSectors + miniFatSectors + miniStreamSectors + dataSectors;
        uint64_t fatSectors = 0;
        uint64_t difatSectors = 0;
        // The FAT must also map the FAT and DIFAT sectors, so the counts are iterated until they
        // stop changing. Both counts only grow, so the loop ends. For plain 255: 2 FAT sectors,
        // then total 257 needs 3, then total 258 still needs 3. The DIFAT term is ceil((FAT - 109)
        // / 127).
        for (;;)
        {
            uint64_t total = plain + fatSectors + difatSectors;
            uint64_t needFat = (total + perSector - 1) / perSector;
            uint64_t needDifat = needFat > kHeaderDifatCount ? (needFat - kHeaderDifatCount + perSector - 2) / (perSector - 1) : 0;
            if (needFat == fatSectors && needDifat == difatSectors) break;
            fatSectors = needFat;
            difatSectors = needDifat;
        }
        const uint64_t total = plain + fatSectors + difatSectors;
        if (total > kMaxRegSect || miniStreamBytes > kMaxStreamSize) return STG_E_MEDIUMFULL;

        // Sectors are handed out in the order they are written: the directory and the mini FAT
        // (with the header, `head_`), the mini stream and the streams of their own (from the
        // tree), then the FAT and DIFAT (`tail_`).
        head_.assign(static_cast<size_t>((1 + dirSectors + miniFatSectors) * ss), 0);
        tail_.assign(static_cast<size_t>((fatSectors + difatSectors) * ss), 0);
        // (only the sectors of those two are asked for)
        auto sectorPtr = [&](uint64_t s) { return s < plain ? head_.data() + (s + 1) * ss : tail_.data() + (s - plain) * ss; };
        std::vector<uint32_t> fat(static_cast<size_t>(fatSectors * perSector), kFreeSect);
        uint32_t next = 0;
        // Hands out consecutive sectors and chains them in the FAT. A count of 0 uses nothing and
        // returns end-of-chain.
        auto allocate = [&](uint64_t count) {
            uint32_t first = next;
            for (uint64_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 < count ? next + 1 : kEndOfChain;
            return count ? first : kEndOfChain;
        };
        const uint32_t dirStart = allocate(dirSectors);
        const uint32_t miniFatStart = allocate(miniFatSectors);
        const uint32_t miniStreamStart = allocate(miniStreamSectors);
        // Zeros that fill the mini stream's last sector. For example, 49 mini sectors are 3136
        // bytes in 7 sectors (3584), leaving 448.
        miniPadding_ = miniStreamSectors * ss - miniStreamBytes;

        std::vector<uint32_t> miniFat(static_cast<size_t>(miniFatSectors * perSector), kFreeSect);
        // This loop visits the streams in the order the earlier loop filled mini_ and sectors_.
        // That keeps each stream's start in step with the position where write() emits it.
        for (Placed& p : placed)
        {
            if (p.node->isStorage() || p.size == 0) continue;
            if (p.size < kMiniCutoff)
            {
                uint64_t n = (p.size + kMiniSectorSize - 1) / kMiniSectorSize;
                for (uint64_t i = 0; i < n; ++i) miniFat[p.start + i] = i + 1 < n ? static_cast<uint32_t>(p.start + i + 1) : kEndOfChain;
            }
            else
            {
                p.start = allocate((p.size + ss - 1) / ss);
            }
        }
        // The mini FAT sectors are consecutive in head_, so one pointer spans all of them. With no
        // mini FAT the loop never calls sectorPtr.
        for (size_t i = 0; i < miniFat.size(); ++i) put32(sectorPtr(miniFatStart) + 4 * i, miniFat[i]);

        // The FAT and DIFAT sectors take the numbers after all data and are marked as such in the
        // FAT. Entries past the last sector stay free.
        std::vector<uint32_t> fatAt(static_cast<size_t>(fatSectors));
        for (uint32_t& s : fatAt)
        {
            s = next;
            fat[next++] = kFatSect;
        }
        std::vector<uint32_t> difatAt(static_cast<size_t>(difatSectors));
        for (uint32_t& s : difatAt)
        {
            s = next;
            fat[next++] = kDifSect;
        }
        for (size_t i = 0; i < fat.size(); ++i) put32(sectorPtr(fatAt[i / perSector]) + 4 * (i % perSector), fat[i]);

        // Directory.
        Placed& rootPlace = placed[0];
        // The root entry records where the mini stream lies and how long it is.
        rootPlace.start = miniStreamBytes ? miniStreamStart : kEndOfChain;
        rootPlace.size = miniStreamBytes;
        // Every slot of the directory sectors is written. Slots past the last element get
        // no-stream links and otherwise stay zero.
        for (uint32_t id = 0; id < dirSectors * entriesPerSector; ++id)
        {
            uint8_t* e = sectorPtr(dirStart) + static_cast<uint64_t>(id) * kEntrySize;
            if (id >= placed.size())
            {
                put32(e + kEntLeft, kNoStream);
                put32(e + kEntRight, kNoStream);
                put32(e + kEntChild, kNoStream);
                continue;
            }
            const Placed& p = placed[id];
            const Node& n = *p.node;
            // The name is written without its zero, which head_'s zero fill supplies. The length
            // counts that zero: a four-character name stores 10.
            for (size_t i = 0; i < n.name.size(); ++i) put16(e + kEntName + 2 * i, n.name[i]);
            put16(e + kEntNameLength, static_cast<uint16_t>(2 * (n.name.size() + 1)));
            // Entry 0 is written as the root whatever type its node has.
            e[kEntType] = id == 0 ? kTypeRoot : n.type;
            e[kEntColor] = p.color;
            put32(e + kEntLeft, p.left);
            put32(e + kEntRight, p.right);
            put32(e + kEntChild, n.isStorage() ? p.child : kNoStream);
            putGuid(e + kEntClsid, n.clsid);
            put32(e + kEntStateBits, n.stateBits);
            if (id != 0) putTime(e + kEntCtime, n.ctime);  // the root's creation time stays zero
            putTime(e + kEntMtime, n.mtime);
            // Storages other than the root keep a zero start and size. An empty stream stores
            // end-of-chain with size 0.
            if (id == 0 || !n.isStorage())
            {
                put32(e + kEntStart, p.start);
                put64(e + kEntSize, p.size);
            }
        }

        // Header.
        uint8_t* h = head_.data();
        std::memcpy(h, kSignature, sizeof kSignature);
        // Version 3 with 512-byte sectors and 64-byte mini sectors. The directory sector count
        // stays 0 in this version.
        put16(h + kOffMinorVersion, 0x003E);
        put16(h + kOffMajorVersion, 3);
        put16(h + kOffByteOrder, 0xFFFE);
        put16(h + kOffSectorShift, 9);
        put16(h + kOffMiniSectorShift, 6);
        put32(h + kOffDirSectorCount, 0);
        put32(h + kOffFatSectorCount, static_cast<uint32_t>(fatSectors));
        put32(h + kOffFirstDirSector, dirStart);
        put32(h + kOffMiniCutoff, kMiniCutoff);
        put32(h + kOffFirstMiniFatSector, miniFatStart);
        put32(h + kOffMiniFatSectorCount, static_cast<uint32_t>(miniFatSectors));
        put32(h + kOffFirstDifatSector, difatSectors ? difatAt[0] : kEndOfChain);
        put32(h + kOffDifatSectorCount, static_cast<uint32_t>(difatSectors));
        for (uint32_t i = 0; i < kHeaderDifatCount; ++i)
            put32(h + kOffDifat + 4 * i, i < fatAt.size() ? fatAt[i] : kFreeSect);
        // The FAT sectors past the header's 109 are listed in DIFAT sectors, 127 to a sector.
        for (size_t d = 0; d < difatAt.size(); ++d)
        {
            uint8_t* s = sectorPtr(difatAt[d]);
            for (uint32_t i = 0; i < perSector - 1; ++i)
            {
                size_t f = kHeaderDifatCount + d * (perSector - 1) + i;
                put32(s + 4 * i, f < fatAt.size() ? fatAt[f] : kFreeSect);
            }
            put32(s + 4 * (perSector - 1), d + 1 < difatAt.size() ? difatAt[d + 1] : kEndOfChain);
        }
        // Every planned sector plus the header.
        size_ = (total + 1) * ss;
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        *this = CompoundWriter();
        return STG_E_INSUFFICIENTMEMORY;
    }
}

// Emits data in sector-number order: head_, each mini stream padded to 64 bytes, the mini stream's
// padding, each large stream padded to 512, and then tail_. It stops at the first refusal from the
// sink.
bool CompoundWriter::write(const ByteSink& sink) const
{
    static const uint8_t zeros[kSectorSize] = {};
    // Each stream is padded to its sector; a stream whose size moved since plan() stops the write.
    auto put = [&sink](const Piece& piece, uint32_t unit) {
        const std::vector<uint8_t>& data = piece.node->data;
        if (data.size() != piece.size) return false;
        // For example, 5000 bytes leave 5000 % 512 = 392, so 120 bytes of padding follow. An exact
        // multiple gets none.
        const size_t padding = static_cast<size_t>((unit - piece.size % unit) % unit);
        return sink(data.data(), data.size()) && (padding == 0 || sink(zeros, padding));
    };
    if (head_.empty() || !sink(head_.data(), head_.size())) return false;
    for (const Piece& piece : mini_)
        if (!put(piece, kMiniSectorSize)) return false;
    if (miniPadding_ && !sink(zeros, static_cast<size_t>(miniPadding_))) return false;
    for (const Piece& piece : sectors_)
        if (!put(piece, kSectorSize)) return false;
    return sink(tail_.data(), tail_.size());
}

// Planning errors come back before any output. The buffer is reserved once at the planned size,
// and running out of memory while appending leaves `out` empty.
HRESULT writeCompoundFile(const Node& root, std::vector<uint8_t>& out)
{
    out.clear();
    CompoundWriter writer;
    if (HRESULT hr = writer.plan(root); FAILED(hr)) return hr;
    try
    {
        out.reserve(static_cast<size_t>(writer.size()));
        writer.write([&out](const void* data, size_t size) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            out.insert(out.end(), bytes, bytes + size);
            return true;
        });
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        out.clear();
        return STG_E_INSUFFICIENTMEMORY;
    }
}
} // namespace platform::ole::detail
