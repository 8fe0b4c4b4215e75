// Undoing a start that failed part-way: the parts stop last first, unless the start is kept.
#include "common/include/StartedParts.h"
#include "common/include/dprintf.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
std::string printed;
void capture(const char* text)
{
    printed += text;
}
} // namespace

// Parts stop in the reverse order of adding: d, then c, b and a. A part that throws, whether a
// std::runtime_error or a bare string, has its text printed and does not keep the rest from
// stopping, so d and a still log. After keep() nothing runs.
TEST(StartedParts, StopsWhatStartedLastFirstUnlessKept)
{
    // The print hook is global, so the one in place is saved here and put back at the end.
    const DPrintOutputProc previous = pDPrintOutputProc;
    pDPrintOutputProc = capture;
    printed.clear();
    std::vector<std::string> log;
    {
        StartedParts started;
        started.add([&] { log.push_back("a"); });
        started.add([&] { throw std::runtime_error("b will not stop"); });
        started.add([&] { throw "c will not stop"; });
        started.add([&] { log.push_back("d"); });
    }
    EXPECT_EQ(log, (std::vector<std::string>{"d", "a"}));
    EXPECT_EQ(printed, "A part of a failed start did not stop: c will not stop\n"
                       "A part of a failed start did not stop: b will not stop\n");
    log.clear();
    {
        StartedParts started;
        started.add([&] { log.push_back("a"); });
        started.keep();
    }
    EXPECT_TRUE(log.empty());
    pDPrintOutputProc = previous;
}
