// Storage and stream objects over the compound-file tree, and the open and create functions.
//
// Open and create cases (the documented ones, and the choices made where they leave room):
//
//   StgOpenStorage (never creates, replaces or changes a file when it fails):
//     missing file                          STG_E_FILENOTFOUND, also when opened for writing
//     missing folder on the path            STG_E_PATHNOTFOUND
//     a folder, or no permission            STG_E_ACCESSDENIED (write access needs a writable
//                                           file and folder, since commits rename a new file in)
//     file without the signature (also an   STG_E_FILEALREADYEXISTS: the file exists but is not
//     empty one)                            a storage; it is left as it is
//     signature, bad header                 STG_E_INVALIDHEADER
//     header fine, broken structure         STG_E_DOCFILECORRUPT
//     STGM_CREATE, STGM_CONVERT, or any     STG_E_INVALIDFLAG
//     transaction, priority, simple or
//     delete-on-release flag
//     a priority storage, an exclusion      STG_E_INVALIDPARAMETER
//     list, or reserved not 0
//
//   StgCreateDocfile:
//     read-only access                      STG_E_INVALIDFLAG: a store is created only for writing
//     missing file                          created (with or without STGM_CREATE)
//     existing file, STGM_FAILIFTHERE       STG_E_FILEALREADYEXISTS, file unchanged
//     existing compound file or empty       replaced at the first commit (STGM_CREATE)
//     file, STGM_CREATE
//     existing other file, STGM_CREATE      STG_E_FILEALREADYEXISTS, file unchanged: only a store
//                                           is ever replaced; callers that mean to replace any
//                                           file delete it first
//     missing folder / no permission        STG_E_PATHNOTFOUND / STG_E_ACCESSDENIED
//     null name (a temporary file)          STG_E_INVALIDNAME
//
//   Sharing: a root open takes part in a process-wide table of open files; an open whose
//   access the share mode of a live open denies (or whose share mode denies the access of a
//   live open) fails with STG_E_SHAREVIOLATION. No share flag counts as STGM_SHARE_DENY_NONE.
//   Elements inside a file must be opened with STGM_SHARE_EXCLUSIVE (else
//   STG_E_INVALIDFUNCTION), and an element already open cannot be opened again, replaced,
//   renamed or destroyed (STG_E_ACCESSDENIED).
//
//   Writing: direct mode only. Changes stay in memory and are written, whole, by Commit of any
//   storage of the file or by the final Release of the root; a storage from StgCreateDocfile is
//   written at its release even when nothing was added. When the root is released, every
//   element still open answers STG_E_REVERTED. A write that fails at the final Release is
//   reported on standard error; callers that must know commit first. After a Commit that failed,
//   the final Release writes only when something changed since.
//
//   Revert of the root of a writable file drops what no Commit has written: the root shows the
//   file as it was opened or last written (a new store is empty again and is not written at its
//   release unless changed anew), and every element opened before answers STG_E_REVERTED. Revert
//   of an inner storage or a stream has no effect (direct mode). The file is read back from disk,
//   through the descriptor its open or last write left open, so that no copy of it stays in
//   memory: another process that replaces or removes the file meanwhile changes nothing, while
//   one that writes into it (its size or modification time moved), or a read that fails, fails
//   the Revert (STG_E_READFAULT, STG_E_INSUFFICIENTMEMORY...); the root and every element then
//   answer STG_E_REVERTED and nothing is written at the release.
#include "platform/ole/storage.h"

#include "platform/ole/compound_file.h"
#include "platform/win32/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using platform::ole::detail::Node;
namespace detail = platform::ole::detail;

void* CoTaskMemAlloc(size_t cb)
{
    return std::malloc(cb ? cb : 1);
}

void CoTaskMemFree(void* pv)
{
    std::free(pv);
}

