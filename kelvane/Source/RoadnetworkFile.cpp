// Road-network files: every record the readers of this file may follow is checked at open.
#include "kelvane/Source/RoadnetworkFile.h"

#include "kelvane/Source/CheckedBytes.h"
#include "kelvane/Source/PlacementCheck.h"
#include "kelvane/Source/SceneFile.h"

#include <cctype>
#include <cstring>
#include <unordered_set>

namespace kelvane
{
RoadnetworkFile::~RoadnetworkFile()
{
    // Releases the mapping and clears the records the same way an explicit close does.
    close();
}

bool RoadnetworkFile::open(const char* fileName)
{
    // Closing first means a failed reopen never leaves records from an earlier file readable.
    close();
    if (!file_.open(fileName, true)) return false;
    try
    {
        // validate fills kind_, networkName_, the three offset sections and the scene items,
        // raising misc::error at the first record that leaves the file.
        validate();
    }
    catch (...)
    {
        // A half-validated file is dropped, with its partly filled vectors and its mapping, before
        // the error goes on to the caller, so open_ stays false.
        close();
        throw;
    }
    // open_ turns true only after every check has passed.
    open_ = true;
    return true;
}

void RoadnetworkFile::close()
{
    // Resets each member to its default, so every count reads 0 and kind() reads 0 after a close
    // or a failed open.
    roads_.clear();
    crossroads_.clear();
    squares_.clear();
    sceneItems_.clear();
    networkName_.clear();
    kind_ = 0;
    file_.close();
    open_ = false;
}

std::vector<uint32_t> RoadnetworkFile::readSection(int64_t section, const char* sectionName, const char* recordName,
                                                   uint32_t recordSize)
{
    CheckedBytes bytes(file_);
    // A section holds an int32 count followed by that many int32 file offsets. For example, a
    // count of 3 puts the offsets at section+4, +8 and +12.
    int32_t count = bytes.i32(section, sectionName);
    // The whole offset table is checked against the file before the vector is sized from the
    // count.
    bytes.needArray(section + 4, count, 4, sectionName);
    std::vector<uint32_t> records(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t offset = bytes.i32(section + 4 + 4 * int64_t(i), sectionName);
        // An offset of 0 marks an entry without a record, and its slot keeps 0.
        if (offset == 0) continue;
        // Only the fixed part of the record is checked here. The arrays behind roads and squares
        // are checked in validate.
        bytes.need(offset, recordSize, recordName);
        records[static_cast<size_t>(i)] = static_cast<uint32_t>(offset);
    }
    return records;
}

void RoadnetworkFile::checkStrip(int64_t offset)
{
    CheckedBytes bytes(file_);
    bytes.need(offset, kStripSize, "Strip");
    int32_t vertices = bytes.i32(offset + 8, "Strip");
    int32_t triangles = bytes.i32(offset + 12, "Strip");
    // The array offsets are relative to the strip's start. For example, 10 vertices need 120 bytes
    // at offset plus the value at +56, 80 bytes of texture coordinates via +60, and 6 bytes per
    // triangle via +68.
    bytes.needArray(offset + bytes.i32(offset + 56, "Strip"), vertices, 12, "Strip");
    bytes.needArray(offset + bytes.i32(offset + 60, "Strip"), vertices, 8, "Strip");
    bytes.needArray(offset + bytes.i32(offset + 68, "Strip"), triangles, 6, "Strip");
}

void RoadnetworkFile::checkCenterLine(int64_t offset)
{
    CheckedBytes bytes(file_);
    bytes.need(offset, kCenterLineSize, "CenterLine");
    int32_t points = bytes.i32(offset, "CenterLine");
    // The point array offset at +48 is also relative to the record, with 12 bytes per point.
    bytes.needArray(offset + bytes.i32(offset + 48, "CenterLine"), points, 12, "CenterLine");
}

void RoadnetworkFile::validate()
{
    CheckedBytes bytes(file_);
    bytes.need(0, kHeaderSize, "RoadNetFileHeader");
    kind_ = bytes.i32(4, "RoadNetFileHeader");
    // The name field is 128 bytes at +24. Bytes 8 to 20 hold the offsets of the four sections read
    // below.
    networkName_ = bytes.name(24, kNetworkNameSize, "RoadNetFileHeader");

    roads_ = readSection(bytes.i32(8, "RoadNetFileHeader"), "RoadsSection", "Road", kRoadSize);
    crossroads_ = readSection(bytes.i32(12, "RoadNetFileHeader"), "CrossroadsSection", "Crossroad", kCrossroadSize);
    squares_ = readSection(bytes.i32(16, "RoadNetFileHeader"), "SqrLinksSection", "Square", kSquareSize);

    int64_t scene = bytes.i32(20, "RoadNetFileHeader");
    int32_t itemCount = bytes.i32(scene, "SceneSection");
    // Unlike the other sections, scene items are stored inline at 84 bytes each, so one range
    // check covers every item.
    bytes.needArray(scene + 4, itemCount, kSceneItemSize, "SceneSection");
    sceneItems_.reserve(static_cast<size_t>(itemCount));
    for (int32_t i = 0; i < itemCount; ++i)
    {
        int64_t item = scene + 4 + int64_t(kSceneItemSize) * i;
        SceneItem s;
        s.name = bytes.name(item, kShapeNameSize, "SceneSectionItem");
        // The placement starts 32 bytes into the item. memcpy reads it without needing that offset
        // to be aligned for Position.
        std::memcpy(static_cast<void*>(&s.placement), static_cast<const unsigned char*>(file_.data()) + item + 32,
                    sizeof(Position));
        sceneItems_.push_back(std::move(s));
    }

    // Sections, roads and squares may list one record many times: each record is checked once,
    // so the work stays linear in the file's size.
    // Each kind of record keeps its own set: one offset may be read as two kinds.
    std::unordered_set<int64_t> roadsSeen, squaresSeen, stripsSeen, linesSeen;
    // The offset tables of distinct roads and squares fit in the file side by side unless they
    // overlap, which would make the work grow with records times table entries.
    uint64_t tableBytes = 0;
    auto table = [&](uint64_t entries, const char* what) {
        // Each distinct table adds 4 bytes per entry. For example, in a 1000-byte file, roads
        // whose strip and line tables total 260 entries make 1040 bytes, which exceeds the file
        // size and raises the error.
        tableBytes += 4 * entries;
        if (tableBytes > bytes.size())
            throw misc::error::whole("offset tables of distinct records overlap on reading %s (%s)", what,
                                     file_.fileName().c_str());
    };
    auto strip = [&](int64_t offset) {
        // stripsSeen is shared by roads and squares, so a strip both list is checked once. Zero
        // offsets are skipped.
        if (offset != 0 && stripsSeen.insert(offset).second) checkStrip(offset);
    };
    for (uint32_t road : roads_)
    {
        if (road == 0 || !roadsSeen.insert(road).second) continue;
        int32_t segments = bytes.i32(road, "Road");
        int32_t strips = bytes.i32(road + 4, "Road");
        int32_t lines = bytes.i32(road + 8, "Road");
        bytes.name(road + 12, kShapeNameSize, "Road");
        // After the 64-byte fixed part come the segments, then the strip table, then the line
        // table. For example, a road at 1000 with 2 segments and 3 strips has its strip table at
        // 1128 and its line table at 1140.
        int64_t at = int64_t(road) + kRoadSize;
        bytes.needArray(at, segments, kSegmentSize, "Road");
        at += int64_t(segments) * kSegmentSize;
        bytes.needArray(at, strips, 4, "Road");
        table(uint64_t(strips), "Road");
        for (int32_t i = 0; i < strips; ++i) strip(bytes.i32(at + 4 * int64_t(i), "Road"));
        at += int64_t(strips) * 4;
        bytes.needArray(at, lines, 4, "Road");
        table(uint64_t(lines), "Road");
        for (int32_t i = 0; i < lines; ++i)
            if (int32_t line = bytes.i32(at + 4 * int64_t(i), "Road"); line != 0 && linesSeen.insert(line).second)
                checkCenterLine(line);
    }
    for (uint32_t square : squares_)
    {
        if (square == 0 || !squaresSeen.insert(square).second) continue;
        // Square counts are unsigned 16-bit, so they cannot be negative. The three tables after
        // the 14-byte fixed part are checked together on the next line.
        int64_t first = bytes.u16(square + 4, "Square");
        int64_t crossings = bytes.u16(square + 6, "Square");
        int64_t strips = bytes.u16(square + 8, "Square");
        bytes.need(int64_t(square) + kSquareSize, uint64_t(4) * (first + crossings + strips), "Square");
        table(uint64_t(strips), "Square");
        // Only the strip entries are followed, and they come after the first and crossing entries.
        // For example, first 2 and crossings 1 start the strip table at square+26.
        int64_t at = int64_t(square) + kSquareSize + 4 * (first + crossings);
        for (int64_t i = 0; i < strips; ++i) strip(bytes.i32(at + 4 * i, "Square"));
    }
}

RoadnetworkFile::Header RoadnetworkFile::header() const
{
    // The whole 152-byte header is returned as a copy. The per-offset readers below work the same
    // way for a strip or a centre line.
    return CheckedBytes(file_).read<Header>(0, "RoadNetFileHeader");
}

RoadnetworkFile::Strip RoadnetworkFile::strip(int64_t offset) const
{
    return CheckedBytes(file_).read<Strip>(offset, "Strip");
}

RoadnetworkFile::CenterLine RoadnetworkFile::centerLine(int64_t offset) const
{
    return CheckedBytes(file_).read<CenterLine>(offset, "CenterLine");
}

int64_t RoadnetworkFile::sumStripVertices(int64_t table, int64_t count, const char* what) const
{
    CheckedBytes bytes(file_);
    int64_t sum = 0;
    for (int64_t i = 0; i < count; ++i)
        if (int32_t offset = bytes.i32(table + 4 * i, what); offset != 0) sum += strip(offset).vertexCount;
    return sum;
}

int64_t RoadnetworkFile::countStripPoints(SquareRecord square) const
{
    CheckedBytes bytes(file_);
    const int64_t at = square.offset;
    const int64_t first = bytes.u16(at + 4, "Square"), crossings = bytes.u16(at + 6, "Square");
    return sumStripVertices(at + kSquareSize + 4 * (first + crossings), bytes.u16(at + 8, "Square"), "Square");
}

int64_t RoadnetworkFile::countStripPoints(RoadRecord road) const
{
    CheckedBytes bytes(file_);
    const int64_t at = road.offset;
    const int64_t segments = bytes.i32(at, "Road"), strips = bytes.i32(at + 4, "Road");
    // Road counts are signed, so negative counts yield 0 before a table address is derived from
    // them.
    if (segments < 0 || strips < 0) return 0;
    return sumStripVertices(at + kRoadSize + kSegmentSize * segments, strips, "Road");
}

std::string RoadnetworkFile::baseName() const
{
    std::string name = networkName_;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The cut at '-' comes first. For example, "ab.c-d" becomes "AB.C-D", then "AB.C", then "AB".
    name = name.substr(0, name.find('-'));
    return name.substr(0, name.find('.'));
}

int32_t RoadnetworkFile::import(viObjectManager* manager, SceneObjectList& objects, SceneLinkList& links,
                                std::string&)
{
    // The sum is formed in int64, so it cannot overflow, and the check happens before anything is
    // appended.
    if (int64_t(objects.size()) + int64_t(sceneItems_.size()) > kMostSceneObjects)
        throw misc::error::whole(
            "%s lists %zu scene items beside %zu already listed; a scene holds at most %lld objects",
            file_.fileName().c_str(), sceneItems_.size(), objects.size(), static_cast<long long>(kMostSceneObjects));
    SceneLinkEnd fileEnd;
    fileEnd.kind = SceneLinkEnd::File;
    fileEnd.name = networkName_;
    int32_t count = 0;
    for (size_t i = 0; i < sceneItems_.size(); ++i)
    {
        const SceneItem& item = sceneItems_[i];
        // Items before the failing one stay appended to objects and links.
        if (!isFinitePlacement(item.placement))
            throw misc::error::whole("scene item %zu (%s) is not finite (%s)", i, item.name.c_str(),
                                     file_.fileName().c_str());
        if (!isInWorldBox(item.placement))
            throw misc::error::whole("scene item %zu (%s) lies outside the world box, at (%g, %g, %g) (%s)", i,
                                     item.name.c_str(), item.placement.origin.x, item.placement.origin.y,
                                     item.placement.origin.z, file_.fileName().c_str());
        SceneObjectEntry& entry = objects.emplace_back();
        entry.placement = item.placement;
        entry.shapeName = item.name;
        // The id is looked up from the shape name and the origin's x and z; y plays no part.
        entry.id = idOfObjectAt(manager, entry.shapeName, entry.placement.origin.x, entry.placement.origin.z);
        SceneLink& link = links.emplace_back();
        link.first.kind = SceneLinkEnd::Object;
        // The link keeps the entry's address, which stays valid only while objects keeps its
        // elements in place.
        link.first.entry = &entry;
        link.second = fileEnd;
        ++count;
    }
    return count;
}
} // namespace kelvane
