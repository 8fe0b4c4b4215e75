// Run-time calls: the floating-point control word, path splitting and name comparison.
#include "platform/win32/runtime.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <limits>
#include <string>
#include <thread>

namespace
{
// Dividing through volatile copies keeps the compiler from folding the quotient, so it is computed
// at run time under the thread's current control word.
float divide(float a, float b)
{
    volatile float x = a, y = b;
    return x / y;
}
} // namespace

// The changes run on a thread of their own, which leaves the test thread's control word untouched.
TEST(Runtime, ControlWordMasksExceptionsAndDrivesRounding)
{
    unsigned int fresh = 0, afterMask = 0, otherThread = 0;
    float nearest = 0, chopped = 0, quotient = 0;
    int mode = -1;
    std::thread([&] {
        fresh = _control87(0, 0);
        // What the renderer does after creating its device: mask every exception.
        afterMask = _control87(_MCW_EM, _MCW_EM);
        quotient = divide(1.0f, 0.0f);
        nearest = divide(2.0f, 3.0f);
        // Sets rounding toward zero together with a precision field; fegetround then reports
        // FE_TOWARDZERO, which shows that the word drives the unit's mode.
        _control87(_RC_CHOP | _PC_24, _MCW_RC | _MCW_PC);
        mode = std::fegetround();
        // 2/3 is not exact in float: rounding to nearest takes its last bit up and chopping drops
        // it, so chopped is the smaller value.
        chopped = divide(2.0f, 3.0f);
        std::thread([&] { otherThread = _control87(0, 0); }).join();
        _control87(_RC_NEAR, _MCW_RC);
    }).join();
    EXPECT_EQ(fresh, _CW_DEFAULT);
    EXPECT_EQ(fresh, 0x0009001Fu);
    EXPECT_EQ(afterMask & _MCW_EM, _MCW_EM);
    EXPECT_EQ(quotient, std::numeric_limits<float>::infinity()) << "a masked division by zero gives infinity";
    EXPECT_EQ(mode, FE_TOWARDZERO);
    EXPECT_LT(chopped, nearest) << "2/3 rounds up to nearest and down when chopped";
    // A new thread has its own word; only the unit's rounding mode passes on from its creator.
    EXPECT_EQ(otherThread & ~_MCW_RC, _CW_DEFAULT & ~_MCW_RC);

    unsigned int seen = 0;
    // This is the reverse path: the mode is set through fenv and read back through _control87.
    std::thread([&] {
        std::fesetround(FE_UPWARD);
        seen = _control87(0, 0);
        std::fesetround(FE_TONEAREST);
    }).join();
    EXPECT_EQ(seen & _MCW_RC, _RC_UP) << "the rounding field reads the unit's mode";
    EXPECT_EQ(seen & _MCW_PC, _PC_53);
}

TEST(Runtime, SplitPathIntoDriveFolderNameAndExtension)
{
    struct Case
    {
        const char* path;
        const char* drive;
        const char* dir;
        const char* fname;
        const char* ext;
    };
    // The extension starts at the last dot of the name part only. "archive.tar.gz" keeps
    // "archive.tar" as its name, the dot in "a.b\\" does not count, and ".hidden" is all extension
    // with an empty name.
    const Case cases[] = {
        {"C:\\Vudur\\Textures\\grass.BMP", "C:", "\\Vudur\\Textures\\", "grass", ".BMP"},
        {"Qir/Fonts/font.tga", "", "Qir/Fonts/", "font", ".tga"},
        {"archive.tar.gz", "", "", "archive.tar", ".gz"},
        {"a.b\\c", "", "a.b\\", "c", ""},
        {".\\Vudur\\Effects\\Sun\\SunLightColor.txt", "", ".\\Vudur\\Effects\\Sun\\", "SunLightColor", ".txt"},
        {".hidden", "", "", "", ".hidden"},
        {"name.", "", "", "name", "."},
        {"D:", "D:", "", "", ""},
        {"D:file", "D:", "", "file", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _splitpath(c.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, c.drive);
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(fname, c.fname);
        EXPECT_STREQ(ext, c.ext);
    }

    // Parts may be left out; long parts are cut to their buffers.
    char ext[_MAX_EXT];
    _splitpath("x\\y.dds", nullptr, nullptr, nullptr, ext);
    EXPECT_STREQ(ext, ".dds");
    const std::string longName(400, 'n');
    char fname[_MAX_FNAME];
    // A 400-character name is cut to _MAX_FNAME - 1 characters plus its zero, and the extension
    // after it is still found.
    _splitpath((longName + ".jpg").c_str(), nullptr, nullptr, fname, ext);
    EXPECT_EQ(std::string(fname), std::string(_MAX_FNAME - 1, 'n'));
    EXPECT_STREQ(ext, ".jpg");
    _splitpath(nullptr, nullptr, nullptr, fname, ext);
    EXPECT_STREQ(fname, "");
}

TEST(Runtime, CaseInsensitiveCompareTakesLettersAsLowerCase)
{
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    };
    // Letters compare as lower case: '_' (0x5F) is below 'a' (0x61) though above 'A' (0x41), and
    // 'z' (0x7A) is above '[' (0x5B).
    const Case cases[] = {
        {"Tree.CMD", "tree.cmd", 0},
        {"", "", 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"ABC", "ab", 1},
        {"_x", "ax", -1},     // '_' sorts below the letters, as against lower case
        {"_x", "AX", -1},
        {"Z", "[", 1},        // 'z' is above '['
        {"\xC0", "\xE0", -1}, // bytes above 127 keep their own order
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        const int r = _stricmp(c.a, c.b);
        // Only the sign of the result is checked, folded to -1, 0 or 1, and swapping the arguments
        // must flip it.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int back = _stricmp(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TEST(Runtime, HeapCheckAnswersIntactUnlessAHookSaysOtherwise)
{
    EXPECT_EQ(_CrtCheckMemory(), 1);
    // Installing a hook returns the one it replaces, which is null at first; the hook's answer
    // becomes the result of _CrtCheckMemory until passing null removes it.
    platform::HeapCheckHook previous = platform::setHeapCheckHook([] { return 0; });
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(_CrtCheckMemory(), 0);
    platform::setHeapCheckHook(nullptr);
    EXPECT_EQ(_CrtCheckMemory(), 1);
}
