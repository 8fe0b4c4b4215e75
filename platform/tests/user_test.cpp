// Message boxes never block and reach standard error or the hook.
#include "platform/win32/user.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string seen;
void capture(const char* text, const char* caption, UINT)
{
    // Records each box as "caption|text", so the test can see that the hook received it.
    seen += std::string(caption) + "|" + text;
}
} // namespace

TEST(MessageBox, AnswersAtOnceAndPassesBytesUnchanged)
{
    testing::internal::CaptureStderr();
    // Without a hook, the box prints "caption: text" to standard error and answers IDOK at once.
    // The text bytes must reach the output exactly as given.
    EXPECT_EQ(MessageBoxA(nullptr, "\xC0\xE1 names", "EROOR SHAPES", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EROOR SHAPES: \xC0\xE1 names\n");

    seen.clear();
    // The call returns the hook it replaces. It is put back below so that later tests get the
    // standard-error path.
    auto old = platform::setMessageBoxHook(capture);
    // With a hook installed, a yes/no box also answers at once, with IDYES.
    EXPECT_EQ(MessageBoxA(nullptr, "x", "T", MB_YESNO), IDYES);
    platform::setMessageBoxHook(old);
    EXPECT_EQ(seen, "T|x");
}