namespace
{
constexpr DWORD kAccessMask = 0x3;
constexpr DWORD kShareMask = 0x70;

bool canRead(DWORD mode)
{
    return (mode & kAccessMask) != STGM_WRITE;
}
bool canWrite(DWORD mode)
{
    return (mode & kAccessMask) != STGM_READ;
}

// Checks the access and share fields and that no flag outside `allowed` is set.
HRESULT checkMode(DWORD mode, DWORD allowed)
{
    if ((mode & kAccessMask) == kAccessMask) return STG_E_INVALIDFLAG;
    DWORD share = mode & kShareMask;
    if (share != 0 && share != STGM_SHARE_EXCLUSIVE && share != STGM_SHARE_DENY_WRITE &&
        share != STGM_SHARE_DENY_READ && share != STGM_SHARE_DENY_NONE)
        return STG_E_INVALIDFLAG;
    if (mode & ~(kAccessMask | kShareMask | allowed)) return STG_E_INVALIDFLAG;
    return S_OK;
}

HRESULT checkName(const OLECHAR* name, std::u16string& out)
{
    if (!name) return STG_E_INVALIDNAME;
    out.clear();
    for (const OLECHAR* p = name; *p; ++p)
    {
        if (out.size() == detail::kMaxNameLength) return STG_E_INVALIDNAME;
        out.push_back(*p);
    }
    return detail::isElementName(out) ? S_OK : STG_E_INVALIDNAME;
}

// UTF-16 path to the UTF-8 bytes of the file system; false for an unpaired surrogate.
bool toUtf8(const OLECHAR* s, std::string& out)
{
    out.clear();
    for (; *s; ++s)
    {
        uint32_t c = *s;
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            if (s[1] < 0xDC00 || s[1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        }
        else if (c >= 0xDC00 && c <= 0xDFFF)
        {
            return false;
        }
        if (c < 0x80)
        {
            out.push_back(static_cast<char>(c));
        }
        else if (c < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return !out.empty();
}

HRESULT fromErrno(int err, HRESULT otherwise)
{
    switch (err)
    {
    case ENOENT:
    case ENOTDIR:
        return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EFBIG:
        return STG_E_MEDIUMFULL;
    case ENOMEM:
        return STG_E_INSUFFICIENTMEMORY;
    case EMFILE:
    case ENFILE:
        return STG_E_TOOMANYOPENFILES;
    case ENAMETOOLONG:
        return STG_E_INVALIDNAME;
    case EOVERFLOW:
        return STG_E_DOCFILETOOLARGE;
    default:
        return otherwise;
    }
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

LPOLESTR copyName(const std::u16string& name)
{
    auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
    if (!p) return nullptr;
    std::memcpy(p, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
    return p;
}

// The process-wide table of open compound files and their access and share modes.
class ShareTable
{
public:
    static ShareTable& instance()
    {
        static ShareTable table;
        return table;
    }

    // Registers an open unless it conflicts with a live one; 0 on conflict, else a ticket.
    uint64_t enter(const std::string& key, DWORD mode)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto range = opens_.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            if (conflicts(mode, it->second.mode)) return 0;
        uint64_t ticket = ++last_;
        opens_.emplace(key, Entry{ticket, mode});
        return ticket;
    }

    void leave(const std::string& key, uint64_t ticket)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto range = opens_.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.ticket == ticket)
            {
                opens_.erase(it);
                return;
            }
    }

private:
    struct Entry
    {
        uint64_t ticket;
        DWORD mode;
    };
    static bool deniesRead(DWORD mode)
    {
        DWORD s = mode & kShareMask;
        return s == STGM_SHARE_EXCLUSIVE || s == STGM_SHARE_DENY_READ;
    }
    static bool deniesWrite(DWORD mode)
    {
        DWORD s = mode & kShareMask;
        return s == STGM_SHARE_EXCLUSIVE || s == STGM_SHARE_DENY_WRITE;
    }
    static bool conflicts(DWORD a, DWORD b)
    {
        return (canRead(a) && deniesRead(b)) || (canWrite(a) && deniesWrite(b)) || (canRead(b) && deniesRead(a)) ||
               (canWrite(b) && deniesWrite(a));
    }

    std::mutex mutex_;
    std::multimap<std::string, Entry> opens_;
    uint64_t last_ = 0;
};

// One key for every name of a file: links on the way to it, and to it, are followed.
std::string shareKey(const std::string& resolved)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(resolved, ec);
    if (ec) return resolved;
    std::filesystem::path real = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.lexically_normal().string() : real.string();
}

// A file as opened or last written, held open so that it can be read back as it was whatever
// becomes of its name; its size and modification time, taken when it is held, tell a write into
// it since.
class HeldFile
{
public:
    HeldFile() = default;
    // Takes the descriptor (-1 holds nothing) and the file's state as it is now.
    explicit HeldFile(int fd) : fd_(fd)
    {
        if (fd_ >= 0 && ::fstat(fd_, &state_) != 0) error_ = errno;
    }
    HeldFile(HeldFile&& other) noexcept { *this = std::move(other); }
    HeldFile& operator=(HeldFile&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            fd_ = std::exchange(other.fd_, -1);
            state_ = other.state_;
            error_ = other.error_;
        }
        return *this;
    }
    ~HeldFile() { reset(); }

    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The file's bytes; false and errno when they cannot be read or the file was written since
    // it was taken (ESTALE).
    bool read(std::string& out) const
    {
        if (fd_ < 0)
        {
            errno = EBADF;
            return false;
        }
        return unchanged() && platform::readWholeFile(fd_, out) && unchanged();
    }

private:
    bool unchanged() const
    {
        struct stat now;
        if (error_ != 0 || ::fstat(fd_, &now) != 0)
        {
            errno = error_ != 0 ? error_ : errno;
            return false;
        }
        if (now.st_size == state_.st_size && now.st_mtim.tv_sec == state_.st_mtim.tv_sec &&
            now.st_mtim.tv_nsec == state_.st_mtim.tv_nsec)
            return true;
        errno = ESTALE;
        return false;
    }

    int fd_ = -1;
    struct stat state_ = {};
    int error_ = 0;   // of taking the state
};

// Frees every stream's bytes of a tree that is no longer read.
void dropData(Node& root)
{
    std::vector<Node*> todo{&root};
    while (!todo.empty())
    {
        Node* n = todo.back();
        todo.pop_back();
        std::vector<uint8_t>().swap(n->data);
        for (auto& [key, child] : n->children) todo.push_back(child.get());
    }
}

// One open compound file (or one memory stream): the element tree and what the elements share.
struct FileState
{
    std::unique_ptr<Node> root;
    std::string path;        // resolved; empty for a file image or stream in memory
    std::u16string name;     // as the caller gave it
    bool writable = false;
    bool dirty = false;
    bool reverted = false;   // the root is gone; every element answers STG_E_REVERTED
    bool failed = false;     // the last write failed and nothing changed since
    // The file as opened or last written, read back by Revert (writable files only); `onDisk` is
    // false for a new store that no write has reached yet.
    HeldFile disk;
    bool onDisk = false;
    std::string shareKey;
    uint64_t shareTicket = 0;

