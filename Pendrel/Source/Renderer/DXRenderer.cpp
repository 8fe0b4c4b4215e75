// The renderer over the headless Direct3D 8: a windowed device the size of the window's client area.
#include "Pendrel/Include/Renderer/Renderer.h"

#include "common/include/ConfigParser.h"
#include "common/include/dprintf.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/windows_ui.h"

Graphics::Renderer* renderer = nullptr;

namespace Graphics
{
namespace
{
class DXRenderer : public Renderer
{
public:
    ~DXRenderer() override { release(); }

    bool initialize(ConfigParser* configuration, HWND window) override
    {
        release();
        if (!window) return false;
        bool show = false;
        if (configuration)
        {
            auto item = configuration->find("showwindow");
            if (item != configuration->end()) item.getBool(show);
        }
        if (show) ShowWindow(window, SW_SHOW);

        direct3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        if (!direct3d_) return false;
        D3DDISPLAYMODE mode{};
        if (FAILED(direct3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)))
        {
            release();
            return false;
        }
        RECT client{};
        GetClientRect(window, &client);
        D3DPRESENT_PARAMETERS parameters{};
        parameters.BackBufferWidth = static_cast<UINT>(client.right - client.left);
        parameters.BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
        parameters.BackBufferFormat = mode.Format;
        parameters.BackBufferCount = 1;
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        parameters.hDeviceWindow = window;
        parameters.Windowed = TRUE;
        parameters.EnableAutoDepthStencil = TRUE;
        parameters.AutoDepthStencilFormat = D3DFMT_D16;
        if (FAILED(direct3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                           D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device_)))
        {
            device_ = nullptr;
            release();
            return false;
        }
        return true;
    }

    IDirect3DDevice8* device() const override { return device_; }

private:
    void release()
    {
        if (device_) device_->Release();
        device_ = nullptr;
        if (direct3d_) direct3d_->Release();
        direct3d_ = nullptr;
    }

    IDirect3D8* direct3d_ = nullptr;
    IDirect3DDevice8* device_ = nullptr;
};
} // namespace
} // namespace Graphics

BOOL graphicsModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        if (renderer)
        {
            dprintf("DXRenderer: renderer already created!");
            return TRUE;
        }
        renderer = new Graphics::DXRenderer;
        return TRUE;
    }
    if (reason == DLL_PROCESS_DETACH)
    {
        delete renderer;
        renderer = nullptr;
        return TRUE;
    }
    return TRUE;
}
