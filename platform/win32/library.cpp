// LoadLibraryA and friends over dlopen.
#include "platform/win32/library.h"

#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <dlfcn.h>

#include <string>
#include <vector>

namespace
{
constexpr DWORD errorModNotFound = 126; // ERROR_MOD_NOT_FOUND
constexpr DWORD errorProcNotFound = 127; // ERROR_PROC_NOT_FOUND

thread_local std::string lastLoadError;

bool endsWithNoCase(const std::string& s, const std::string& tail)
{
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
    {
        char a = s[s.size() - tail.size() + i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (a != tail[i]) return false;
    }
    return true;
}

// The file names to try for `name`, in order.
std::vector<std::string> candidates(const std::string& name)
{
    std::string path = platform::normalizeSlashes(name);
    if (endsWithNoCase(path, ".dll")) path.resize(path.size() - 4);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string> names;
    for (const std::string& file : {base + ".so", "lib" + base + ".so"}) names.push_back(folder + file);
    if (endsWithNoCase(path, ".so")) names.insert(names.begin(), path);
    return names;
}
} // namespace

HMODULE LoadLibraryA(const char* name)
{
    lastLoadError.clear();
    if (!name || !*name)
    {
        lastLoadError = "no library name";
        SetLastError(errorModNotFound);
        return nullptr;
    }
    const bool bare = std::string(name).find_first_of("/\\") == std::string::npos;
    // The reason of the first candidate that is there but does not load (a missing dependency, a
    // damaged file) says why; the other names' "not found" would hide it.
    std::string thereButFailed;
    for (const std::string& file : candidates(name))
    {
        // A file that exists (here, or in the current folder for a bare name) is opened by its
        // path; a bare name that is not here is left to the loader's search path.
        const std::string local = bare ? "./" + file : file;
        std::string open;
        const bool here = platform::isRegularFile(local);
        if (here)
            open = platform::resolvePath(local);
        else if (bare)
            open = file;
        else
            continue;
        dlerror();
        if (void* handle = dlopen(open.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        const char* why = dlerror();
        const std::string reason = why ? why : "cannot load " + open;
        // The loader names a file it did not find on its path first; a file it found and could not
        // load gives another text.
        const bool notOnPath = !here && reason.rfind(open + ": cannot open shared object file", 0) == 0;
        if (!notOnPath && thereButFailed.empty()) thereButFailed = reason;
        lastLoadError = reason;
    }
    if (!thereButFailed.empty()) lastLoadError = thereButFailed;
    if (lastLoadError.empty()) lastLoadError = std::string("cannot find ") + name;
    SetLastError(errorModNotFound);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module)
{
    return module && dlclose(module) == 0 ? TRUE : FALSE;
}

void* GetProcAddress(HMODULE module, const char* symbol)
{
    if (!module || !symbol) return nullptr;
    void* address = dlsym(module, symbol);
    if (!address) SetLastError(errorProcNotFound);
    return address;
}

namespace platform
{
const char* LibraryLoadError()
{
    return lastLoadError.c_str();
}
} // namespace platform
