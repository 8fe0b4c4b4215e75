// The scene directory functions, every name through the path resolver.
#include "world/Source/Storages/SceneDirectory.h"

#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <cstdio>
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
    std::FILE* f = platform::openFile(".\\Vudur\\Terrain\\Scenes\\high.ini", "rt");
    if (!f) return lines;
    char buffer[200];
    while (std::fgets(buffer, sizeof buffer, f))
    {
        size_t n = std::strlen(buffer);
        // Text mode on the original platform drops the CR of CR LF; here both go.
        while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'))
            --n;
        lines.emplace_back(buffer, n);
    }
    std::fclose(f);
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
