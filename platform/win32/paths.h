// The one path resolver: every open, create, list and existence test of the project goes through it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace platform
{
// Turns '\' into '/' and, where the exact name is missing, matches each component without regard
// to ASCII case. A component that is not well-formed UTF-8 is code page 1251 text and stands for
// its letters in UTF-8, unless a file of its very bytes exists. Components that do not exist are
// kept as written (new files keep the casing of the folders that exist). Thread-safe; never fails
// (an unresolved path is returned normalised).
std::string resolvePath(const std::string& path);

// '\' to '/' only, no file-system access.
std::string normalizeSlashes(const std::string& path);

// True when the resolved path names an existing file or folder.
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);

// Names (not paths) of the entries of a folder, sorted bytewise; empty when it cannot be read.
std::vector<std::string> listDirectory(const std::string& folder);

// Opens the resolved path `resolved` with `flags` (and `mode` for one it creates) without waiting
// for a pipe's other end. A file that another program holds under a lease is opened as every
// program opens it, waiting for the lease to be given up (the kernel bounds that wait by its
// lease-break time); only what is not a file is never waited on. A descriptor that writes waits
// again once it is open; one that only reads never waits: a read that would wait for data fails
// with EAGAIN. A descriptor, or -1 and errno. The one open of every input and log.
int openWithoutWaiting(const std::string& resolved, int flags, mode_t mode = 0);

// Opens an existing file for reading, without waiting: a pipe or socket (errno ESPIPE), a device
// (ENODEV) or a folder (EISDIR) is refused, since reading one may wait for ever or never end, and
// the descriptor never waits (openWithoutWaiting): a file whose read would wait for data, such as a
// kernel's message stream whose size shows 0, fails the read with EAGAIN. A descriptor, or -1 and
// errno.
int openInputFile(const std::string& path);

// ESPIPE for a pipe or socket, ENODEV for a device, 0 for a file or a folder: what stands at a
// path instead of a file, as the opens and saves here refuse it.
int notAFileCode(mode_t mode);

// Inputs are read with 32-bit sizes and offsets: a file of `size` bytes is refused before it is
// read (EOVERFLOW, "the file is 4 GiB or larger") when this answers true.
bool tooLargeToRead(uint64_t size);

// The reason of a failed open or read in words: the system's text of errno `err`, but "it is a
// pipe, not a file" and "it is a device, not a file" for the refusals of openInputFile, "it is a
// stream that waits for data, not a file" for EAGAIN, a read of its descriptor that would wait,
// "the file changed while it was read" for ESTALE, a read of readWholeFile that another process
// spoilt, and "the file is 4 GiB or larger" for EOVERFLOW, a file that tooLargeToRead refuses.
std::string fileErrorText(int err);

// The reason of a failed save in words: the system's text of errno `err`, but "it is a pipe, not
// a file" and "it is a device, not a file" for what a save refuses in the file's place. EAGAIN,
// ESTALE and EOVERFLOW keep the system's text (a stale handle of a network file system): a save
// reads nothing.
std::string writeErrorText(int err);

// "it is a pipe, not a file" or "it is a device, not a file" when such stands at the path (what
// openInputFile refuses); empty for a file, a folder or nothing.
std::string notAFileReason(const std::string& path);

// fopen through the resolver; null and errno on failure. A mode that only reads opens as
// openInputFile does.
std::FILE* openFile(const std::string& path, const char* mode);

// Streams through the resolver; an input stream opens as openInputFile does (failed otherwise).
std::ifstream openInput(const std::string& path, std::ios::openmode mode = std::ios::in | std::ios::binary);
std::ofstream openOutput(const std::string& path, std::ios::openmode mode = std::ios::out | std::ios::binary);

// Opens a log for writing: a file is created or emptied, a device is written as it is. A pipe or
// socket is refused (errno ESPIPE), with or without a reader: the open would wait for one, and
// writes would wait on a reader that stops reading or end the process when it leaves. Never waits;
// null and errno on failure.
std::FILE* openLogFile(const std::string& path);

// Whole-file read, as one state of the file (readFileSnapshot); false (and errno) when the file
// cannot be opened as openInputFile opens it or cannot be read, false with EOVERFLOW, before
// anything is read, for a file that tooLargeToRead refuses, with EFBIG for one of more than `limit`
// bytes, with ESTALE when another process cut it short or wrote it meanwhile (readFileSnapshot), and
// with ENOMEM when its bytes do not fit in memory. A file whose size shows 0, and a kernel's
// made-up file whatever size it shows (isMadeUpFile: a sysfs attribute shows a page), is read to
// its end under the same limits, and refused with EAGAIN when a read would wait for data (a stream
// such as the kernel's messages). `out` is left as it was on failure.
bool readWholeFile(const std::string& path, std::string& out,
                   uint64_t limit = std::numeric_limits<uint64_t>::max());

// The same read of a file already open (as openInputFile opens one), by position from its start (a
// file whose size tells nothing of its bytes, read to its end, from the descriptor's offset); the
// descriptor stays open.
bool readWholeFile(int fd, std::string& out, uint64_t limit = std::numeric_limits<uint64_t>::max());

// The first `count` bytes of the file (all of a shorter one), read and refused as readWholeFile
// reads and refuses a whole file.
bool readFileStart(const std::string& path, std::string& out, size_t count);

// Writes the bytes to a temporary name in the target's folder and renames it over the target when
// complete, so a failed write leaves an earlier file intact. A target that is a symbolic link is
// followed to the file it names, made or not, and the link stays. Every name the folder allows can
// be saved (a longer one fails with ENAMETOOLONG before anything is written); a pipe or socket
// (ESPIPE) or device (ENODEV) in the target's place is refused, not replaced. A temporary file is
// removed when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process by its default action (a
// handler set before the first save is called instead, and saves go on). The process's set-up
// (setUpProcess) comes first, so a file past the file-size limit fails with EFBIG. False (and errno)
// on failure.
bool writeFileAtomic(const std::string& path, const void* data, size_t size);

namespace detail
{
struct LiveTemporary;
}

// Builds a file under a temporary name; commit() renames it over the target, and a writer that is
// destroyed without commit() removes its temporary file. Not thread-safe.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(const std::string& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    std::FILE* file() { return file_; }
    // False (and errno) once any write has failed.
    bool write(const void* data, size_t size);
    // A descriptor (close-on-exec) that reads the file being written, from before commit() on:
    // it goes on reading the same file after commit() has renamed it, whatever becomes of the name
    // later. What was written before goes to the file first. The caller closes it; -1 and errno on
    // failure (a failed write too).
    int openReader();
    // Flushes, syncs and renames; false when any write (also one through file()) or the rename
    // failed, with errno the reason of the first failure.
    bool commit();
    // Drops the temporary file; errno stays as it was.
    void abandon();
    const std::string& target() const { return target_; }

private:
    void fail();

    std::string target_;
    std::string base_;   // the target's name in its folder
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int error_ = 0;   // errno of the first failure
    detail::LiveTemporary* temp_ = nullptr;   // while the temporary file exists
};
} // namespace platform
