// Linux backend of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace velmora::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool on_path(const std::string& program) {
  const auto path = env("PATH");
  if (!path) return false;
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string candidate = end > start ? path->substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A Windows executable starts with the two bytes "MZ".
bool is_windows_executable(const fs::path& program) {
  File f;
  if (auto opened = File::open(program, File::Mode::Read)) f = std::move(*opened);
  else return false;
  std::byte head[2];
  auto n = f.read(head);
  return n && *n == 2 && head[0] == std::byte{'M'} && head[1] == std::byte{'Z'};
}

// Starts argv[0] (looked up on PATH when it has no slash) in work_dir,
// detached: the child is reaped by an intermediate process so that no zombie
// stays behind and the caller never waits for the program itself.
std::error_code spawn_detached(const std::vector<std::string>& argv, const fs::path& work_dir) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return last_error();
  pid_t middle = ::fork();
  if (middle < 0) {
    auto ec = last_error();
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return ec;
  }
  if (middle == 0) {
    // Intermediate child: start the program, report the outcome, exit.
    ::close(pipefd[0]);
    int err = 0;
    if (!work_dir.empty() && ::chdir(work_dir.c_str()) != 0) err = errno;
    if (err == 0) {
      ::setsid();
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      pid_t pid;
      err = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    }
    (void)!::write(pipefd[1], &err, sizeof err);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(pipefd[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(pipefd[0]);
  int status;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof err)) return {ECHILD, std::generic_category()};
  if (err != 0) return {err, std::generic_category()};
  return {};
}

std::optional<std::string> first_existing_tool(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (on_path(n)) return std::string(n);
  return std::nullopt;
}

// Runs a command and captures its standard output; the exit status decides
// whether the output counts.
std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

// ---- Errors ---------------------------------------------------------------

bool is_sharing_violation(const std::error_code& ec) {
  return ec.category() == std::generic_category() && (ec.value() == ETXTBSY || ec.value() == EBUSY);
}

bool is_access_denied(const std::error_code& ec) {
  return ec.category() == std::generic_category() && (ec.value() == EACCES || ec.value() == EPERM);
}

bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

bool is_disk_full(const std::error_code& ec) {
  return ec.category() == std::generic_category() && (ec.value() == ENOSPC || ec.value() == EDQUOT);
}

bool is_read_only_volume(const std::error_code& ec) {
  return ec.category() == std::generic_category() && ec.value() == EROFS;
}

std::string describe_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::error_code sharing_violation_error() { return {ETXTBSY, std::generic_category()}; }
std::error_code access_denied_error() { return {EACCES, std::generic_category()}; }

// ---- Path text ------------------------------------------------------------

std::string path_text(const fs::path& path) { return path.string(); }
fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }
// "/" is the native separator already; libstdc++ appends a text in place.
void append_utf8(fs::path& path, std::string_view relative) { path /= relative; }

void append_relative_text(std::string& text, std::string_view relative) {
  if (!text.empty() && text.back() != '/') text += '/';
  text += relative;
}

// ---- Files ----------------------------------------------------------------

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

SysResult<File> File::open(const fs::path& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::WriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case Mode::CreatePrivate: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  const mode_t access = mode == Mode::CreatePrivate ? 0600 : 0666;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, access);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  if (mode == Mode::Read) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return std::unexpected(std::error_code(EISDIR, std::generic_category()));
    }
  }
  return File(fd);
}

