// File-backed registry. A key "A\\B" under HKEY_LOCAL_MACHINE is the folder
// <root>/HKEY_LOCAL_MACHINE/A/B; a value is the file "<name>.value": a 4-byte type, then its data.
#include "platform/win32/registry.h"

#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace
{
constexpr uint32_t kKeyMagic = 0x52454759;  // 'REGY'

// Heap object handed out as an HKEY by RegCreateKeyA and RegOpenKeyExA and freed by RegCloseKey;
// `folder` is the key's full folder path.
struct OpenKey
{
    uint32_t magic = kKeyMagic;
    std::string folder;
};

// Maps the four predefined root constants to their folder names; any other handle, null included,
// gives null.
const char* rootName(HKEY root)
{
    switch (reinterpret_cast<uintptr_t>(root))
    {
    case 0x80000000u: return "HKEY_CLASSES_ROOT";
    case 0x80000001u: return "HKEY_CURRENT_USER";
    case 0x80000002u: return "HKEY_LOCAL_MACHINE";
    case 0x80000003u: return "HKEY_USERS";
    default: return nullptr;
    }
}

// Folder of a root or opened key; empty when the handle is not a key.
std::string keyFolder(HKEY key)
{
    // Roots are checked first, so a predefined constant is never treated as an OpenKey; a null
    // handle gives an empty folder, which callers answer with ERROR_INVALID_HANDLE.
    if (const char* name = rootName(key)) return platform::registryRoot() + "/" + name;
    if (!key) return {};
    auto* k = static_cast<OpenKey*>(key);
    return k->magic == kKeyMagic ? k->folder : std::string();
}

// Rejects names that would leave the key's folder.
bool safeComponent(const std::string& c)
{
    // Empty, "." and ".." are refused so a key path cannot climb out of or repeat its parent
    // folder.
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos;
}

// Appends each component of subKey to base: "Soft\\App\\" under base R gives R/Soft/App, since
// empty components from doubled, leading or trailing separators are skipped; a null subKey gives
// base itself. On false, `out` may hold a partial path.
bool subFolder(const std::string& base, const char* subKey, std::string& out)
{
    out = base;
    if (!subKey) return true;
    std::string s = platform::normalizeSlashes(subKey);
    size_t pos = 0;
    // `<=` lets the text after the last separator be handled; an empty subKey passes once with an
    // empty component.
    while (pos <= s.size())
    {
        size_t next = s.find('/', pos);
        if (next == std::string::npos) next = s.size();
        std::string c = s.substr(pos, next - pos);
        if (!c.empty())
        {
            if (!safeComponent(c)) return false;
            out += "/" + c;
        }
        pos = next + 1;
    }
    return true;
}

// Creates every prefix ending before a '/', as mkdir -p does: "/h/u/r" makes "/h", "/h/u", then
// "/h/u/r". Searching from pos + 1 skips the leading '/', and a folder that exists (EEXIST) counts
// as made.
bool makeFolders(const std::string& path)
{
    std::string cur;
    size_t pos = 0;
    while (pos < path.size())
    {
        size_t next = path.find('/', pos + 1);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty() && ::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
        pos = next;
    }
    return true;
}

std::string valueFile(const std::string& folder, const char* name)
{
    // A null or empty name is stored as "(default)"; slashes become '_' and "." or ".." get a
    // leading '_', so "a/b" is stored as "a_b.value" in the key's own folder.
    std::string n = name && *name ? name : "(default)";
    for (char& c : n)
        if (c == '/' || c == '\\') c = '_';
    if (n == "." || n == "..") n = "_" + n;
    return folder + "/" + n + ".value";
}
} // namespace

namespace platform
{
std::string registryRoot()
{
    // The override variable comes first, then XDG_CONFIG_HOME, then HOME; an unset or empty HOME
    // falls back to "/tmp".
    if (const char* dir = std::getenv("KELVANE_REGISTRY_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/kelvane/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/kelvane/registry";
}
} // namespace platform

LONG RegCreateKeyA(HKEY root, const char* subKey, HKEY* result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string base = keyFolder(root);
    std::string folder;
    if (base.empty()) return ERROR_INVALID_HANDLE;
    if (!subFolder(base, subKey, folder)) return ERROR_INVALID_PARAMETER;
    // Missing folders along the key path are made, so creating a key that exists simply opens it.
    if (!makeFolders(folder)) return static_cast<LONG>(win32ErrorFromErrno(errno));
    auto* k = new OpenKey;
    k->folder = folder;
    *result = k;
    return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD, DWORD, HKEY* result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string base = keyFolder(root);
    std::string folder;
    if (base.empty()) return ERROR_INVALID_HANDLE;
    if (!subFolder(base, subKey, folder)) return ERROR_INVALID_PARAMETER;
    struct stat st;
    // Options and access are not checked; only an existing folder opens, and a file of that name
    // or a failed stat gives ERROR_FILE_NOT_FOUND.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    auto* k = new OpenKey;
    k->folder = folder;
    *result = k;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    std::string folder = keyFolder(key);
    if (folder.empty()) return ERROR_INVALID_HANDLE;
    if (size && !data) return ERROR_INVALID_PARAMETER;
    // File layout: the type's 4 bytes in host byte order, then the data; a size of 0 stores the 4
    // type bytes alone.
    std::string bytes(reinterpret_cast<const char*>(&type), 4);
    if (size) bytes.append(reinterpret_cast<const char*>(data), size);
    // The folder is made again in case it was removed after the key was opened.
    if (!makeFolders(folder)) return static_cast<LONG>(win32ErrorFromErrno(errno));
    // writeFileAtomic replaces the value whole, so a failed write leaves the previous value
    // readable.
    if (!platform::writeFileAtomic(valueFile(folder, name), bytes.data(), bytes.size()))
        return static_cast<LONG>(win32ErrorFromErrno(errno));
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    std::string folder = keyFolder(key);
    if (folder.empty()) return ERROR_INVALID_HANDLE;
    std::string bytes;
    // A missing, unreadable or shorter-than-4-byte file all read as ERROR_FILE_NOT_FOUND.
    if (!platform::readWholeFile(valueFile(folder, name), bytes) || bytes.size() < 4) return ERROR_FILE_NOT_FOUND;
    DWORD t;
    std::memcpy(&t, bytes.data(), 4);
    DWORD n = static_cast<DWORD>(bytes.size() - 4);
    if (type) *type = t;
    if (data)
    {
        if (!size) return ERROR_INVALID_PARAMETER;
        // With 10 stored bytes and *size 4, nothing is copied, *size becomes 10 and
        // ERROR_MORE_DATA returns; *type is already set. With data null, only *type and *size are
        // filled.
        if (*size < n)
        {
            *size = n;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, bytes.data() + 4, n);
    }
    if (size) *size = n;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    // Root constants are not allocated, so closing one succeeds and does nothing.
    if (rootName(key)) return ERROR_SUCCESS;
    if (!key) return ERROR_INVALID_HANDLE;
    auto* k = static_cast<OpenKey*>(key);
    if (k->magic != kKeyMagic) return ERROR_INVALID_HANDLE;
    k->magic = 0;
    delete k;
    return ERROR_SUCCESS;
}
