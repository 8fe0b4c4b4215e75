// A headless window table: classes and windows are records with no screen behind them.
#pragma once

#include "platform/win32/rect.h"
#include "platform/win32/types.h"

typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef WORD ATOM;
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef void* HMENU;


struct WNDCLASSA
{
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

constexpr UINT CS_CLASSDC = 0x0040;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_QUIT = 0x0012;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
#define HWND_TOP (static_cast<HWND>(nullptr))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;

// Registers a class by name; 0 when the name is taken or missing. Not thread-safe (one UI thread).
ATOM RegisterClassA(const WNDCLASSA* wc);
// Creates a window of a registered class; null when the class is unknown.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Sets a window long (GWL_STYLE or GWL_EXSTYLE); returns the previous value, 0 on failure.
LONG SetWindowLongA(HWND window, int index, LONG value);
LONG GetWindowLongA(HWND window, int index);
BOOL ShowWindow(HWND window, int command);
BOOL GetClientRect(HWND window, RECT* rect);
// Windows have no frame: the client area starts at the window's position.
BOOL ClientToScreen(HWND window, POINT* point);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// Moves (unless SWP_NOMOVE), sizes (unless SWP_NOSIZE; negative sizes become 0), shows or hides
// (SWP_SHOWWINDOW, SWP_HIDEWINDOW) a window and, unless SWP_NOZORDER, sets or clears its topmost
// state (HWND_TOPMOST, HWND_NOTOPMOST; WS_EX_TOPMOST in GWL_EXSTYLE). FALSE for an unknown window
// or an unknown window to insert after.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL IsWindowVisible(HWND window);
BOOL ValidateRect(HWND window, const RECT* rect);
void PostQuitMessage(int exitCode);
HWND GetDesktopWindow();
HINSTANCE GetModuleHandleA(const char* name);
// Calls the window's procedure with a message.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

namespace platform
{
// The exit code of the last PostQuitMessage, -1 when none was posted.
int postedQuitCode();
} // namespace platform
