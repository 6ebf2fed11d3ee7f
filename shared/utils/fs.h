// Small wrappers over the system's file calls and file streams: tests, sizes, folders,
// listings, whole-file reads and writes, a copy, a digest, a mode change and a rename. Every
// failure is reported by the result only.
#pragma once

#include <cstdint>
#include <ios>
#include <string>
#include <vector>

namespace utils::fs {

// The status call succeeds (links followed: a dangling link does not exist).
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
bool isFile(const std::string& path);

// The path can be opened for reading. Opened without waiting and closed at once: a FIFO or a
// device under the name must not hold the caller.
bool canOpenForReading(const std::string& path);

// The whole of a regular file, up to maxBytes. Opened without waiting (a FIFO or a device
// under the name must not hold the caller); false when it cannot be opened or is no regular
// file. For small system and configuration files, /proc's included (they report no size).
bool readRegularFile(const std::string& path, std::string& content, size_t maxBytes);

// Linux has no drives: an empty list, and type 0.
std::vector<std::string> listDrives();
int getDriveType(const std::string& drive);

// One folder, mode 0777 less the umask.
bool mkdir(const std::string& path);
// One empty folder.
bool rmdir(const std::string& path);
// Size from the status call, or -1.
int64_t fileSize(const std::string& path);
// Makes every missing folder of the path (absolute from "/", relative from the working
// folder); true when all exist afterwards. A piece that is a file makes the next mkdir fail.
bool mkdir_p(const std::string& path);
// The names in the folder, "." and ".." left out, unsorted; empty when it cannot be read.
std::vector<std::string> readDir(const std::string& path);

// Opens the file for writing (truncating unless mode holds app) and writes the bytes; true
// when it could be opened and every byte was written and closed. The open never waits: a
// FIFO without a reader fails at once.
bool writeFile(const std::string& path, const void* data, size_t length,
               std::ios::openmode mode = std::ios::binary);
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes,
               std::ios::openmode mode = std::ios::binary);
// The whole file, or empty when it cannot be read or is no regular file (a FIFO or device
// is never read: it could wait or never end). Out is std::vector<unsigned char> or
// std::string; the mode is kept for callers and changes nothing on this system.
template <class Out = std::vector<unsigned char>>
Out readFile(const std::string& path, std::ios::openmode mode = std::ios::binary);
extern template std::vector<unsigned char> readFile(const std::string&, std::ios::openmode);
extern template std::string readFile(const std::string&, std::ios::openmode);

// Copies source over destination (created or truncated); a source that cannot be opened
// or is no regular file leaves the destination untouched. An empty source makes an empty
// destination and is true.
bool cp(const std::string& source, const std::string& destination);
// 32 lower-case hex digits of the file's MD5; false (digest untouched) when it cannot be
// opened, is no regular file, or cannot be read to its end.
bool calcFileMD5(const std::string& path, std::string& digest);

// Through the file layer (a temporary tDiskManLocal): the mode change of the name, and the
// rename of two names, each normalised first (back-slashes to "/", lower-cased when its
// flag is set).
bool chmod(const std::string& path, int mode);
bool filerename(const std::string& oldPath, const std::string& newPath, bool adjustOld,
                bool adjustNew);

} // namespace utils::fs
