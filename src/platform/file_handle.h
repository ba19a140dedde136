// The byte-stream file interface every other layer uses: a move-only owner
// of one POSIX file descriptor. A handle that failed to open is simply not
// open (isOpen() is false); nothing here prints anything, callers decide
// which message a failure deserves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnwick {

enum class Origin { start, current, end };

// What fstat tells about an open file.
struct FileStatus {
  bool regular = false;   // a regular file (not a directory, device or pipe)
  std::int64_t size = 0;  // bytes, meaningful for a regular file
  bool special = false;   // a FIFO, a device or a socket
};

class FileHandle final {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  // Opens an existing file; the handle is not open when that fails.
  static FileHandle openReadOnly(const std::string& path);
  static FileHandle openReadWrite(const std::string& path);
  // Opens the file read-write, creating it when it does not exist. An
  // existing file that fails to open is never replaced, and nothing is
  // created through a dangling symbolic link; a file another process
  // creates at the same moment is opened.
  static FileHandle openOrCreate(const std::string& path);
  // Opens a file to be read as a source without ever waiting on it: a FIFO
  // or a device opens at once (non-blocking), so the caller can look at
  // status() and refuse what is not a regular file before reading.
  static FileHandle openSource(const std::string& path);
  // Opens an existing file for reading without ever waiting on it, like
  // openSource(); a file that is not special (status().special) then reads
  // as one openReadOnly() opened, waiting for its data. A special file is
  // left non-blocking, for the caller to refuse. The handle is not open
  // when its type cannot be told or the non-blocking mode not cleared.
  static FileHandle openReadOnlyWithoutWaiting(const std::string& path);
  // Creates the file, replacing the content of any file of that name.
  static FileHandle create(const std::string& path);

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // One read of at most buffer.size() bytes at the current position:
  // the count read, 0 at end of file, -1 on error.
  std::int32_t read(std::span<std::uint8_t> buffer);
  // Writes every byte or reports false (short write, disk full, I/O error).
  [[nodiscard]] bool writeAll(std::span<const std::uint8_t> bytes);
  // Moves the position; returns the new position or -1.
  std::int64_t seek(std::int64_t offset, Origin origin);
  [[nodiscard]] bool truncate(std::int64_t length);
  [[nodiscard]] bool sync();
  // Type and size; nothing when the handle is not open or fstat fails.
  std::optional<FileStatus> status() const;
  // Both handles refer to the same file.
  bool sameFileAs(const FileHandle& other) const;
  // Gives this file the owner and group of other where the process may set
  // them (an ordinary user keeps their own), and its permission bits,
  // changing only what differs; false when the permission bits could not
  // be set.
  [[nodiscard]] bool copyPermissionsFrom(const FileHandle& other);
  // Closes the descriptor; false when the system reports an error (a
  // deferred write failure, for instance). Closing a closed handle is true.
  bool close();

 private:
  int fd_ = -1;
};

[[nodiscard]] bool removeFile(const std::string& path);
// The path of the existing file that path names, every symbolic link
// resolved; path itself when it names nothing (a file still to be created,
// or a dangling link, which is never created through).
std::string resolvedPath(const std::string& path);
[[nodiscard]] bool renameFile(const std::string& from, const std::string& to);
// Whether path names (through its links) a FIFO, a device or a socket:
// opening one may block, and reading or writing it is no archive's work.
bool namesSpecialFile(const std::string& path);

}  // namespace tarnwick