    ~FileState()
    {
        if (shareTicket) ShareTable::instance().leave(shareKey, shareTicket);
    }

    void changed()
    {
        dirty = true;
        failed = false;
    }

    HRESULT flush()
    {
        if (!writable || !dirty || path.empty()) return S_OK;
        detail::CompoundWriter image;
        if (HRESULT hr = image.plan(*root); FAILED(hr)) return hr;
        errno = 0;
        platform::AtomicFileWriter writer(path);
        failed = true;
        if (!writer.isOpen()) return fromErrno(errno, STG_E_WRITEFAULT);
        if (!image.write([&writer](const void* data, size_t size) { return writer.write(data, size); }))
            return fromErrno(errno, STG_E_WRITEFAULT);
        // Taken before the rename: a file that Revert could not read back is not put in place, and
        // the state held is that of the bytes written here, before any other process can reach
        // them by the name.
        const int reader = writer.openReader();
        if (reader < 0) return fromErrno(errno, STG_E_WRITEFAULT);
        HeldFile written(reader);
        if (!writer.commit()) return fromErrno(errno, STG_E_WRITEFAULT);
        disk = std::move(written);
        dirty = false;
        failed = false;
        onDisk = true;
        return S_OK;
    }

    // The file as last written, in a new state that takes this one's place in the share table.
    // This one is reverted whether or not that succeeds: nothing it holds is written any more, and
    // its streams' bytes go before the file is read back, so that a revert never holds two images.
    HRESULT revert(std::shared_ptr<FileState>& out)
    {
        reverted = true;
        dropData(*root);
        HRESULT hr = S_OK;
        try
        {
            auto fresh = std::make_shared<FileState>();
            if (onDisk)
            {
                std::string bytes;
                if (!disk.read(bytes))
                    hr = fromErrno(errno, STG_E_READFAULT);
                else
                    hr = detail::readCompoundFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fresh->root);
            }
            else
            {
                fresh->root = std::make_unique<Node>();
                fresh->root->type = detail::kTypeRoot;
                fresh->root->name = u"Root Entry";
            }
            if (SUCCEEDED(hr))
            {
                fresh->path = path;
                fresh->name = name;
                fresh->writable = writable;
                fresh->disk = std::move(disk);
                fresh->onDisk = onDisk;
                fresh->shareKey = shareKey;
                fresh->shareTicket = std::exchange(shareTicket, 0);
                out = std::move(fresh);
            }
        }
        catch (const std::bad_alloc&)
        {
            hr = STG_E_INSUFFICIENTMEMORY;
        }
        disk.reset();
        if (shareTicket) ShareTable::instance().leave(shareKey, shareTicket);
        shareTicket = 0;
        return hr;
    }

    void close()
    {
        if (reverted) return;
        // A commit that failed told its caller; the same bytes are not written again.
        HRESULT hr = failed ? S_OK : flush();
        if (FAILED(hr))
            std::fprintf(stderr, "compound file %s: not written (error 0x%08X)\n", path.c_str(),
                         static_cast<unsigned>(hr));
        reverted = true;
        disk.reset();
        if (shareTicket) ShareTable::instance().leave(shareKey, shareTicket);
        shareTicket = 0;
    }
};

bool anyOpen(const Node& node)
{
    std::vector<const Node*> todo{&node};
    while (!todo.empty())
    {
        const Node* n = todo.back();
        todo.pop_back();
        if (n->openCount > 0) return true;
        for (const auto& [key, child] : n->children) todo.push_back(child.get());
    }
    return false;
}

