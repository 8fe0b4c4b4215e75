// Parsing generated configurations of 1 MB and 4 MB from memory; throughput should not fall with size.
#include "common/include/ConfigParser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// Blocks of assignments in every value form, with comments and nested lists, CR LF line ends.
std::string generate(size_t bytes)
{
    std::string text;
    text.reserve(bytes + 512);
    for (int block = 0; text.size() < bytes; ++block)
    {
        text += "// object group " + std::to_string(block) + "\r\n";
        text += "group" + std::to_string(block) + "\r\n{\r\n";
        for (int i = 0; i < 8; ++i)
        {
            std::string n = std::to_string(i);
            text += "    shape" + n + " = \"Vudur\\\\Shapes\\\\house_" + n + ".lom\";\r\n";
            text += "    position" + n + " = {" + std::to_string(block * 10 + i) + ".5, 0.25, -1.5e3};\r\n";
            text += "    count" + n + " = " + std::to_string(block + i) + ";\r\n";
            text += "    mask" + n + " = 0x" + std::to_string(10 + i) + " + 2*(3 + " + n + ");\r\n";
            text += "    flags" + n + " = {true, false, {'A', 7}}; /* note */\r\n";
        }
        text += "}\r\n";
    }
    return text;
}

void parseConfig(benchmark::State& state)
{
    const std::string text = generate(static_cast<size_t>(state.range(0)) << 20);
    ConfigParser parser;
    for (auto _ : state)
    {
        bool ok = parser.parse(text.c_str(), static_cast<int32_t>(text.size()));
        if (!ok) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
} // namespace

BENCHMARK(parseConfig)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
