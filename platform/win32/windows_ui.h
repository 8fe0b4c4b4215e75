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
// Sets a window long (GWL_STYLE only); returns the previous value, 0 on failure.
LONG SetWindowLongA(HWND window, int index, LONG value);
LONG GetWindowLongA(HWND window, int index);
BOOL ShowWindow(HWND window, int command);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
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
