// The scene directory functions, every name through the path resolver.
#include "world/Source/Storages/SceneDirectory.h"

#include "common/include/dprintf.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
// False when the file cannot be opened or its time read.
bool lastWriteTime(const std::string& path, FILETIME& time)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileTime(h, nullptr, nullptr, &time) != 0;
    CloseHandle(h);
    return ok;
}
} // namespace

const char* highSceneDirectory()
{
    static const char directory[] = "Vudur\\Terrain\\Scenes\\High\\";
    return directory;
}

std::vector<std::string> readHighSceneList()
{
    std::vector<std::string> lines;
    const char* const name = ".\\Vudur\\Terrain\\Scenes\\high.ini";
    // One read of the whole file, as one state of it.
    std::string text;
    if (!platform::readWholeFile(name, text))
    {
        if (errno != ENOENT) dprintf("%s cannot be read: %s\n", name, platform::fileErrorText(errno).c_str());
        return lines;
    }
    // As a line buffer of 200 bytes takes it: 199 bytes at most at a time, up to a line end.
    for (size_t at = 0; at < text.size();)
    {
        size_t end = std::min(text.size(), at + 199);
        if (const size_t lineEnd = text.find('\n', at); lineEnd < end) end = lineEnd + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        // The buffer's text ends at a zero byte; text mode on the original platform drops the CR of
        // CR LF, and here both go.
        line.resize(std::strlen(line.c_str()));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> listSceneFiles(const std::string& folder)
{
    ShapeTableFileList files;
    listShapeTableFiles(folder, "sc", files);
    std::vector<std::string> paths;
    for (const auto& [name, file] : files)
        paths.push_back(file.path);
    return paths;
}

ShapeTableStamp sceneCacheStamp(const std::vector<std::string>& files)
{
    ShapeTableStamp stamp;
    auto add = [&stamp](const std::string& path) {
        FILETIME t{0, 0};
        if (!lastWriteTime(path, t)) return;
        stamp.low += t.dwLowDateTime;
        stamp.high += t.dwHighDateTime;
    };
    for (const std::string& f : files)
        add(f);
    add("Vudur\\Terrain\\Scenes\\etl.fsc");
    return stamp;
}

bool isWithinEtlSpan(const Vector3& a, const Vector3& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz <= 1000.0f * 1000.0f;
}
