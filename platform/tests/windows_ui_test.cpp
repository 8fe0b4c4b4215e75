// Headless window table.
#include "platform/win32/windows_ui.h"

#include <gtest/gtest.h>

namespace
{
int paints = 0;
LRESULT proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_DESTROY)
    {
        PostQuitMessage(0);
        return 0;
    }
    if (msg == WM_PAINT)
    {
        ++paints;
        ValidateRect(w, nullptr);
        return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}
} // namespace

TEST(WindowTable, ClassWindowStyleAndMessages)
{
    WNDCLASSA wc{CS_CLASSDC, proc, 0, 0, GetModuleHandleA(nullptr), nullptr, nullptr, nullptr, nullptr, "TestClassD"};
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(RegisterClassA(&wc), 0);  // taken
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);

    HWND w = CreateWindowExA(0, "TestClassD", "D", WS_OVERLAPPEDWINDOW, 100, 100, 300, 300, GetDesktopWindow(), nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    RECT r;
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, 300);
    EXPECT_EQ(r.bottom, 300);
    EXPECT_EQ(SetWindowLongA(w, GWL_STYLE, 0), static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(GetWindowLongA(w, GWL_STYLE), 0);
    SendMessageA(w, WM_PAINT, 0, 0);
    EXPECT_EQ(paints, 1);
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_EQ(platform::postedQuitCode(), 0);
    EXPECT_FALSE(IsWindow(w));
}
