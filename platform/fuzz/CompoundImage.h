// Compound-file images built by hand for fuzz seeds: version 3 or 4, streams under the root in the
// mini stream or in sectors of their own, and as many FAT sectors as asked (past 109 the header's
// list goes on in DIFAT sectors), forms the writer of platform/ole never makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_seeds
{
// Writes the low `bytes` bytes of v little-endian over existing bytes at `at`. The string must
// already reach at + bytes.
inline void putLE(std::string& b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Streams of fewer than 4096 bytes go to the mini stream. `fatSectors` 0 takes as few as needed.
inline std::string compoundImage(int version, const std::vector<std::pair<std::u16string, std::string>>& streams,
                                 uint32_t fatSectors = 0)
{
    // These are the sector chain markers written into FAT, DIFAT and mini FAT entries.
    constexpr uint32_t kFree = 0xFFFFFFFFu, kEnd = 0xFFFFFFFEu, kFat = 0xFFFFFFFDu, kDif = 0xFFFFFFFCu;
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    // Version 4 uses 4096-byte sectors and version 3 uses 512. Each FAT sector holds one 4-byte
    // entry per quarter of its size, 128 or 1024.
    const uint32_t ss = version == 4 ? 4096 : 512;
    const uint32_t perSector = ss / 4;
    auto sectorsOf = [ss](uint64_t bytes) { return static_cast<uint32_t>((bytes + ss - 1) / ss); };

    std::string mini;
    std::vector<uint32_t> miniFat;
    std::vector<std::pair<uint32_t, uint32_t>> place;  // per stream: start (mini or regular), size
    uint32_t bigSectors = 0;
    for (const auto& [name, data] : streams)
    {
        // Small streams take 64-byte mini sectors chained in order. A 100-byte stream takes two:
        // entries first+1, then kEnd. An empty stream takes none and starts at kEnd.
        if (data.size() < 4096)
        {
            const uint32_t first = static_cast<uint32_t>(miniFat.size());
            const uint32_t n = static_cast<uint32_t>((data.size() + 63) / 64);
            for (uint32_t i = 0; i < n; ++i) miniFat.push_back(i + 1 < n ? first + i + 1 : kEnd);
            std::string padded = data;
            padded.resize(64 * static_cast<size_t>(n), '\0');
            mini += padded;
            place.emplace_back(data.empty() ? kEnd : first, static_cast<uint32_t>(data.size()));
        }
        else
        {
            // Large streams get contiguous sectors. Their start is counted from the first
            // large-stream sector and is rebased onto bigAt when written.
            place.emplace_back(bigSectors, static_cast<uint32_t>(data.size()));
            bigSectors += sectorsOf(data.size());
        }
    }
    // The directory holds the root plus one 128-byte entry per stream. Three streams make 512
    // bytes, one sector in version 3.
    const uint32_t dirSectors = sectorsOf(128 * (streams.size() + 1));
    const uint32_t miniFatSectors = sectorsOf(4 * miniFat.size());
    const uint32_t miniSectors = sectorsOf(mini.size());
    // The FAT must cover every sector, including itself and the DIFAT sectors it forces, so its
    // size grows until it fits. Each DIFAT sector lists perSector-1 FAT sectors plus a link. In
    // version 3, 200 FAT sectors need ceil(91/127) = 1 DIFAT sector. A fatSectors above the need
    // is kept, and its extra entries stay free.
    uint32_t fat = std::max<uint32_t>(fatSectors, 1), difat = 0;
    for (;;)
    {
        difat = fat > 109 ? (fat - 109 + perSector - 2) / (perSector - 1) : 0;
        const uint32_t total = fat + difat + dirSectors + miniFatSectors + miniSectors + bigSectors;
        if (static_cast<uint64_t>(fat) * perSector >= total) break;
        ++fat;
    }
    // File order after the header: FAT, DIFAT, directory, mini FAT, mini stream data, then large
    // streams.
    const uint32_t difatAt = fat, dirAt = difatAt + difat, miniFatAt = dirAt + dirSectors;
    const uint32_t miniAt = miniFatAt + miniFatSectors, bigAt = miniAt + miniSectors;
    const uint32_t total = bigAt + bigSectors;

    // One extra sector holds the header, because sector n starts at byte (n+1)*ss. In version 4
    // the header's sector is zero past its fields.
    std::string b(static_cast<size_t>(total + 1) * ss, '\0');
    auto sector = [ss](uint32_t n) { return static_cast<size_t>(n + 1) * ss; };
    b.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    putLE(b, 24, 0x3E, 2);
    putLE(b, 26, static_cast<uint64_t>(version), 2);
    putLE(b, 28, 0xFFFE, 2);
    putLE(b, 30, version == 4 ? 12 : 9, 2);
    putLE(b, 32, 6, 2);
    putLE(b, 40, version == 4 ? dirSectors : 0, 4);
    putLE(b, 44, fat, 4);
    putLE(b, 48, dirAt, 4);
    putLE(b, 56, 4096, 4);
    putLE(b, 60, miniFatSectors ? miniFatAt : kEnd, 4);
    putLE(b, 64, miniFatSectors, 4);
    putLE(b, 68, difat ? difatAt : kEnd, 4);
    putLE(b, 72, difat, 4);
    // The FAT occupies sectors 0..fat-1, so the header's 109 slots list those numbers in order and
    // mark the rest free.
    for (uint32_t i = 0; i < 109; ++i) putLE(b, 76 + 4 * i, i < fat ? i : kFree, 4);
    for (uint32_t d = 0; d < difat; ++d)
    {
        for (uint32_t i = 0; i + 1 < perSector; ++i)
        {
            const uint32_t index = 109 + d * (perSector - 1) + i;
            putLE(b, sector(difatAt + d) + 4 * i, index < fat ? index : kFree, 4);
        }
        // The last slot of each DIFAT sector links to the next one, or holds kEnd on the last.
        putLE(b, sector(difatAt + d) + 4 * (perSector - 1), d + 1 < difat ? difatAt + d + 1 : kEnd, 4);
    }
    std::vector<uint32_t> table(static_cast<size_t>(fat) * perSector, kFree);
    // Sectors of the FAT and DIFAT are marked with their own markers rather than chained.
    for (uint32_t i = 0; i < fat; ++i) table[i] = kFat;
    for (uint32_t i = 0; i < difat; ++i) table[difatAt + i] = kDif;
    auto chain = [&table](uint32_t first, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) table[first + i] = i + 1 < n ? first + i + 1 : kEnd;
    };
    chain(dirAt, dirSectors);
    chain(miniFatAt, miniFatSectors);
    chain(miniAt, miniSectors);
    for (size_t s = 0; s < streams.size(); ++s)
        if (streams[s].second.size() >= 4096) chain(bigAt + place[s].first, sectorsOf(place[s].second));
    // Entry i lands in FAT sector i / perSector at slot i % perSector. This works because the FAT
    // sectors are 0..fat-1 in file order.
    for (size_t i = 0; i < table.size(); ++i) putLE(b, sector(static_cast<uint32_t>(i / perSector)) + 4 * (i % perSector), table[i], 4);
    // The mini FAT is written straight across its sectors, which are contiguous in the file.
    for (size_t i = 0; i < miniFat.size(); ++i) putLE(b, sector(miniFatAt) + 4 * i, miniFat[i], 4);
    b.replace(sector(miniAt), mini.size(), mini);

    // Names are stored as UTF-16LE with their byte length including the terminator, so "Root
    // Entry" gives 22. The left sibling is always none, and size takes 8 bytes in version 4 and 4
    // in version 3.
    auto entry = [&](uint32_t id, const std::u16string& name, int type, uint32_t right, uint32_t child, uint32_t start,
                     uint64_t size) {
        const size_t at = sector(dirAt) + 128 * static_cast<size_t>(id);
        for (size_t i = 0; i < name.size(); ++i) putLE(b, at + 2 * i, name[i], 2);
        putLE(b, at + 64, 2 * (name.size() + 1), 2);
        b[at + 66] = static_cast<char>(type);
        b[at + 67] = 1;
        putLE(b, at + 68, kNone, 4);
        putLE(b, at + 72, right, 4);
        putLE(b, at + 76, child, 4);
        putLE(b, at + 116, start, 4);
        putLE(b, at + 120, size, version == 4 ? 8 : 4);
    };
    // Every slot in the directory sectors starts with empty sibling and child links, unused slots
    // included.
    for (uint32_t id = 0; id < dirSectors * (ss / 128); ++id)
    {
        const size_t at = sector(dirAt) + 128 * static_cast<size_t>(id);
        putLE(b, at + 68, kNone, 4);
        putLE(b, at + 72, kNone, 4);
        putLE(b, at + 76, kNone, 4);
    }
    // The root's child is entry 1, and streams hang as a right-sibling chain 1, 2, ... n. The
    // root's start and size describe the mini stream, padded to 64-byte multiples.
    entry(0, u"Root Entry", 5, kNone, streams.empty() ? kNone : 1, miniSectors ? miniAt : kEnd, mini.size());
    for (size_t s = 0; s < streams.size(); ++s)
    {
        const bool big = streams[s].second.size() >= 4096;
        const uint32_t start = big ? bigAt + place[s].first : place[s].first;
        entry(static_cast<uint32_t>(s + 1), streams[s].first, 2, s + 1 < streams.size() ? static_cast<uint32_t>(s + 2) : kNone,
              kNone, start, place[s].second);
        // Large stream bytes are copied at their start sector. The tail of their last sector stays
        // zero.
        if (big) b.replace(sector(start), streams[s].second.size(), streams[s].second);
    }
    return b;
}
} // namespace fuzz_seeds
