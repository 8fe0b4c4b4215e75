// Headless window table.
#include "platform/win32/windows_ui.h"

#include <gtest/gtest.h>

namespace
{
// Counts WM_PAINT deliveries to `proc`. It is never reset, so the check for 1 below assumes no
// earlier paint in this process.
int paints = 0;
// WM_DESTROY posts quit code 0, which the first test reads back. WM_PAINT validates the whole
// window so that no paint stays pending.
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
    // A second class of the same name is refused with 0.
    EXPECT_EQ(RegisterClassA(&wc), 0);  // taken
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);

    // The client rectangle equals the requested 300x300 even with WS_OVERLAPPEDWINDOW, so this
    // window table adds no frame to the size.
    HWND w = CreateWindowExA(0, "TestClassD", "D", WS_OVERLAPPEDWINDOW, 100, 100, 300, 300, GetDesktopWindow(), nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    RECT r;
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, 300);
    EXPECT_EQ(r.bottom, 300);
    // SetWindowLongA returns the previous style, which is the one given at creation.
    EXPECT_EQ(SetWindowLongA(w, GWL_STYLE, 0), static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(GetWindowLongA(w, GWL_STYLE), 0);
    // SendMessageA calls `proc` directly, so `paints` has grown by the time it returns.
    SendMessageA(w, WM_PAINT, 0, 0);
    EXPECT_EQ(paints, 1);
    ASSERT_TRUE(DestroyWindow(w));
    // DestroyWindow delivered WM_DESTROY, and `proc` posted quit code 0.
    EXPECT_EQ(platform::postedQuitCode(), 0);
    EXPECT_FALSE(IsWindow(w));
}

TEST(WindowTable, SetWindowPosMovesSizesShowsAndOrders)
{
    WNDCLASSA wc{CS_CLASSDC, proc, 0, 0, GetModuleHandleA(nullptr), nullptr, nullptr, nullptr, nullptr, "TestClassPos"};
    ASSERT_NE(RegisterClassA(&wc), 0);
    // Created with WS_EX_TOPMOST and hidden, since the style lacks WS_VISIBLE.
    HWND w = CreateWindowExA(WS_EX_TOPMOST, "TestClassPos", "P", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    HWND other = CreateWindowExA(0, "TestClassPos", "O", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(IsWindowVisible(w));
    struct Case
    {
        const char* name;
        HWND after;
        int x, y, cx, cy;
        UINT flags;
        BOOL result;
        RECT rect;
        bool visible, topmost;
    };
    // The cases act in turn on the same window, each from the state the last left. "move only"
    // keeps 1024x768 at (5, 6), giving right 1029. "size only" keeps (5, 6), so 640x480 ends at
    // 645, 486. Width −5 becomes 0. An unknown insert-after window fails and leaves even the 1,1
    // move undone.
    const Case cases[] = {
        // What the renderer does after creating or resetting a windowed device.
        {"not topmost, at the origin, shown", HWND_NOTOPMOST, 0, 0, 1024, 768, SWP_SHOWWINDOW, TRUE, {0, 0, 1024, 768},
         true, false},
        {"move only", HWND_TOP, 5, 6, 1, 1, SWP_NOSIZE | SWP_NOZORDER, TRUE, {5, 6, 1029, 774}, true, false},
        {"size only", nullptr, 99, 99, 640, 480, SWP_NOMOVE | SWP_NOZORDER, TRUE, {5, 6, 645, 486}, true, false},
        {"topmost and hidden", HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW, TRUE,
         {5, 6, 645, 486}, false, true},
        {"z-order left alone", HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER, TRUE,
         {5, 6, 645, 486}, false, true},
        {"after another window", other, 0, 0, -5, 8, SWP_NOMOVE, TRUE, {5, 6, 5, 14}, false, true},
        {"after an unknown window", reinterpret_cast<HWND>(static_cast<intptr_t>(0x77)), 1, 1, 1, 1, 0, FALSE,
         {5, 6, 5, 14}, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetWindowPos(w, c.after, c.x, c.y, c.cx, c.cy, c.flags), c.result);
        RECT r{};
        ASSERT_TRUE(GetWindowRect(w, &r));
        EXPECT_EQ(r.left, c.rect.left);
        EXPECT_EQ(r.top, c.rect.top);
        EXPECT_EQ(r.right, c.rect.right);
        EXPECT_EQ(r.bottom, c.rect.bottom);
        EXPECT_EQ(IsWindowVisible(w) != FALSE, c.visible);
        EXPECT_EQ((GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, c.topmost);
    }
    // The client size is the one left by the last successful case: width 0 from −5, height 8.
    RECT client{};
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_EQ(client.right, 0) << "negative sizes become 0";
    EXPECT_EQ(client.bottom, 8);
    // A null window is refused.
    EXPECT_EQ(SetWindowPos(nullptr, HWND_TOP, 0, 0, 1, 1, 0), FALSE);
    DestroyWindow(other);
    DestroyWindow(w);
}
