// Configuration loading, the device window and renderer start-up, and the terrain surface.
#include "kelvane/Source/SceneBuilder.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "common/include/ConfigParser.h"
#include "common/include/dprintf.h"
#include "image/include/error.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"

#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "roads/include/RoadNetworkServices.h"

#include <cstring>

namespace kelvane
{
namespace
{
const char* const kRegistryKey = "SOFTWARE\\TARVEX";
const char* const kWindowClass = "D";
constexpr DWORD kModulePathSize = 256;
} // namespace

SceneBuilder::~SceneBuilder() = default;

std::string directoryOfPath(const std::string& path)
{
    // The Linux path of the executable separates with '/'.
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool SceneBuilder::LoadConfig(const char* fileName)
{
    config_ = std::make_unique<ConfigParser>();

    char modulePath[kModulePathSize + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, modulePath, kModulePathSize);
    std::string directory = directoryOfPath(std::string(modulePath, length < kModulePathSize ? length : kModulePathSize));

    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kRegistryKey, &key) == ERROR_SUCCESS)
    {
        RegSetValueExA(key, "Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(directory.c_str()),
                       static_cast<DWORD>(directory.size() + 1));
        RegCloseKey(key);
    }

    configError_.clear();
    if (config_->parse(fileName)) return true;
    // Described before the folder changes, while the name still finds the file it read.
    configError_ = config::describeParseError(*config_, fileName);
    // A relative name is also looked up beside the executable; the folder stays current.
    if (directory.empty() || !SetCurrentDirectoryA(directory.c_str())) return false;
    if (config_->parse(fileName)) return true;
    // The reason of the parse that found a file wins over a name that is missing here.
    if (platform::pathExists(fileName)) configError_ = config::describeParseError(*config_, fileName);
    return false;
}

LRESULT DeviceWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message)
    {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        ValidateRect(window, nullptr);
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

bool SceneBuilder::InitGraphics()
{
    graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
    if (!resourcer)
    {
        dprintf("resourcer not found\n");
        return false;
    }
    if (!resourcer->initialize())
    {
        dprintf("resourcer->initialize failed\n");
        return false;
    }
    if (!renderer)
    {
        dprintf("renderer not found\n");
        return false;
    }

    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.style = CS_CLASSDC;
    wc.lpfnWndProc = DeviceWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, kWindowClass, "D", 0, 100, 100, 300, 300, GetDesktopWindow(), nullptr, instance,
                              nullptr);

    if (!renderer->initialize(config_.get(), window_))
    {
        dprintf("renderer->initialize failed\n");
        return false;
    }
    SetWindowLongA(window_, GWL_STYLE, 0);
    return true;
}

void SceneBuilder::InitLand()
{
    roads::installRoadNetworkServices();
    setTerraDispatch(createTerraDispatch());
    auto item = config_->find("landfile2");
    if (item == config_->end()) return;
    std::string path;
    if (!item.getString(path)) throw misc::error("\"landfile2\" is not a file name");
    landscape::lSurface* surface = getTerraDispatch()->createSurface();
    // A named terrain that cannot be opened ends the run: every mode would work without it.
    surface->open(nullptr, path.c_str());
    setLandSurface(surface);
}

bool SceneBuilder::hasSurface() const
{
    return getLandSurface() != nullptr;
}
} // namespace kelvane
