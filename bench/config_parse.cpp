// Parsing generated configurations of 1 MB and 4 MB from memory; throughput should not fall with size.
// Beside it, libconfig parses the same items written in its own syntax.
#include "bench/Paired.h"
#include "common/include/ConfigParser.h"

#include <benchmark/benchmark.h>
#include <libconfig.h>

#include <string>

namespace
{
// Blocks of assignments in every value form, with comments and nested lists, CR LF line ends.
std::string generate(size_t bytes)
{
    std::string text;
    // The loop tests the length only before each block, so the text ends on a whole block and runs
    // past `bytes` by up to one block; callers time whatever length comes out.
    text.reserve(bytes + 512);
    for (int block = 0; text.size() < bytes; ++block)
    {
        text += "// object group " + std::to_string(block) + "\r\n";
        text += "group" + std::to_string(block) + "\r\n{\r\n";
        for (int i = 0; i < 8; ++i)
        {
            std::string n = std::to_string(i);
            // The doubled backslashes in the C++ literal put `\\` into the text, so the
            // configuration holds a quoted path with escaped backslashes, e.g.
            // "Vudur\\Shapes\\house_0.lom".
            text += "    shape" + n + " = \"Vudur\\\\Shapes\\\\house_" + n + ".lom\";\r\n";
            // Block 3, item 2 gives "{32.5, 0.25, -1.5e3}": a decimal, a fraction and a negative
            // exponent in one list.
            text += "    position" + n + " = {" + std::to_string(block * 10 + i) + ".5, 0.25, -1.5e3};\r\n";
            text += "    count" + n + " = " + std::to_string(block + i) + ";\r\n";
            // Item 2 gives "0x12 + 2*(3 + 2)": a hex literal followed by an arithmetic expression
            // with parentheses.
            text += "    mask" + n + " = 0x" + std::to_string(10 + i) + " + 2*(3 + " + n + ");\r\n";
            text += "    flags" + n + " = {true, false, {'A', 7}}; /* note */\r\n";
        }
        text += "}\r\n";
    }
    return text;
}

void parseConfig(benchmark::State& state)
{
    // The argument is in MiB: Arg(1) asks for at least 1 MiB, Arg(4) for at least 4 MiB.
    const std::string text = generate(static_cast<size_t>(state.range(0)) << 20);
    // The same parser object parses the text again on every iteration.
    ConfigParser parser;
    for (auto _ : state)
    {
        bool ok = parser.parse(text.c_str(), static_cast<int32_t>(text.size()));
        if (!ok) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(ok);
    }
    // Throughput uses the real text length, which is slightly above the requested size, so bytes
    // per second stay exact.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
} // namespace

// The same items in both syntaxes: strings, lists of numbers, integers, booleans, nested lists.
std::pair<std::string, std::string> generatePair(size_t bytes)
{
    std::string ours, theirs;
    ours.reserve(bytes + 512);
    theirs.reserve(bytes + 512);
    // Only our text's length ends the loop, so libconfig's text holds the same blocks but may
    // differ in length; each side's throughput is computed from its own size.
    for (int block = 0; ours.size() < bytes; ++block)
    {
        const std::string b = std::to_string(block);
        ours += "// object group " + b + "\r\ngroup" + b + "\r\n{\r\n";
        // libconfig needs "name :" before a group, "[...]" for number arrays, "(...)" for mixed
        // lists and ";" after the closing brace; the items are otherwise the same.
        theirs += "// object group " + b + "\r\ngroup" + b + " :\r\n{\r\n";
        for (int i = 0; i < 8; ++i)
        {
            const std::string n = std::to_string(i);
            const std::string shape = "    shape" + n + " = \"Vudur\\\\Shapes\\\\house_" + n + ".lom\";\r\n";
            const std::string xyz = std::to_string(block * 10 + i) + ".5, 0.25, -1.5e3";
            const std::string count = "    count" + n + " = " + std::to_string(block + i) + ";\r\n";
            // The mask here is a plain hex literal, e.g. "0x13" for item 3, with no expression, so
            // both syntaxes hold the same value.
            const std::string mask = "    mask" + n + " = 0x1" + n + ";\r\n";
            ours += shape + "    position" + n + " = {" + xyz + "};\r\n" + count + mask + "    flags" + n +
                    " = {true, false, {\"A\", 7}}; /* note */\r\n";
            theirs += shape + "    position" + n + " = [" + xyz + "];\r\n" + count + mask + "    flags" + n +
                      " = (true, false, (\"A\", 7)); /* note */\r\n";
        }
        ours += "}\r\n";
        theirs += "};\r\n";
    }
    return {ours, theirs};
}

void parseBesideLibconfig(benchmark::State& state)
{
    const auto [ours, theirs] = generatePair(static_cast<size_t>(state.range(0)) << 20);
    ConfigParser parser;
    bool ok = true;
    for (auto _ : state)
    {
        const bench::Pair p = bench::paired(
            5, [&] { ok = parser.parse(ours.c_str(), static_cast<int32_t>(ours.size())) && ok; },
            [&] {
                // Each libconfig run creates and destroys its config, so its time includes that
                // setup and teardown; config_read_string reads up to the terminating NUL, so no
                // length is passed.
                config_t cfg;
                config_init(&cfg);
                ok = config_read_string(&cfg, theirs.c_str()) == CONFIG_TRUE && ok;
                config_destroy(&cfg);
            });
        bench::report(state, "libconfig", p, 1e3, "ms");
        // Each rate divides that side's own text size in MiB by its value from the pair.
        state.counters["ours_MBps"] = static_cast<double>(ours.size()) / 1048576.0 / p.ours;
        state.counters["libconfig_MBps"] = static_cast<double>(theirs.size()) / 1048576.0 / p.peer;
    }
    if (!ok) state.SkipWithError("a parse failed");
}

// One iteration, because `paired` already repeats each side; parseConfig lets the library choose
// how many iterations to run.
BENCHMARK(parseBesideLibconfig)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(parseConfig)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