SysResult<File> File::standard_error() {
  const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

std::error_code File::write_all(std::span<const std::byte> bytes) {
  const auto* p = reinterpret_cast<const char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code File::write_all(std::string_view text) {
  return write_all(std::as_bytes(std::span(text.data(), text.size())));
}

SysResult<std::size_t> File::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

SysResult<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return std::unexpected(last_error());
  return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::error_code File::flush_to_disk() {
  if (::fsync(static_cast<int>(handle_)) != 0) return last_error();
  return {};
}

std::error_code File::close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

void FileView::release() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

SysResult<FileView> FileView::open(const fs::path& path) {
  auto file = File::open(path, File::Mode::Read);  // refuses a folder
  if (!file) return std::unexpected(file.error());
  const int fd = static_cast<int>(file->handle_);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  // A device or pipe has no size to map.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(EINVAL, std::generic_category()));
  if (st.st_size == 0) return FileView();
  const auto size = static_cast<std::size_t>(st.st_size);
  // The pages the file already has in memory are mapped in one step rather
  // than one fault at a time as they are first read.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) return std::unexpected(last_error());
  return FileView(static_cast<const char*>(data), size);
}

std::error_code move_replace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code link_or_copy(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  // Refused for this file system or this pair of names: a copy will do.
  // Any other failure (a missing source, an existing target) stays one.
  const int link_error = errno;
  if (link_error != EPERM && link_error != EMLINK && link_error != EOPNOTSUPP && link_error != EXDEV)
    return {link_error, std::generic_category()};
  if (auto ec = copy_file_flushed(from, to)) {
    ::unlink(to.c_str());
    return ec;
  }
  return {};
}

std::error_code flush_file(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

bool running_executable_replaceable() { return true; }

std::error_code copy_permissions(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return last_error();
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return last_error();
  return {};
}

std::error_code remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

// Closing the only descriptor of the open file drops its lock.
void FileLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

SysResult<FileLock> FileLock::try_lock(const fs::path& path) {
  // Read access is enough for a lock, so a lock file that this user may
  // not write (made by another user) still serves.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  FileLock lock(fd);
  // A lock of the open file description: another open of the same file,
  // in this process or any other, cannot take it too.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return lock;
}

bool is_held_elsewhere(const std::error_code& ec) {
  return ec.category() == std::generic_category() && (ec.value() == EWOULDBLOCK || ec.value() == EAGAIN);
}

namespace {

// A file descriptor closed when the object ends.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

int open_retrying(const fs::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Copies from the current position of `in` to the end, appending to `out`.
// The kernel copies on its own where it can (no trip through this process,
// shared blocks on file systems that offer them); otherwise the bytes go
// through a buffer.
std::error_code copy_contents(int in, int out) {
  for (bool first = true;; first = false) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    // Some kernels report the end at once for files they cannot copy
    // (those of pseudo file systems); reading tells for sure.
    if (n == 0 && first) break;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // Not offered for this pair of files: nothing was copied yet.
    const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL;
    if (!first || !unsupported) return last_error();
    break;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    const char* p = buffer.data();
    for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
      const ssize_t w = ::write(out, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

}  // namespace

std::error_code copy_file_flushed(const fs::path& from, const fs::path& to) {
  const Descriptor in(open_retrying(from, O_RDONLY));
  if (in.fd < 0) return last_error();
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return {EISDIR, std::generic_category()};
  Descriptor out(open_retrying(to, O_WRONLY | O_CREAT | O_TRUNC));
  if (out.fd < 0) return last_error();
  if (auto ec = copy_contents(in.fd, out.fd)) return ec;
  if (::fsync(out.fd) != 0) return last_error();
  const int fd = std::exchange(out.fd, -1);
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

namespace {

Metadata metadata_of(const struct stat& st) {
  Metadata m;
  m.is_file = S_ISREG(st.st_mode);
  m.is_dir = S_ISDIR(st.st_mode);
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  return m;
}

}  // namespace

SysResult<Metadata> metadata(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return metadata_of(st);
}

namespace {


// A folder handle that serves only as the start of lookups: it needs no
// read permission on the folder, only the search permission a path walk
// needs as well.
SysResult<int> open_folder_at(int at, const char* path) {
  int fd;
  do {
    fd = ::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

}  // namespace

Folder::~Folder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

SysResult<Folder> Folder::open(const fs::path& path) {
  auto fd = open_folder_at(AT_FDCWD, path.c_str());
  if (!fd) return std::unexpected(fd.error());
  return Folder(*fd);
}

SysResult<Folder> Folder::open_below(std::string_view relative) const {
  const std::string name(relative);
  auto fd = open_folder_at(static_cast<int>(handle_), name.c_str());
  if (!fd) return std::unexpected(fd.error());
  return Folder(*fd);
}

SysResult<Metadata> Folder::metadata(std::string_view relative) const {
  // Names of game files are short: no allocation for them.
  char small[256];
  std::string large;
  const char* name = small;
  if (relative.size() < sizeof small) {
    std::memcpy(small, relative.data(), relative.size());
    small[relative.size()] = '\0';
  } else {
    large.assign(relative);
    name = large.c_str();
  }
  struct stat st;
  if (::fstatat(static_cast<int>(handle_), name, &st, 0) != 0) return std::unexpected(last_error());
  return metadata_of(st);
}

bool file_names_ignore_case() { return false; }

namespace {

// Whether lexically_normal would give `text` back unchanged for an absolute
// path: it begins with "/", has no empty, "." or ".." component (so no "//"
// and no separator at the end) and is not the bare root.
bool is_normal_absolute(std::string_view text) {
  if (text.size() < 2 || text.front() != '/' || text.back() == '/') return false;
  std::size_t start = 1;  // of the current component
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/') continue;
    const std::size_t len = i - start;
    if (len == 0) return false;
    if (text[start] == '.' && (len == 1 || (len == 2 && text[start + 1] == '.'))) return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

fs::path full_path(const fs::path& path) {
  if (is_normal_absolute(path.native())) return path;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  return abs.lexically_normal();
}

std::string full_path_text(const fs::path& path) {
  if (is_normal_absolute(path.native())) return path_text(path);
  return path_text(full_path(path));
}

SysResult<std::uint64_t> free_space(const fs::path& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// ---- Memory ---------------------------------------------------------------

void use_large_heap_pages() {
  // One reserve step of the heap; what a check of a large folder fills fits
  // in it, and the heap grows in ordinary steps beyond it.
  constexpr std::size_t kReserve = std::size_t{64} << 20;
  // Blocks below this come from the heap rather than from a mapping of their
  // own (the C library's upper limit on 64-bit systems).
  constexpr int kOwnMappingFrom = 32 << 20;
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  ::mallopt(M_TOP_PAD, static_cast<int>(kReserve));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kReserve));
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  // A block just larger than what is left at the heap's end makes the heap
  // grow by the reserve at once. Its bookkeeping lands next to the old end,
  // so the new memory stays untouched until the advice is given: memory
  // touched before it would keep small pages.
  void* volatile probe = std::malloc(::mallinfo2().keepcost + 64);
  std::free(probe);
  const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t start = (before + page - 1) & ~(page - 1);
  if (after <= start) return;
  ::madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
  // Only whole large pages of the new memory get large pages: the part
  // before the first boundary is set aside, never touched, so that the
  // blocks handed out next start at the boundary.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const std::uintptr_t boundary = (start + kLargePage - 1) & ~(kLargePage - 1);
  // The free memory at the heap's end reaches up to `after`.
  const std::uintptr_t free_from = after - ::mallinfo2().keepcost;
  constexpr std::uintptr_t kBookkeeping = 64;
  if (boundary < after && boundary > free_from + 2 * kBookkeeping) {
    void* volatile set_aside = std::malloc(boundary - free_from - kBookkeeping);
    static_cast<void>(set_aside);
  }
}

// ---- Environment and well-known folders ------------------------------------

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::error_code set_env(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) return last_error();
  return {};
}

std::error_code unset_env(const char* name) {
  if (::unsetenv(name) != 0) return last_error();
  return {};
}

std::optional<fs::path> app_data_dir() {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return fs::path(*xdg);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

std::vector<FontPair> ui_font_candidates() {
  // The Windows font folder first (present when the launcher runs from a
  // folder that mirrors a Windows installation), then Debian's DejaVu.
  fs::path windir = env("WINDIR").value_or("C:\\Windows");
  fs::path fonts = windir / "Fonts";
  return {
      {fonts / "segoeui.ttf", fonts / "segoeuib.ttf"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
  };
}

std::vector<fs::path> fallback_font_candidates() {
  fs::path windir = env("WINDIR").value_or("C:\\Windows");
  fs::path fonts = windir / "Fonts";
  return {
      fonts / "seguisym.ttf",
      fonts / "seguiemj.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
      "/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf",
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
  };
}

// ---- Processes ------------------------------------------------------------

namespace {

SysResult<fs::path> read_exe_link() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  if (p.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return p;
}

// The link follows the running file: renamed, it reads "{exe}.old"; with
// another file renamed onto its name, "{exe} (deleted)". So it is read once,
// before main() begins, when it still names the path the program was
// started from.
const SysResult<fs::path>& exe_at_start() {
  static const SysResult<fs::path> path = read_exe_link();
  return path;
}
[[maybe_unused]] const bool exe_taken_at_start = (exe_at_start(), true);

}  // namespace

SysResult<fs::path> current_exe_path() { return exe_at_start(); }

std::optional<std::vector<std::string>> running_process_names() {
  DIR* dir = ::opendir("/proc");
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  std::string base;
  char stat[512];
  while (dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (*n < '0' || *n > '9') continue;
    base.assign("/proc/").append(n);
    // "{pid} ({name}) {state} ...": the kernel's name for the process (for
    // a Windows program under Wine, its .exe name; the same text as its
    // "comm" file) and its state. The name may hold parentheses itself.
    std::string_view line;
    const int fd = ::open((base + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t got;
      do {
        got = ::read(fd, stat, sizeof stat);
      } while (got < 0 && errno == EINTR);
      ::close(fd);
      if (got > 0) line = std::string_view(stat, static_cast<std::size_t>(got));
    }
    const std::size_t open = line.find('('), close = line.rfind(')');
    const bool parsed = open != std::string_view::npos && close != std::string_view::npos && open < close;
    // A process that has ended but was not yet reaped no longer runs.
    if (parsed && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X')) continue;
    // The file name of its executable.
    std::error_code ec;
    fs::path exe = fs::read_symlink(base + "/exe", ec);
    if (!ec) names.push_back(exe.filename().string());
    if (parsed && close > open + 1) names.emplace_back(line.substr(open + 1, close - open - 1));
  }
  ::closedir(dir);
  return names;
}

std::error_code start_process(const fs::path& program, const std::vector<std::string>& args,
                              const fs::path& work_dir) {
  std::vector<std::string> argv;
  if (is_windows_executable(program) && on_path("wine")) argv.push_back("wine");
  // The program is named from the caller's working folder, not the child's.
  argv.push_back(full_path(program).string());
  argv.insert(argv.end(), args.begin(), args.end());
  if (argv.front() != "wine" && ::access(program.c_str(), X_OK) != 0) return last_error();
  return spawn_detached(argv, work_dir);
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void set_current_thread_name(const std::string& name) {
  // The kernel keeps at most 15 bytes.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

namespace {

// Write end of the pipe through which the SIGINT handler wakes the thread
// that runs the interrupt handler. A signal handler can reach nothing but a
// global; it only writes one byte, which is async-signal-safe.
int interrupt_pipe_write = -1;

extern "C" void on_sigint(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(interrupt_pipe_write, &byte, 1);
  errno = saved;
}

}  // namespace

void on_interrupt(std::function<void()> handler) {
  static std::once_flag installed;
  std::call_once(installed, [&handler] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    interrupt_pipe_write = fds[1];
    std::thread([read_fd = fds[0], handler = std::move(handler)] {
      set_current_thread_name("interrupt");
      char byte;
      for (;;) {
        const auto n = ::read(read_fd, &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      handler();
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_sigint;
    ::sigemptyset(&action.sa_mask);
    // The first interrupt reaches the handler; the disposition then falls
    // back to the default, so a second Ctrl-C ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
  });
}

// ---- Desktop --------------------------------------------------------------

void show_error_box(const std::string& caption, const std::string& text) {
  if (env("DISPLAY") || env("WAYLAND_DISPLAY")) {
    if (auto tool = first_existing_tool({"zenity", "kdialog"})) {
      std::vector<std::string> argv = *tool == "zenity"
          ? std::vector<std::string>{"zenity", "--error", "--no-markup", "--title", caption, "--text", text}
          : std::vector<std::string>{"kdialog", "--title", caption, "--error", text};
      if (run_capture(argv)) return;
    }
  }
  std::cerr << caption << ": " << text << std::endl;
}

std::optional<fs::path> pick_folder(const std::string& title, const std::optional<fs::path>& start) {
  auto tool = first_existing_tool({"zenity", "kdialog"});
  if (!tool) return std::nullopt;
  std::vector<std::string> argv;
  if (*tool == "zenity") {
    argv = {"zenity", "--file-selection", "--directory", "--title", title};
    if (start && !start->empty()) argv.push_back("--filename=" + (*start / "").string());
  } else {
    argv = {"kdialog", "--title", title, "--getexistingdirectory", start ? start->string() : std::string()};
  }
  auto out = run_capture(argv);
  if (!out) return std::nullopt;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  if (out->empty()) return std::nullopt;
  return fs::path(*out);
}

std::error_code open_folder(const fs::path& folder) {
  if (!on_path("xdg-open")) return {ENOENT, std::generic_category()};
  return spawn_detached({"xdg-open", folder.string()}, {});
}

}  // namespace velmora::platform
