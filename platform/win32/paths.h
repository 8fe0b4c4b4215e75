// The one path resolver: every open, create, list and existence test of the project goes through it.
#pragma once

#include <cstdio>
#include <fstream>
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

// fopen through the resolver; null and errno on failure.
std::FILE* openFile(const std::string& path, const char* mode);

// Streams through the resolver.
std::ifstream openInput(const std::string& path, std::ios::openmode mode = std::ios::in | std::ios::binary);
std::ofstream openOutput(const std::string& path, std::ios::openmode mode = std::ios::out | std::ios::binary);

// Whole-file read; false when the file cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& out);

// Writes the bytes to a temporary name in the target's folder and renames it over the target when
// complete, so a failed write leaves an earlier file intact. A target that is a symbolic link is
// followed to the file it names, made or not, and the link stays. Every name the folder allows can
// be saved (a longer one fails with ENAMETOOLONG before anything is written). A temporary file is
// removed when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process by its default action (a
// handler set before the first save is called instead, and saves go on). SIGXFSZ is ignored from
// the program's start, so a file past the file-size limit fails with EFBIG. False (and errno) on
// failure.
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
