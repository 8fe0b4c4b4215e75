// The list of shape-table files of a folder and the stamp of their last-write times.
#include "platform/win32/files.h"
#include "world/Source/LandObjects/ShapeTables.h"

namespace
{
// Builds the map of table files of a folder, keyed by lower-cased file name, each with its
// last-write time. It also sums those times into the stamp that the binary cache stores and
// compares.
std::string lowerCase(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

FILETIME writeTime(const std::string& path)
{
    FILETIME t{0, 0};
    // Access 0 asks only for metadata, and both share flags let a file that is open elsewhere
    // still be timed. Any failure gives a zero time, which adds nothing to the stamp.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return t;
    if (!GetFileTime(h, nullptr, nullptr, &t)) t = FILETIME{0, 0};
    CloseHandle(h);
    return t;
}
} // namespace

void listShapeTableFiles(const std::string& folder, const std::string& ext, ShapeTableFileList& files)
{
    std::string prefix = folder;
    // A separator is added only when missing: "data" gives the pattern "data\*.sht", and an empty
    // folder searches the current one.
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/') prefix += "\\";
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((prefix + "*." + ext).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do
    {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        ShapeTableFile f;
        const std::string name = lowerCase(data.cFileName);
        f.path = prefix + name;
        f.time = writeTime(f.path);
        files[name] = f;
    } while (FindNextFileA(find, &data));
    FindClose(find);
}

bool holdsShapeTable(const std::string& folder, const std::string& shadowTableName)
{
    ShapeTableFileList files;
    listShapeTableFiles(folder, "sht", files);
    files.erase(lowerCase(shadowTableName));
    return !files.empty();
}

ShapeTableStamp shapeTableStamp(const ShapeTableFileList& files)
{
    ShapeTableStamp s;
    for (const auto& [name, f] : files)
    {
        // The halves are summed independently, with no carry from low to high, and the result does
        // not depend on file order.
        s.low += f.time.dwLowDateTime;
        s.high += f.time.dwHighDateTime;
    }
    return s;
}