void fillStat(STATSTG& st, const Node& node, const std::u16string* name, DWORD mode)
{
    std::memset(&st, 0, sizeof st);
    st.pwcsName = name ? copyName(*name) : nullptr;
    st.type = node.isStorage() ? STGTY_STORAGE : STGTY_STREAM;
    st.cbSize.QuadPart = node.isStorage() ? 0 : node.data.size();
    st.mtime = node.mtime;
    st.ctime = node.ctime;
    st.grfMode = mode;
    st.clsid = node.isStorage() ? node.clsid : GUID_NULL;
    st.grfStateBits = node.stateBits;
}

template <class Interface>
class ComObject : public Interface
{
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG left = --refs_;
        if (left == 0)
        {
            finalRelease();
            delete this;
        }
        return left;
    }

protected:
    virtual ~ComObject() = default;
    virtual void finalRelease() {}
    ULONG refs_ = 1;
};

class Stream final : public ComObject<IStream>
{
public:
    Stream(std::shared_ptr<FileState> file, Node* node, DWORD mode, uint64_t pos = 0)
        : file_(std::move(file)), node_(node), mode_(mode), pos_(pos)
    {
        ++node_->openCount;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream)
        {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead) *pcbRead = 0;
        if (file_->reverted) return STG_E_REVERTED;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if (!canRead(mode_)) return STG_E_ACCESSDENIED;
        const std::vector<uint8_t>& data = node_->data;
        ULONG n = pos_ >= data.size() ? 0 : static_cast<ULONG>(std::min<uint64_t>(cb, data.size() - pos_));
        if (n) std::memcpy(pv, data.data() + pos_, n);
        pos_ += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten) *pcbWritten = 0;
        if (file_->reverted) return STG_E_REVERTED;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        if (cb == 0) return S_OK;
        if (pos_ + cb > detail::kMaxStreamSize) return STG_E_MEDIUMFULL;
        std::vector<uint8_t>& data = node_->data;
        try
        {
            if (pos_ + cb > data.size()) data.resize(static_cast<size_t>(pos_ + cb));
        }
        catch (const std::bad_alloc&)
        {
            return STG_E_INSUFFICIENTMEMORY;
        }
        std::memcpy(data.data() + pos_, pv, cb);
        pos_ += cb;
        file_->changed();
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override
    {
        if (file_->reverted) return STG_E_REVERTED;
        int64_t from;
        switch (origin)
        {
        case STREAM_SEEK_SET: from = 0; break;
        case STREAM_SEEK_CUR: from = static_cast<int64_t>(pos_); break;
        case STREAM_SEEK_END: from = static_cast<int64_t>(node_->data.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        int64_t delta = move.QuadPart;
        if ((delta < 0 && delta < -from) || (delta > 0 && delta > INT64_MAX - from)) return STG_E_INVALIDFUNCTION;
        pos_ = static_cast<uint64_t>(from + delta);
        if (newPos) newPos->QuadPart = pos_;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override
    {
        if (file_->reverted) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        if (size.QuadPart > detail::kMaxStreamSize) return STG_E_MEDIUMFULL;
        try
        {
            if (size.QuadPart != node_->data.size())
            {
                node_->data.resize(static_cast<size_t>(size.QuadPart));
                file_->changed();
            }
        }
        catch (const std::bad_alloc&)
        {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        if (pcbRead) pcbRead->QuadPart = 0;
        if (pcbWritten) pcbWritten->QuadPart = 0;
        if (file_->reverted) return STG_E_REVERTED;
        if (!target) return STG_E_INVALIDPOINTER;
        if (!canRead(mode_)) return STG_E_ACCESSDENIED;
        const std::vector<uint8_t>& data = node_->data;
        uint64_t n = pos_ >= data.size() ? 0 : std::min<uint64_t>(cb.QuadPart, data.size() - pos_);
        // Copied through a buffer, so that a copy onto this very stream reads the bytes as they were.
        std::vector<uint8_t> chunk;
        uint64_t done = 0;
        HRESULT hr = S_OK;
        while (done < n)
        {
            ULONG part = static_cast<ULONG>(std::min<uint64_t>(n - done, 1u << 20));
            chunk.assign(data.begin() + static_cast<ptrdiff_t>(pos_ + done),
                         data.begin() + static_cast<ptrdiff_t>(pos_ + done + part));
            ULONG written = 0;
            hr = target->Write(chunk.data(), part, &written);
            done += part;
            if (pcbWritten) pcbWritten->QuadPart += written;
            if (FAILED(hr) || written != part) break;
            // a target that reverted the root has freed these bytes
            if (file_->reverted)
            {
                hr = STG_E_REVERTED;
                break;
            }
        }
        pos_ += done;
        if (pcbRead) pcbRead->QuadPart = done;
        return hr;
    }

    HRESULT Commit(DWORD flags) override
    {
        if (file_->reverted) return STG_E_REVERTED;
        return flags & ~DWORD{0xF} ? STG_E_INVALIDFLAG : S_OK;
    }
    HRESULT Revert() override { return file_->reverted ? STG_E_REVERTED : S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* st, DWORD flag) override
    {
        if (!st) return STG_E_INVALIDPOINTER;
        if (file_->reverted) return STG_E_REVERTED;
        if (flag != STATFLAG_DEFAULT && flag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        bool named = flag == STATFLAG_DEFAULT && node_->parent;
        fillStat(*st, *node_, named ? &node_->name : nullptr, mode_);
        if (named && !st->pwcsName) return STG_E_INSUFFICIENTMEMORY;
        return S_OK;
    }

    HRESULT Clone(IStream** out) override
    {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (file_->reverted) return STG_E_REVERTED;
        *out = new (std::nothrow) Stream(file_, node_, mode_, pos_);
        return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
    }

private:
    void finalRelease() override { --node_->openCount; }

    std::shared_ptr<FileState> file_;
    Node* node_;
    DWORD mode_;
    uint64_t pos_;
};

class Enumerator final : public ComObject<IEnumSTATSTG>
{
public:
    explicit Enumerator(std::shared_ptr<const std::vector<STATSTG>> items, std::shared_ptr<const std::vector<std::u16string>> names)
        : items_(std::move(items)), names_(std::move(names))
    {
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumSTATSTG)
        {
            *ppv = static_cast<IEnumSTATSTG*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT Next(ULONG celt, STATSTG* out, ULONG* fetched) override
    {
        if (fetched) *fetched = 0;
        if (!out && celt) return STG_E_INVALIDPOINTER;
        if (celt > 1 && !fetched) return STG_E_INVALIDPARAMETER;
        ULONG n = 0;
        while (n < celt && at_ < items_->size())
        {
            out[n] = (*items_)[at_];
            out[n].pwcsName = copyName((*names_)[at_]);
            if (!out[n].pwcsName)
            {
                for (ULONG i = 0; i < n; ++i) CoTaskMemFree(out[i].pwcsName);
                return STG_E_INSUFFICIENTMEMORY;
            }
            ++n;
            ++at_;
        }
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG celt) override
    {
        size_t left = items_->size() - at_;
        at_ += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        at_ = 0;
        return S_OK;
    }

    HRESULT Clone(IEnumSTATSTG** out) override
    {
        if (!out) return STG_E_INVALIDPOINTER;
        auto* copy = new (std::nothrow) Enumerator(items_, names_);
        if (!copy) return STG_E_INSUFFICIENTMEMORY;
        copy->at_ = at_;
        *out = copy;
        return S_OK;
    }

private:
    std::shared_ptr<const std::vector<STATSTG>> items_;  // names null; filled in by Next
    std::shared_ptr<const std::vector<std::u16string>> names_;
    size_t at_ = 0;
};

class Storage final : public ComObject<IStorage>
{
public:
    Storage(std::shared_ptr<FileState> file, Node* node, DWORD mode, bool isRoot)
        : file_(std::move(file)), node_(node), mode_(mode), isRoot_(isRoot)
    {
        if (!isRoot_) ++node_->openCount;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IStorage)
        {
            *ppv = static_cast<IStorage*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** out) override
    {
        Node* node = nullptr;
        HRESULT hr = createElement(name, mode, reserved1 | reserved2, out, detail::kTypeStream, node);
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) Stream(file_, node, mode);
        return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
    }

    HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** out) override
    {
        Node* node = nullptr;
        HRESULT hr = openElement(name, mode, reserved1 != nullptr || reserved2 != 0, out, detail::kTypeStream, node);
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) Stream(file_, node, mode);
        return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
    }

    HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** out) override
    {
        Node* node = nullptr;
        HRESULT hr = createElement(name, mode, reserved1 | reserved2, out, detail::kTypeStorage, node);
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) Storage(file_, node, mode, false);
        return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
    }

    HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                        IStorage** out) override
    {
        Node* node = nullptr;
        bool bad = priority != nullptr || exclude != nullptr || reserved != 0;
        HRESULT hr = openElement(name, mode, bad, out, detail::kTypeStorage, node);
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) Storage(file_, node, mode, false);
        return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
    }

    HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override
    {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }

    HRESULT Commit(DWORD flags) override
    {
        if (file_->reverted) return STG_E_REVERTED;
        if (flags & ~DWORD{0xF}) return STG_E_INVALIDFLAG;
        return file_->flush();
    }

    HRESULT Revert() override
    {
        if (file_->reverted) return STG_E_REVERTED;
        // nothing is held back for an inner storage, a read-only file or an image in memory
        if (!isRoot_ || !file_->writable || file_->path.empty()) return S_OK;
        std::shared_ptr<FileState> fresh;
        HRESULT hr = file_->revert(fresh);
        if (FAILED(hr)) return hr;
        file_ = std::move(fresh);
        node_ = file_->root.get();
        return S_OK;
    }

    HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** out) override
    {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (file_->reverted) return STG_E_REVERTED;
        if (reserved1 || reserved2 || reserved3) return STG_E_INVALIDPARAMETER;
        try
        {
            auto items = std::make_shared<std::vector<STATSTG>>();
            auto names = std::make_shared<std::vector<std::u16string>>();
            for (const auto& [key, child] : node_->children)
            {
                STATSTG st;
                fillStat(st, *child, nullptr, 0);
                items->push_back(st);
                names->push_back(child->name);
            }
            *out = new Enumerator(std::move(items), std::move(names));
        }
        catch (const std::bad_alloc&)
        {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    HRESULT DestroyElement(const OLECHAR* name) override
    {
        auto found = node_->children.end();
        if (HRESULT hr = changeElement(name, found); FAILED(hr)) return hr;
        node_->children.erase(found);
        file_->changed();
        return S_OK;
    }

    HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override
    {
        auto found = node_->children.end();
        if (HRESULT hr = changeElement(oldName, found); FAILED(hr)) return hr;
        std::u16string name;
        if (HRESULT hr = checkName(newName, name); FAILED(hr)) return hr;
        std::u16string key = detail::nameKey(name);
        if (node_->children.count(key) && key != found->first) return STG_E_FILEALREADYEXISTS;
        std::unique_ptr<Node> node = std::move(found->second);
        node_->children.erase(found);
        node->name = name;
        node_->children.emplace(std::move(key), std::move(node));
        file_->changed();
        return S_OK;
    }

    HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* ctime, const FILETIME*, const FILETIME* mtime) override
    {
        if (file_->reverted) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        Node* node = node_;
        if (name)
        {
            std::u16string n;
            if (HRESULT hr = checkName(name, n); FAILED(hr)) return hr;
            node = node_->find(n);
            if (!node) return STG_E_FILENOTFOUND;
        }
        if (ctime) node->ctime = *ctime;
        if (mtime) node->mtime = *mtime;
        file_->changed();
        return S_OK;
    }

    HRESULT SetClass(REFCLSID clsid) override
    {
        if (file_->reverted) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        node_->clsid = clsid;
        file_->changed();
        return S_OK;
    }

    HRESULT SetStateBits(DWORD bits, DWORD mask) override
    {
        if (file_->reverted) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        node_->stateBits = (node_->stateBits & ~mask) | (bits & mask);
        file_->changed();
        return S_OK;
    }

    HRESULT Stat(STATSTG* st, DWORD flag) override
    {
        if (!st) return STG_E_INVALIDPOINTER;
        if (file_->reverted) return STG_E_REVERTED;
        if (flag != STATFLAG_DEFAULT && flag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        const std::u16string* name = isRoot_ ? (file_->name.empty() ? nullptr : &file_->name) : &node_->name;
        if (flag == STATFLAG_NONAME) name = nullptr;
        fillStat(*st, *node_, name, mode_);
        if (name && !st->pwcsName) return STG_E_INSUFFICIENTMEMORY;
        return S_OK;
    }

private:
    void finalRelease() override
    {
        if (isRoot_)
            file_->close();
        else
            --node_->openCount;
    }

    // The checks every creation and opening of an element shares.
    template <class Out>
    HRESULT prepare(const OLECHAR* name, DWORD mode, DWORD allowed, bool badParameter, Out** out,
                    std::u16string& checked)
    {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (file_->reverted) return STG_E_REVERTED;
        if (badParameter) return STG_E_INVALIDPARAMETER;
        if (HRESULT hr = checkName(name, checked); FAILED(hr)) return hr;
        if (HRESULT hr = checkMode(mode, allowed); FAILED(hr)) return hr;
        if ((mode & kShareMask) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFUNCTION;
        if (canWrite(mode) && !canWrite(mode_)) return STG_E_ACCESSDENIED;
        return S_OK;
    }

    template <class Out>
    HRESULT createElement(const OLECHAR* name, DWORD mode, DWORD reserved, Out** out, uint8_t type, Node*& created)
    {
        std::u16string checked;
        if (HRESULT hr = prepare(name, mode, STGM_CREATE, reserved != 0, out, checked); FAILED(hr)) return hr;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        if (type == detail::kTypeStorage && node_->depth + 1 >= detail::kMaxDepth) return STG_E_INVALIDFUNCTION;
        std::u16string key = detail::nameKey(checked);
        auto found = node_->children.find(key);
        if (found != node_->children.end())
        {
            if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
            if (anyOpen(*found->second)) return STG_E_ACCESSDENIED;
        }
        try
        {
            auto node = std::make_unique<Node>();
            node->name = checked;
            node->type = type;
            node->parent = node_;
            node->depth = node_->depth + 1;
            created = node.get();
            if (found != node_->children.end())
                found->second = std::move(node);
            else
                node_->children.emplace(std::move(key), std::move(node));
        }
        catch (const std::bad_alloc&)
        {
            return STG_E_INSUFFICIENTMEMORY;
        }
        file_->changed();
        return S_OK;
    }

    template <class Out>
    HRESULT openElement(const OLECHAR* name, DWORD mode, bool badParameter, Out** out, uint8_t type, Node*& opened)
    {
        std::u16string checked;
        if (HRESULT hr = prepare(name, mode, 0, badParameter, out, checked); FAILED(hr)) return hr;
        Node* node = node_->find(checked);
        if (!node || (node->type == detail::kTypeStream) != (type == detail::kTypeStream)) return STG_E_FILENOTFOUND;
        if (node->openCount > 0) return STG_E_ACCESSDENIED;
        opened = node;
        return S_OK;
    }

    // The checks of destroying and renaming: a writable storage and a closed element.
    HRESULT changeElement(const OLECHAR* name, std::map<std::u16string, std::unique_ptr<Node>, detail::NameKeyLess>::iterator& found)
    {
        if (file_->reverted) return STG_E_REVERTED;
        std::u16string checked;
        if (HRESULT hr = checkName(name, checked); FAILED(hr)) return hr;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        found = node_->children.find(detail::nameKey(checked));
        if (found == node_->children.end()) return STG_E_FILENOTFOUND;
        if (anyOpen(*found->second)) return STG_E_ACCESSDENIED;
        return S_OK;
    }

    std::shared_ptr<FileState> file_;
    Node* node_;
    DWORD mode_;
    bool isRoot_;
};

HRESULT openRoot(const std::shared_ptr<FileState>& file, DWORD mode, IStorage** out)
{
    *out = new (std::nothrow) Storage(file, file->root.get(), mode, true);
    return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

// What a name on the command of StgOpenStorage or StgCreateDocfile leads to.
struct Target
{
    std::string resolved;
    bool exists = false;
    bool isDirectory = false;
};

HRESULT locate(const OLECHAR* name, Target& t)
{
    std::string utf8;
    if (!name || !toUtf8(name, utf8)) return STG_E_INVALIDNAME;
    t.resolved = platform::resolvePath(utf8);
    struct stat st;
    if (::stat(t.resolved.c_str(), &st) == 0)
    {
        t.exists = true;
        t.isDirectory = S_ISDIR(st.st_mode);
        return S_OK;
    }
    if (errno == ENOENT)
    {
        struct stat dir;
        std::string folder = folderOf(t.resolved);
        if (::stat(folder.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode)) return S_OK;
        return STG_E_PATHNOTFOUND;
    }
    return fromErrno(errno, STG_E_FILENOTFOUND);
}

HRESULT shareIn(FileState& file, DWORD mode)
{
    file.shareKey = shareKey(file.path);
    file.shareTicket = ShareTable::instance().enter(file.shareKey, mode);
    return file.shareTicket ? S_OK : STG_E_SHAREVIOLATION;
}

// A new store at the name. With `anyFile` the file there is replaced whatever it holds, and only
// when it is written: nothing is asked of the file or its folder before then.
HRESULT createStore(const OLECHAR* pwcsName, DWORD grfMode, bool anyFile, IStorage** ppstgOpen)
{
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (HRESULT hr = checkMode(grfMode, STGM_CREATE); FAILED(hr)) return hr;
    if (!canWrite(grfMode)) return STG_E_INVALIDFLAG;
    Target target;
    if (HRESULT hr = locate(pwcsName, target); FAILED(hr)) return hr;
    if (target.isDirectory)
    {
        errno = EISDIR;
        return STG_E_ACCESSDENIED;
    }
    if (anyFile)
    {
        struct stat st;
        // a device or pipe would be replaced, not written into (the atomic writer's reason)
        if (target.exists && ::stat(target.resolved.c_str(), &st) != 0) return fromErrno(errno, STG_E_ACCESSDENIED);
        if (target.exists && !S_ISREG(st.st_mode))
        {
            errno = S_ISDIR(st.st_mode) ? EISDIR : platform::notAFileCode(st.st_mode);
            return STG_E_ACCESSDENIED;
        }
    }
    else
    {
        if (::access(folderOf(target.resolved).c_str(), W_OK) != 0) return fromErrno(errno, STG_E_ACCESSDENIED);
        if (target.exists)
        {
            if (!(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
            // Not waited on when it is a pipe.
            std::FILE* f = platform::openFile(target.resolved, "rb");
            if (!f) return fromErrno(errno, STG_E_ACCESSDENIED);
            uint8_t head[8];
            size_t n = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
            if (n != 0 && !detail::hasSignature(head, n)) return STG_E_FILEALREADYEXISTS;
            if (::access(target.resolved.c_str(), W_OK) != 0) return STG_E_ACCESSDENIED;
        }
    }
    try
    {
        auto file = std::make_shared<FileState>();
        file->root = std::make_unique<Node>();
        file->root->type = detail::kTypeRoot;
        file->root->name = u"Root Entry";
        file->path = target.resolved;
        file->name = pwcsName;
        file->writable = true;
        file->dirty = true;
        if (HRESULT hr = shareIn(*file, grfMode); FAILED(hr)) return hr;
        return openRoot(file, grfMode, ppstgOpen);
    }
    catch (const std::bad_alloc&)
    {
        return STG_E_INSUFFICIENTMEMORY;
    }
}
} // namespace

HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen)
{
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (reserved) return STG_E_INVALIDPARAMETER;
    return createStore(pwcsName, grfMode, false, ppstgOpen);
}

HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                       DWORD reserved, IStorage** ppstgOpen)
{
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (pstgPriority || snbExclude || reserved) return STG_E_INVALIDPARAMETER;
    if (HRESULT hr = checkMode(grfMode, 0); FAILED(hr)) return hr;
    Target target;
    if (HRESULT hr = locate(pwcsName, target); FAILED(hr)) return hr;
    if (!target.exists) return STG_E_FILENOTFOUND;
    if (target.isDirectory) return STG_E_ACCESSDENIED;
    if (::access(target.resolved.c_str(), R_OK) != 0) return fromErrno(errno, STG_E_ACCESSDENIED);
    if (canWrite(grfMode) && (::access(target.resolved.c_str(), W_OK) != 0 ||
                              ::access(folderOf(target.resolved).c_str(), W_OK) != 0))
        return STG_E_ACCESSDENIED;
    try
    {
        const int fd = platform::openInputFile(target.resolved);
        if (fd < 0) return fromErrno(errno, STG_E_READFAULT);
        // Taken as it is before the read: a write into the file meanwhile fails a later Revert.
        HeldFile opened(fd);
        std::string bytes;
        if (!opened.read(bytes)) return fromErrno(errno, STG_E_READFAULT);
        auto file = std::make_shared<FileState>();
        HRESULT hr = detail::readCompoundFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file->root);
        if (FAILED(hr)) return hr;
        file->path = target.resolved;
        file->name = pwcsName;
        file->writable = canWrite(grfMode);
        if (file->writable)
        {
            file->disk = std::move(opened);
            file->onDisk = true;
        }
        if (HRESULT share = shareIn(*file, grfMode); FAILED(share)) return share;
        return openRoot(file, grfMode, ppstgOpen);
    }
    catch (const std::bad_alloc&)
    {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT StgIsStorageFile(const OLECHAR* pwcsName)
{
    Target target;
    if (HRESULT hr = locate(pwcsName, target); FAILED(hr)) return hr == STG_E_PATHNOTFOUND ? STG_E_FILENOTFOUND : hr;
    if (!target.exists) return STG_E_FILENOTFOUND;
    if (target.isDirectory) return STG_E_ACCESSDENIED;
    std::FILE* f = platform::openFile(target.resolved, "rb");
    if (!f) return fromErrno(errno, STG_E_ACCESSDENIED);
    uint8_t head[8];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return detail::hasSignature(head, n) ? S_OK : S_FALSE;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, LPSTREAM* ppstm)
{
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    if (hGlobal) return E_INVALIDARG;
    return platform::ole::createMemoryStream(nullptr, 0, ppstm);
}

namespace platform::ole
{
HRESULT createReplacingStore(const OLECHAR* name, DWORD mode, IStorage** out)
{
    return createStore(name, mode | STGM_CREATE, true, out);
}

HRESULT openStorageOnMemory(const void* data, size_t size, IStorage** ppstg)
{
    if (!ppstg) return STG_E_INVALIDPOINTER;
    *ppstg = nullptr;
    if (!data && size) return STG_E_INVALIDPOINTER;
    try
    {
        auto file = std::make_shared<FileState>();
        HRESULT hr = detail::readCompoundFile(static_cast<const uint8_t*>(data), size, file->root);
        if (FAILED(hr)) return hr;
        return openRoot(file, STGM_READ | STGM_SHARE_EXCLUSIVE, ppstg);
    }
    catch (const std::bad_alloc&)
    {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT createMemoryStream(const void* data, size_t size, IStream** ppstm)
{
    if (!ppstm) return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    if (!data && size) return STG_E_INVALIDPOINTER;
    if (size > detail::kMaxStreamSize) return STG_E_MEDIUMFULL;
    try
    {
        auto file = std::make_shared<FileState>();
        file->root = std::make_unique<Node>();
        file->root->type = detail::kTypeStream;
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (size) file->root->data.assign(bytes, bytes + size);
        file->writable = true;
        Node* node = file->root.get();
        *ppstm = new Stream(std::move(file), node, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return STG_E_INSUFFICIENTMEMORY;
    }
}
} // namespace platform::ole
