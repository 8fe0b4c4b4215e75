// The tool's entry: modes chosen by the command line, and its exit codes.
#pragma once

namespace kelvane
{
// Exit codes. A normal build ends with 0, the height check and the surface-parts builder with 1;
// every failure ends with a message and one of the failure codes. A run with nothing to write ends
// with ExitNothingWritten and keeps the earlier file: the surface-parts builder when no object makes
// a footprint (the format has no empty file), the build and the height check when their inputs hold
// objects and none of them could be created.
enum ExitCode
{
    ExitOk = 0,
    ExitModeDone = 1,
    ExitBadCommandLine = 2,
    ExitFailed = 3,
    ExitNothingWritten = 4,
};

enum class Mode
{
    Dump,
    SurfaceParts,
    HeightCheck,
    Normal,
};

// The mode a command line asks for (argc at least 2).
Mode modeOf(int argc, const char* const* argv);

// The whole run of the tool; exceptions it does not handle itself reach the caller.
int run(int argc, const char* const* argv);

// run() with every exception reported as "Error: %s\n" and ExitFailed.
int guardedRun(int argc, const char* const* argv);
} // namespace kelvane
