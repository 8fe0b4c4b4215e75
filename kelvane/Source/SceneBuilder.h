// The tool's context: its configuration and the start-up of graphics and land.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/windows_ui.h"

#include <memory>
#include <string>

class ConfigParser;

namespace kelvane
{
class SceneBuilder
{
public:
    SceneBuilder() = default;
    ~SceneBuilder();
    SceneBuilder(const SceneBuilder&) = delete;
    SceneBuilder& operator=(const SceneBuilder&) = delete;

    // Records the executable's folder in the registry and parses the file; when that fails, changes
    // to the executable's folder and parses once more. True when a parse succeeded; otherwise
    // configError() says why, with the row and column.
    bool LoadConfig(const char* fileName);
    const std::string& configError() const { return configError_; }
    // Starts the renderer module, the resource manager and a device on a hidden window; false
    // (with a message) when any of them fails.
    bool InitGraphics();
    // Creates the terrain dispatcher and opens the surface named by "landfile2". A "landfile2" that
    // is no text or names a surface that cannot be opened raises misc::error; without the key
    // hasSurface() answers false.
    void InitLand();
    // True when a terrain surface is published for seating objects.
    bool hasSurface() const;

    ConfigParser* config() const { return config_.get(); }
    HWND window() const { return window_; }

private:
    // Lives as long as the builder, which lives to the end of the run.
    std::unique_ptr<ConfigParser> config_;
    HWND window_ = nullptr;
    std::string configError_;
};

LRESULT DeviceWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The folder part of an executable path, up to and including its last '\' or '/'; "" without one.
std::string directoryOfPath(const std::string& path);

} // namespace kelvane
