// Path resolver: Windows-style relative paths onto a case-sensitive Linux file system.
#include "platform/win32/paths.h"

#include "platform/win32/codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace
{
// Six letters or digits that differ between calls, threads and processes.
std::string uniqueSuffix()
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random(std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32));
    std::string s(6, 'x');
    for (char& c : s) c = digits[random() % 36];
    return s;
}

bool lexists(const std::string& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool equalsNoCase(const std::string& a, const char* b)
{
    size_t n = a.size();
    if (std::strlen(b) != n) return false;
    for (size_t i = 0; i < n; ++i)
    {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The entry of folder `dir` matching `name` without regard to ASCII case; the bytewise smallest
// one when several match, so the choice does not depend on directory order.
bool findNoCase(const std::string& dir, const std::string& name, std::string& found)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = ::readdir(d))
    {
        if (equalsNoCase(name, e->d_name))
        {
            if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
            any = true;
        }
    }
    ::closedir(d);
    return any;
}
} // namespace

std::string normalizeSlashes(const std::string& path)
{
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string resolvePath(const std::string& path)
{
    std::string p = normalizeSlashes(path);
    if (p.empty() || lexists(p)) return p;

    std::string out;
    size_t pos = 0;
    if (p[0] == '/')
    {
        out = "/";
        pos = 1;
    }
    bool resolving = true;
    while (pos <= p.size())
    {
        size_t next = p.find('/', pos);
        if (next == std::string::npos) next = p.size();
        std::string comp = p.substr(pos, next - pos);
        bool last = next >= p.size();
        if (!comp.empty())
        {
            // A part that is not UTF-8 is code page 1251 text (the page of the data files); the
            // file system holds it as UTF-8, unless a file of those very bytes exists.
            const std::string raw = comp;
            std::string utf8 = ansiToFileName(comp);
            if (utf8 != comp && !(resolving && lexists(out + comp))) comp = std::move(utf8);
            std::string candidate = out + comp;
            if (resolving && comp != "." && comp != ".." && !lexists(candidate))
            {
                // A name kept in its very bytes (made before names were read this way) is found
                // without regard to case as well.
                const std::string dir = out.empty() ? std::string(".") : out;
                std::string found;
                if (findNoCase(dir, comp, found) || (raw != comp && findNoCase(dir, raw, found)))
                    candidate = out + found;
                else
                    resolving = false;
            }
            out = candidate;
            if (!last) out += '/';
        }
        else if (!last && !out.empty() && out.back() != '/')
        {
            out += '/';
        }
        if (last) break;
        pos = next + 1;
    }
    // Keep a trailing slash the caller wrote.
    if (!p.empty() && p.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
    return out;
}

bool pathExists(const std::string& path)
{
    struct stat st;
    return ::stat(resolvePath(path).c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(resolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(resolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> listDirectory(const std::string& folder)
{
    std::vector<std::string> names;
    std::string dir = resolvePath(folder);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d))
    {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::FILE* openFile(const std::string& path, const char* mode)
{
    return std::fopen(resolvePath(path).c_str(), mode);
}

std::ifstream openInput(const std::string& path, std::ios::openmode mode)
{
    return std::ifstream(resolvePath(path), mode | std::ios::in);
}

std::ofstream openOutput(const std::string& path, std::ios::openmode mode)
{
    return std::ofstream(resolvePath(path), mode | std::ios::out);
}

bool readWholeFile(const std::string& path, std::string& out)
{
    std::FILE* f = openFile(path, "rb");
    if (!f) return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

AtomicFileWriter::AtomicFileWriter(const std::string& path) : target_(resolvePath(path))
{
    // A link is saved through: renaming over it would replace the link and leave its file old.
    struct stat link;
    if (::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
    {
        if (char* linked = ::realpath(target_.c_str(), nullptr))
        {
            target_ = linked;
            std::free(linked);
        }
    }
    // The rename would put the new file in the place of a device or pipe, not write into it.
    struct stat kind;
    if (::stat(target_.c_str(), &kind) == 0 && !S_ISREG(kind.st_mode) && !S_ISDIR(kind.st_mode))
    {
        errno = ENOTSUP;
        return;
    }
    std::string dir = ".";
    std::string base = target_;
    size_t slash = target_.rfind('/');
    if (slash != std::string::npos)
    {
        dir = slash == 0 ? std::string(1, '/') : target_.substr(0, slash);
        base = target_.substr(slash + 1);
    }
    // The saved file keeps the mode of the file it replaces. A new one is created with 0666 so the
    // kernel applies the umask (and a folder's default ACL) as to any new file: reading the umask
    // would mean setting it, which races other threads' file creation.
    struct stat st;
    bool replaces = ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::string prefix = dir + "/." + base + ".tmp";
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        std::string name = prefix + uniqueSuffix();
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : 0666);
        if (fd >= 0) temp_ = name;
        else if (errno != EEXIST) return;
    }
    if (fd < 0) return;
    if (replaces) ::fchmod(fd, st.st_mode & 07777);   // on failure the file stays private (0600)
    file_ = ::fdopen(fd, "wb");
    if (!file_)
    {
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    abandon();
}

bool AtomicFileWriter::write(const void* data, size_t size)
{
    if (!file_ || failed_) return false;
    // In pieces: one write of tens of megabytes costs the kernel many times what its pieces do.
    constexpr size_t piece = size_t(1) << 20;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < size && !failed_; done += piece)
    {
        const size_t n = std::min(piece, size - done);
        if (std::fwrite(bytes + done, 1, n, file_) != n) failed_ = true;
    }
    return !failed_;
}

bool AtomicFileWriter::commit()
{
    if (!file_) return false;
    bool ok = !failed_ && std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    int saved = errno;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) ok = false;
    saved = ok ? 0 : (errno ? errno : saved);
    if (!ok) ::unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
    return ok;
}

void AtomicFileWriter::abandon()
{
    if (file_)
    {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty())
    {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool writeFileAtomic(const std::string& path, const void* data, size_t size)
{
    AtomicFileWriter w(path);
    if (!w.isOpen()) return false;
    if (!w.write(data, size)) return false;
    return w.commit();
}
} // namespace platform
