// Opens arbitrary bytes as a "crt " turn-table file, then matches and asks every table's turns.
#include "common/include/dprintf.h"
#include "platform/win32/paths.h"
#include "roads/include/CrossTurnImage.h"
#include "tools/fuzz/ScratchFile.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
Vector3 at(float heading, float r)
{
    return Vector3(r * std::sin(heading), 0.0f, r * std::cos(heading));
}

// A table per junction of `exits` arms, each arm joined to the next by a turn piece.
std::string seed(int exits)
{
    std::vector<std::unique_ptr<CrossroadNode>> nodes;
    std::vector<std::unique_ptr<Road>> pieces;
    for (int i = 0; i < exits; ++i)
    {
        nodes.emplace_back(new CrossroadNode());
        Position p;
        // 6.2831853 is 2π, so the arms are spread evenly 20 units from the origin: with 3 exits
        // the headings are 0, about 2.094 and about 4.189 radians.
        p.origin = at(6.2831853f * i / exits, 20.0f);
        nodes.back()->position = p;
    }
    for (int i = 0; i < exits; ++i)
        pieces.emplace_back(Road::newLineRoad(nodes[i]->location(), nodes[(i + 1) % exits]->location(), 0));
    for (int i = 0; i < exits; ++i)
    {
        // Each node gets the start of the piece leaving it and the end of the piece arriving.
        // Adding exits before the modulo keeps the index non-negative: for i = 0 and 3 exits it
        // picks piece 2.
        RoadLink* links[2] = {&pieces[i]->startLink, &pieces[(i + exits - 1) % exits]->endLink};
        // A null arena puts the sorted links on the rel heap rather than in an image.
        nodes[i]->setRoads(links, 2, nullptr);
    }
    const std::string path = "fuzz_crossturn_seed.bin";
    {
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 20);
        auto* image = new (arena) CrossTurnImage();
        auto* table = new (arena) CrossroadTurnTable();
        std::vector<const Road*> roads;
        for (auto& p : pieces) roads.push_back(p.get());
        // The table takes copies of the roads and of every crossroad they reach, with one exit per
        // node sorted by angle.
        table->buildExits(roads, arena);
        image->setTables({table}, arena);
        // The arena is written and leaves its block before the file is read back, so the seed
        // holds the finished image.
        arena.writeFile();
    }
    std::string bytes;
    platform::readWholeFile(path, bytes);
    return bytes;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    pDPrintOutputProc = nullptr;
    return {seed(3), seed(4)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_crossturn_open.bin";
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    misc::MappedFile file;
    const CrossTurnImage* image = nullptr;
    try
    {
        // A file that cannot be opened or has the wrong magic gives null, and a damaged one
        // throws; either way the input ends with 0.
        image = openCrossTurnImage(path.c_str(), file);
    }
    catch (const misc::error&)
    {
        return 0;
    }
    if (!image) return 0;
    float sum = 0.0f;
    // Entries of the table list may be null pointers, and these are skipped.
    for (int32_t t = 0; t < image->tables.size(); ++t)
    {
        const CrossroadTurnTable* table = image->tables[t].get();
        if (!table) continue;
        // Each template node stands in for a real crossroad.
        for (const CrossroadNode& node : table->nodes)
        {
            // The error starts at 1e10, so any real match beats it.
            float best = 1e10f, offset = 0.0f;
            int32_t shift = 0;
            table->matchOrientation(node, best, offset, shift);
            // Every ordered pair of links is tried, including a link with itself.
            for (int32_t a = 0; a < node.links.size(); ++a)
                for (int32_t b = 0; b < node.links.size(); ++b)
                {
                    bool reversed = false;
                    if (const Road* piece = table->turnPiece(node, node.links[a].get(), node.links[b].get(), reversed))
                        sum += piece->length() + piece->startDirection().x;
                }
            // This guards nodes with no links, which would otherwise index past an empty array.
            sum += node.links.size() ? node.links[0]->direction().x : 0.0f;
        }
        for (const CrossTurnExit& exit : table->exits) sum += exit.node->location().x;
    }
    // All the queried values reach the return through this comparison, which gives 1 only when the
    // sum is exactly 12345.
    return sum == 12345.0f ? 1 : 0;
}
