// The byte-stream file interface every other layer uses: a move-only owner
// of one POSIX file descriptor. A handle that failed to open is simply not
// open (isOpen() is false); nothing here prints anything, callers decide
// which message a failure deserves.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarnwick {

enum class Origin { start, current, end };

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
  // Creates the file, replacing the content of any file of that name.
  static FileHandle create(const std::string& path);
  // Creates a new file; fails when the name already exists (used for
  // unique temporary files).
  static FileHandle createExclusive(const std::string& path);

  // Opens a relative path for writing extracted data: created when missing,
  // and never through a symbolic link, neither as the file (an existing
  // link there is replaced by a plain file) nor as one of its directories
  // (the open fails), so the file cannot land outside the current
  // directory. The content is kept; callers truncate once they know the
  // file is not one they are reading from.
  static FileHandle openOutput(const std::string& path);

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
  // A regular file (not a directory, device or pipe).
  bool isRegularFile() const;
  // Both handles refer to the same file.
  bool sameFileAs(const FileHandle& other) const;
  // Gives this file the permission bits of other.
  [[nodiscard]] bool copyPermissionsFrom(const FileHandle& other);
  // Closes the descriptor; false when the system reports an error (a
  // deferred write failure, for instance). Closing a closed handle is true.
  bool close();

 private:
  int fd_ = -1;
};

[[nodiscard]] bool removeFile(const std::string& path);
[[nodiscard]] bool renameFile(const std::string& from, const std::string& to);

}  // namespace tarnwick
