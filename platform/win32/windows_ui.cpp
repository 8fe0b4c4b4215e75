// Headless window table.
#include "platform/win32/windows_ui.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace
{
// The record of one created window; its own address serves as the window's HWND.
struct Window
{
    std::string className;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};
    bool visible = false;
};

std::map<std::string, WNDCLASSA>& classes()
{
    // Allocated once and never destroyed, so the table stays usable from other objects'
    // destructors at process exit.
    static auto* table = new std::map<std::string, WNDCLASSA>;
    return *table;
}

std::map<HWND, std::unique_ptr<Window>>& windows()
{
    // Each key is the address of the record it owns, so erasing an entry frees the window.
    static auto* table = new std::map<HWND, std::unique_ptr<Window>>;
    return *table;
}

Window* find(HWND h)
{
    // Any handle not in the table, the desktop's and null included, gives null, so the functions
    // below return FALSE or 0 for it.
    auto it = windows().find(h);
    return it == windows().end() ? nullptr : it->second.get();
}

int quitCode = -1;
// Only their addresses are used, as distinct non-null handles for GetDesktopWindow and
// GetModuleHandleA.
char desktop;
char moduleInstance;
} // namespace

ATOM RegisterClassA(const WNDCLASSA* wc)
{
    // A null or empty class name or a missing window procedure is refused; a name already
    // registered returns 0 and keeps the first registration.
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) return 0;
    if (classes().count(wc->lpszClassName)) return 0;
    classes()[wc->lpszClassName] = *wc;
    // The atom follows the table's size after the insertion: the first class gets 0xC001, the
    // second 0xC002.
    return static_cast<ATOM>(0xC000 + classes().size());
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char*, DWORD style, int x, int y, int width, int height, HWND,
                     HMENU, HINSTANCE, void*)
{
    if (!className) return nullptr;
    auto it = classes().find(className);
    if (it == classes().end()) return nullptr;
    auto w = std::make_unique<Window>();
    w->className = className;
    w->proc = it->second.lpfnWndProc;
    w->style = style;
    w->exStyle = exStyle;
    // x 10 and width 100 give left 10 and right 110; no WM_CREATE is sent, and parent, menu and
    // instance are ignored.
    w->rect = RECT{x, y, x + width, y + height};
    w->visible = (style & WS_VISIBLE) != 0;
    HWND h = w.get();
    windows()[h] = std::move(w);
    return h;
}

BOOL DestroyWindow(HWND window)
{
    Window* w = find(window);
    if (!w) return FALSE;
    // WM_DESTROY goes to the procedure before the record is erased, so the procedure can still
    // query the window.
    if (w->proc) w->proc(window, WM_DESTROY, 0, 0);
    windows().erase(window);
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    return find(window) ? TRUE : FALSE;
}

namespace
{
DWORD* windowLong(Window* w, int index)
{
    if (!w) return nullptr;
    // Only these two indices are stored; any other gives null, so SetWindowLongA and
    // GetWindowLongA return 0 and change nothing.
    if (index == GWL_STYLE) return &w->style;
    if (index == GWL_EXSTYLE) return &w->exStyle;
    return nullptr;
}
} // namespace

LONG SetWindowLongA(HWND window, int index, LONG value)
{
    DWORD* field = windowLong(find(window), index);
    if (!field) return 0;
    LONG old = static_cast<LONG>(*field);
    *field = static_cast<DWORD>(value);
    return old;
}

LONG GetWindowLongA(HWND window, int index)
{
    DWORD* field = windowLong(find(window), index);
    return field ? static_cast<LONG>(*field) : 0;
}

BOOL ShowWindow(HWND window, int command)
{
    Window* w = find(window);
    if (!w) return FALSE;
    BOOL was = w->visible ? TRUE : FALSE;
    // Every command except SW_HIDE shows the window; the result is the visibility from before.
    w->visible = command != SW_HIDE;
    return was;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    Window* w = find(window);
    if (!w || !rect) return FALSE;
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    Window* w = find(window);
    if (!w || !point) return FALSE;
    point->x += w->rect.left;
    point->y += w->rect.top;
    return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    Window* w = find(window);
    if (!w || !rect) return FALSE;
    *rect = w->rect;
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    Window* w = find(window);
    if (!w) return FALSE;
    w->rect = RECT{x, y, x + width, y + height};
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    Window* w = find(window);
    if (!w) return FALSE;
    const bool special = insertAfter == HWND_TOP || insertAfter == HWND_BOTTOM || insertAfter == HWND_TOPMOST ||
                         insertAfter == HWND_NOTOPMOST;
    // Without SWP_NOZORDER, insertAfter must be one of the four constants or another existing
    // window; otherwise nothing changes and the call fails.
    if (!(flags & SWP_NOZORDER) && !special && (!find(insertAfter) || insertAfter == window)) return FALSE;
    if (!(flags & SWP_NOMOVE))
    {
        const LONG cx = w->rect.right - w->rect.left, cy = w->rect.bottom - w->rect.top;
        // A move keeps the size: 100 by 50 moved to (0, 0) becomes (0, 0, 100, 50); a resize that
        // follows measures from the new corner.
        w->rect = RECT{x, y, x + cx, y + cy};
    }
    if (!(flags & SWP_NOSIZE))
    {
        // A negative width or height is clamped to 0.
        w->rect.right = w->rect.left + std::max(width, 0);
        w->rect.bottom = w->rect.top + std::max(height, 0);
    }
    if (!(flags & SWP_NOZORDER))
    {
        // Z order is only recorded as WS_EX_TOPMOST; HWND_TOP, HWND_BOTTOM and a window handle
        // change no state.
        if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
        if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    }
    if (flags & SWP_HIDEWINDOW) w->visible = false;
    // Applied after SWP_HIDEWINDOW, so a call with both flags leaves the window visible.
    if (flags & SWP_SHOWWINDOW) w->visible = true;
    return TRUE;
}

BOOL IsWindowVisible(HWND window)
{
    Window* w = find(window);
    return w && w->visible ? TRUE : FALSE;
}

BOOL ValidateRect(HWND window, const RECT*)
{
    // A null window is accepted as well as a known one.
    return find(window) || !window ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode)
{
    // Only recorded for platform::postedQuitCode, which reads -1 until this is called; no message
    // is queued.
    quitCode = exitCode;
}

HWND GetDesktopWindow()
{
    return &desktop;
}

HINSTANCE GetModuleHandleA(const char*)
{
    return &moduleInstance;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window* w = find(window);
    // No queue exists: the message goes straight to the procedure on the calling thread, and an
    // unknown window gives 0.
    return w && w->proc ? w->proc(window, message, wparam, lparam) : 0;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

namespace platform
{
int postedQuitCode()
{
    return quitCode;
}
} // namespace platform
