// Windows backend of the platform layer.
//
// Only the wide-character ("W") functions are called: text crosses this seam
// as UTF-8 and becomes UTF-16 here. Paths handed to the system are absolute
// and in the "\\?\" form, so that names longer than MAX_PATH work; paths
// handed back are in the ordinary form that the user knows.
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/lock_retry.h"
#include "platform/platform.h"

namespace velmora::platform {

namespace {

std::error_code win_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
std::error_code last_error() { return win_error(::GetLastError()); }

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t from_handle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// ---- UTF-8 and UTF-16 ----------------------------------------------------------

// The UTF-16 form of UTF-8 text; text that is not valid UTF-8 is an error
// (ERROR_NO_UNICODE_TRANSLATION), never a guess.
SysResult<std::wstring> to_wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return std::unexpected(last_error());
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
  return wide;
}

// The same where there is no way to report an error: a byte sequence that
// is not UTF-8 becomes U+FFFD, visibly.
std::wstring to_wide_lossy(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

// The UTF-8 form of UTF-16 text; an unpaired surrogate (possible in a file
// name) becomes U+FFFD.
std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// ---- Path forms ----------------------------------------------------------------

constexpr std::wstring_view kVerbatim = L"\\\\?\\";
constexpr std::wstring_view kVerbatimUnc = L"\\\\?\\UNC\\";

bool starts_with(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// GetFullPathNameW: the absolute, normalised form (separators made "\",
// "." and ".." resolved against the text alone).
std::wstring full_path_name(const std::wstring& path) {
  if (path.empty()) return full_path_name(L".");
  std::wstring out(std::max<std::size_t>(path.size() + 16, MAX_PATH), L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return path;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);  // n counts the terminating zero here
  }
}

// The form of a path that the file functions take at any length: absolute,
// normalised, and marked "\\?\" so that the system takes it as it is.
std::wstring system_path(const fs::path& path) {
  const std::wstring& native = path.native();
  // No path names no file (rather than the current folder).
  if (native.empty() || starts_with(native, kVerbatim)) return native;
  std::wstring full = full_path_name(native);
  if (starts_with(full, kVerbatim)) return full;
  if (starts_with(full, L"\\\\.\\")) return full;  // a device
  if (starts_with(full, L"\\\\")) return std::wstring(kVerbatimUnc) + full.substr(2);
  return std::wstring(kVerbatim) + full;
}

// A path as the user knows it: without the "\\?\" mark.
std::wstring display_form(std::wstring path) {
  if (starts_with(path, kVerbatimUnc)) return L"\\\\" + path.substr(kVerbatimUnc.size());
  if (starts_with(path, kVerbatim)) return path.substr(kVerbatim.size());
  return path;
}

// ---- Handles -----------------------------------------------------------------

// A kernel handle closed when the object ends.
struct Handle {
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h(h) {}
  ~Handle() {
    if (valid()) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  HANDLE h;
};

// Other programs may read, write, rename and delete a file that is open
// here: a log stays readable and can be deleted while it is written, and a
// file being read does not block its replacement.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a file or folder only to ask about it, links followed.
HANDLE open_for_attributes(const std::wstring& system) {
  return ::CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// ---- Time ------------------------------------------------------------------------

// FILETIME counts 100 ns ticks since 1601-01-01 00:00:00 UTC.
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

FileTime file_time(const FILETIME& ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // ticks / 10^7 is below 2^41: no overflow in the subtraction.
  return {static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970,
          static_cast<std::uint32_t>(ticks % kTicksPerSecond) * 100};
}

Metadata metadata_of(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& written) {
  Metadata m;
  m.is_dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  m.is_file = !m.is_dir && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  m.size = m.is_dir ? 0 : (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  m.modified = file_time(written);
  return m;
}

SysResult<Metadata> metadata_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return std::unexpected(last_error());
  return metadata_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

SysResult<Metadata> metadata_of_system_path(const std::wstring& system) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(system.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(last_error());
  // A link answers for itself here; what it points to answers through a handle.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return metadata_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
  Handle h(open_for_attributes(system));
  if (!h.valid()) return std::unexpected(last_error());
  return metadata_of_handle(h.h);
}

// ---- Processes ---------------------------------------------------------------------

// Starts a command line without waiting: `application` may be empty (then
// the first word of the line is looked up the system's way).
std::error_code create_process(const std::wstring& application, std::wstring line, const std::wstring& work_dir) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, work_dir.empty() ? nullptr : work_dir.c_str(),
                        &startup, &info))
    return last_error();
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

// ---- Retries -----------------------------------------------------------------------

bool is_transient_lock(const std::error_code& ec) { return is_sharing_violation(ec) || is_access_denied(ec); }

void sleep_for(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

}  // namespace

// ---- Errors ---------------------------------------------------------------

bool is_sharing_violation(const std::error_code& ec) {
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_LOCK_VIOLATION);
}

bool is_access_denied(const std::error_code& ec) {
  return ec.category() == std::system_category() && ec.value() == ERROR_ACCESS_DENIED;
}

bool is_not_found(const std::error_code& ec) {
  if (ec.category() == std::system_category())
    return ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND;
  return ec == std::errc::no_such_file_or_directory;
}

bool is_disk_full(const std::error_code& ec) {
  if (ec.category() == std::system_category())
    return ec.value() == ERROR_DISK_FULL || ec.value() == ERROR_HANDLE_DISK_FULL;
  return ec == std::errc::no_space_on_device;
}

bool is_read_only_volume(const std::error_code& ec) {
  return ec.category() == std::system_category() && ec.value() == ERROR_WRITE_PROTECT;
}

std::string describe_error(const std::error_code& ec) {
  std::string text;
  if (ec.category() == std::system_category()) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n > 0 && buffer != nullptr) text = to_utf8(std::wstring_view(buffer, n));
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  } else {
    text = ec.message();
  }
  if (text.empty()) text = "unknown error";
  return text + " (os error " + std::to_string(ec.value()) + ")";
}

std::error_code sharing_violation_error() { return win_error(ERROR_SHARING_VIOLATION); }
std::error_code access_denied_error() { return win_error(ERROR_ACCESS_DENIED); }

// ---- Path text ------------------------------------------------------------

std::string path_text(const fs::path& path) { return to_utf8(path.native()); }

fs::path path_from_utf8(std::string_view text) { return fs::path(to_wide_lossy(text)); }

void append_utf8(fs::path& path, std::string_view relative) {
  std::wstring wide = to_wide_lossy(relative);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  path /= wide;
}

void append_relative_text(std::string& text, std::string_view relative) {
  if (!text.empty() && text.back() != '\\' && text.back() != '/') text += '\\';
  const std::size_t start = text.size();
  text += relative;
  std::replace(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), '/', '\\');
}

// ---- Files ----------------------------------------------------------------

File::~File() {
  if (handle_ >= 0) ::CloseHandle(as_handle(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

SysResult<File> File::open(const fs::path& path, Mode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::Read: break;
    case Mode::WriteTruncate:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case Mode::Append:
      // Without FILE_WRITE_DATA every write lands at the end of the file.
      access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case Mode::CreatePrivate:
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
  }
  const std::wstring system = system_path(path);
  HANDLE h = ::CreateFileW(system.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return File(from_handle(h));
}

SysResult<File> File::standard_error() {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  if (h == nullptr) return std::unexpected(win_error(ERROR_INVALID_HANDLE));
  HANDLE own = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return std::unexpected(last_error());
  return File(from_handle(own));
}

std::error_code File::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), DWORD{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes = bytes.subspan(written);
  }
  return {};
}

std::error_code File::write_all(std::string_view text) {
  return write_all(std::as_bytes(std::span(text.data(), text.size())));
}

SysResult<std::size_t> File::read(std::span<std::byte> buffer) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), DWORD{1} << 30));
  DWORD got = 0;
  if (!::ReadFile(as_handle(handle_), buffer.data(), chunk, &got, nullptr)) {
    // The writing end of a pipe has gone: the end of the data.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(last_error());
  }
  return static_cast<std::size_t>(got);
}

SysResult<std::uint64_t> File::size() const {
  if (::GetFileType(as_handle(handle_)) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(as_handle(handle_), &size)) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::error_code File::flush_to_disk() {
  if (!::FlushFileBuffers(as_handle(handle_))) return last_error();
  return {};
}

std::error_code File::close() {
  if (handle_ < 0) return {};
  HANDLE h = as_handle(std::exchange(handle_, -1));
  if (!::CloseHandle(h)) return last_error();
  return {};
}

void FileView::release() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

SysResult<FileView> FileView::open(const fs::path& path) {
  auto file = File::open(path, File::Mode::Read);  // refuses a folder
  if (!file) return std::unexpected(file.error());
  HANDLE h = as_handle(file->handle_);
  // A device or pipe has no size to map.
  if (::GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(win_error(ERROR_INVALID_FUNCTION));
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h, &size)) return std::unexpected(last_error());
  // A mapping of nothing is refused by the system; an empty file is an
  // empty view.
  if (size.QuadPart == 0) return FileView();
  if (static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX) return std::unexpected(win_error(ERROR_NOT_ENOUGH_MEMORY));
  // The view keeps the mapping alive; neither handle is needed once it exists.
  Handle mapping(::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return std::unexpected(last_error());
  const void* data = ::MapViewOfFile(mapping.h, FILE_MAP_READ, 0, 0, 0);
  if (data == nullptr) return std::unexpected(last_error());
  return FileView(static_cast<const char*>(data), static_cast<std::size_t>(size.QuadPart));
}

std::error_code move_replace(const fs::path& from, const fs::path& to) {
  const std::wstring source = system_path(from), target = system_path(to);
  return retry_while_locked(
      RetryAction::Move, from,
      [&]() -> std::error_code {
        if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
          return last_error();
        return {};
      },
      is_transient_lock, sleep_for);
}

std::error_code copy_file_flushed(const fs::path& from, const fs::path& to) {
  auto in = File::open(from, File::Mode::Read);
  if (!in) return in.error();
  auto out = File::open(to, File::Mode::WriteTruncate);
  if (!out) return out.error();
  std::vector<std::byte> buffer(std::size_t{1} << 20);
  for (;;) {
    auto n = in->read(buffer);
    if (!n) return n.error();
    if (*n == 0) break;
    if (auto ec = out->write_all(std::span(buffer).first(*n))) return ec;
  }
  if (auto ec = out->flush_to_disk()) return ec;
  return out->close();
}

std::error_code link_or_copy(const fs::path& from, const fs::path& to) {
  const std::wstring source = system_path(from), target = system_path(to);
  if (::CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return {};
  // Refused for this volume (FAT, a network share) or this file: a copy
  // will do. Any other failure (a missing source, an existing target) stays
  // one.
  const DWORD link_error = ::GetLastError();
  if (link_error != ERROR_INVALID_FUNCTION && link_error != ERROR_NOT_SUPPORTED &&
      link_error != ERROR_TOO_MANY_LINKS && link_error != ERROR_NOT_SAME_DEVICE && link_error != ERROR_ACCESS_DENIED)
    return win_error(link_error);
  if (auto ec = copy_file_flushed(from, to)) {
    ::DeleteFileW(target.c_str());
    return ec;
  }
  return {};
}

std::error_code flush_file(const fs::path& path) {
  // Flushing needs a handle with write access; nothing is written through it.
  const std::wstring system = system_path(path);
  Handle file(::CreateFileW(system.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!file.valid()) return last_error();
  if (!::FlushFileBuffers(file.h)) return last_error();
  return {};
}

bool running_executable_replaceable() { return false; }

// Starting a program needs no right of its own on Windows.
std::error_code copy_permissions(const fs::path&, const fs::path&) { return {}; }

std::error_code remove_file(const fs::path& path) {
  const std::wstring system = system_path(path);
  return retry_while_locked(
      RetryAction::Delete, path,
      [&]() -> std::error_code {
        if (!::DeleteFileW(system.c_str())) return last_error();
        return {};
      },
      is_transient_lock, sleep_for);
}

// The lock is given back before the handle closes: a lock left to the close
// is dropped only when the system gets round to it.
void FileLock::release() {
  if (handle_ < 0) return;
  HANDLE h = as_handle(std::exchange(handle_, -1));
  OVERLAPPED whole{};
  ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(h);
}

SysResult<FileLock> FileLock::try_lock(const fs::path& path) {
  const std::wstring system = system_path(path);
  // Read access is enough for a lock. Nobody may delete or rename the file
  // while it is open here.
  HANDLE h = ::CreateFileW(system.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  FileLock lock(from_handle(h));
  // Every byte the file may ever have, so any other lock on it conflicts.
  OVERLAPPED whole{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    return std::unexpected(last_error());
  }
  return lock;
}

bool is_held_elsewhere(const std::error_code& ec) {
  return ec.category() == std::system_category() && ec.value() == ERROR_LOCK_VIOLATION;
}

SysResult<Metadata> metadata(const fs::path& path) { return metadata_of_system_path(system_path(path)); }

// ---- Folders ------------------------------------------------------------------

namespace {

// What a Folder holds on Windows: the open folder (which keeps it from being
// deleted meanwhile) and its path in the system's form, below which names are
// looked up. Folder's handle_ points to it.
struct FolderState {
  Handle dir;
  std::wstring system;  // "\\?\..." without a separator at the end
};

FolderState* state_of(std::intptr_t handle) { return reinterpret_cast<FolderState*>(handle); }

void free_folder(std::intptr_t handle) {
  if (handle >= 0) delete state_of(handle);
}

// The system path of a relative UTF-8 name below a folder.
SysResult<std::wstring> below(const std::wstring& folder, std::string_view relative) {
  auto wide = to_wide(relative);
  if (!wide) return std::unexpected(wide.error());
  std::replace(wide->begin(), wide->end(), L'/', L'\\');
  std::wstring path;
  path.reserve(folder.size() + 1 + wide->size());
  path += folder;
  if (path.empty() || path.back() != L'\\') path += L'\\';
  path += *wide;
  return path;
}

SysResult<std::intptr_t> open_folder_state(std::wstring system) {
  Handle dir(open_for_attributes(system));
  if (!dir.valid()) return std::unexpected(last_error());
  auto meta = metadata_of_handle(dir.h);
  if (!meta) return std::unexpected(meta.error());
  // A file in the way answers like a missing folder, as a path walk would.
  if (!meta->is_dir) return std::unexpected(win_error(ERROR_PATH_NOT_FOUND));
  while (system.size() > 1 && system.back() == L'\\') system.pop_back();
  auto* state = new FolderState{Handle(std::exchange(dir.h, INVALID_HANDLE_VALUE)), std::move(system)};
  return reinterpret_cast<std::intptr_t>(state);
}

}  // namespace

Folder::~Folder() { free_folder(handle_); }

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    free_folder(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

SysResult<Folder> Folder::open(const fs::path& path) {
  auto state = open_folder_state(system_path(path));
  if (!state) return std::unexpected(state.error());
  return Folder(*state);
}

SysResult<Folder> Folder::open_below(std::string_view relative) const {
  auto path = below(state_of(handle_)->system, relative);
  if (!path) return std::unexpected(path.error());
  auto state = open_folder_state(std::move(*path));
  if (!state) return std::unexpected(state.error());
  return Folder(*state);
}

SysResult<Metadata> Folder::metadata(std::string_view relative) const {
  auto path = below(state_of(handle_)->system, relative);
  if (!path) return std::unexpected(path.error());
  return metadata_of_system_path(*path);
}

bool file_names_ignore_case() { return true; }

fs::path full_path(const fs::path& path) {
  std::wstring full = display_form(full_path_name(path.native()));
  if (full == path.native()) return path;
  return fs::path(std::move(full));
}

std::string full_path_text(const fs::path& path) { return path_text(full_path(path)); }

SysResult<std::uint64_t> free_space(const fs::path& path) {
  std::wstring dir = system_path(path);
  // The call wants a folder: a file answers for the volume of its folder.
  if (auto meta = metadata_of_system_path(dir); meta && !meta->is_dir) {
    const std::size_t slash = dir.find_last_of(L'\\');
    if (slash != std::wstring::npos) dir.resize(slash);
  }
  if (dir.empty() || dir.back() != L'\\') dir += L'\\';
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(available.QuadPart);
}

// ---- Memory ---------------------------------------------------------------

// Large pages on Windows need a privilege that ordinary accounts lack; the
// heap stays as the C runtime sets it up.
void use_large_heap_pages() {}

// ---- Environment and well-known folders ------------------------------------

std::optional<std::string> env(const char* name) {
  auto wide_name = to_wide(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return to_utf8(value);
    }
    value.resize(n);  // n counts the terminating zero here
  }
}

std::error_code set_env(const char* name, const std::string& value) {
  auto wide_name = to_wide(name);
  if (!wide_name) return wide_name.error();
  auto wide_value = to_wide(value);
  if (!wide_value) return wide_value.error();
  if (!::SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str())) return last_error();
  return {};
}

std::error_code unset_env(const char* name) {
  auto wide_name = to_wide(name);
  if (!wide_name) return wide_name.error();
  if (!::SetEnvironmentVariableW(wide_name->c_str(), nullptr) && ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    return last_error();
  return {};
}

std::optional<fs::path> app_data_dir() {
  if (auto appdata = env("APPDATA"); appdata && !appdata->empty()) return path_from_utf8(*appdata);
  return std::nullopt;
}

fs::path temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  std::wstring dir(buffer, n);
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return fs::path(std::move(dir));
}

namespace {

// The file of a font face as the system has it registered (the font names
// of the "Fonts" key map to files, bare names inside the font folder);
// none when the face is not registered.
std::optional<fs::path> registered_font(const fs::path& font_folder, const wchar_t* face) {
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  wchar_t file[1024];
  DWORD size = sizeof file;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, face, RRF_RT_REG_SZ, nullptr, file, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  const fs::path path(file);
  return path.is_absolute() ? path : font_folder / path;
}

}  // namespace

std::vector<FontPair> ui_font_candidates() {
  const fs::path fonts = path_from_utf8(env("WINDIR").value_or("C:\\Windows")) / L"Fonts";
  // The system's own interface font, then faces with Latin and Cyrillic that
  // every Windows has.
  std::vector<FontPair> candidates = {
      {fonts / L"segoeui.ttf", fonts / L"segoeuib.ttf"},
      {fonts / L"tahoma.ttf", fonts / L"tahomabd.ttf"},
      {fonts / L"arial.ttf", fonts / L"arialbd.ttf"},
      {fonts / L"verdana.ttf", fonts / L"verdanab.ttf"},
  };
  // Faces registered from elsewhere: Wine has no fonts in its font folder
  // but registers those of the host system.
  for (const auto& [regular, bold] : {std::pair{L"DejaVu Sans (TrueType)", L"DejaVu Sans Bold (TrueType)"},
                                      std::pair{L"Liberation Sans (TrueType)", L"Liberation Sans Bold (TrueType)"}}) {
    if (auto file = registered_font(fonts, regular))
      candidates.push_back({*file, registered_font(fonts, bold).value_or(*file)});
  }
  // Wine's own Tahoma, which it keeps in its data folder.
  if (auto wine = env("WINEDATADIR"); wine && !wine->empty()) {
    std::wstring dir = to_wide_lossy(*wine);
    if (starts_with(dir, L"\\?" L"?\\")) dir.erase(0, 4);  // "\\??\\", the native prefix
    const fs::path wine_fonts = fs::path(dir) / L"fonts";
    candidates.push_back({wine_fonts / L"tahoma.ttf", wine_fonts / L"tahomabd.ttf"});
  }
  return candidates;
}

std::vector<fs::path> fallback_font_candidates() {
  const fs::path fonts = path_from_utf8(env("WINDIR").value_or("C:\\Windows")) / L"Fonts";
  // Symbols, emoji (their outlines, drawn in one colour), then faces of the
  // East Asian scripts that Windows installs with its language support.
  std::vector<fs::path> out = {fonts / L"seguisym.ttf", fonts / L"seguiemj.ttf", fonts / L"msyh.ttc",
                               fonts / L"msgothic.ttc", fonts / L"malgun.ttf", fonts / L"simsun.ttc"};
  // A face registered from elsewhere (Wine: the host system's).
  if (auto file = registered_font(fonts, L"DejaVu Sans (TrueType)")) out.push_back(*file);
  return out;
}

// ---- Processes ------------------------------------------------------------

namespace {

SysResult<fs::path> module_file_name() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(last_error());
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(display_form(std::move(buffer)));
    }
    // Cut short: try a larger buffer.
    buffer.resize(buffer.size() * 2);
  }
}

// The system keeps the name the program was loaded under whatever happens
// to the file later; it is taken once all the same, before main() begins,
// as on other systems.
const SysResult<fs::path>& exe_at_start() {
  static const SysResult<fs::path> path = module_file_name();
  return path;
}
[[maybe_unused]] const bool exe_taken_at_start = (exe_at_start(), true);

}  // namespace

SysResult<fs::path> current_exe_path() { return exe_at_start(); }

std::optional<std::vector<std::string>> running_process_names() {
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!::Process32FirstW(snapshot.h, &entry)) return std::nullopt;
  std::vector<std::string> names;
  do {
    names.push_back(to_utf8(entry.szExeFile));
  } while (::Process32NextW(snapshot.h, &entry));
  return names;
}

std::error_code start_process(const fs::path& program, const std::vector<std::string>& args,
                              const fs::path& work_dir) {
  // The program is named from the caller's working folder, not the child's.
  const fs::path application = full_path(program);
  std::vector<std::string> argv{path_text(application)};
  argv.insert(argv.end(), args.begin(), args.end());
  auto line = to_wide(windows_command_line(argv));
  if (!line) return line.error();
  return create_process(application.native(), std::move(*line),
                        work_dir.empty() ? std::wstring() : full_path(work_dir).native());
}

bool stderr_is_terminal() {
  DWORD mode;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void set_current_thread_name(const std::string& name) {
  // Present from Windows 10 1607 on; looked up so that older systems start.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  set_description(::GetCurrentThread(), to_wide_lossy(name).c_str());
}

namespace {

// Set by the console's control handler, which the system runs on a thread
// of its own; the handler thread of on_interrupt waits for it.
HANDLE interrupt_event = nullptr;
std::atomic<bool> interrupted{false};

BOOL WINAPI on_console_control(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  // The second interrupt goes on to the system's own handler, which ends
  // the process.
  if (interrupted.exchange(true)) return FALSE;
  ::SetEvent(interrupt_event);
  return TRUE;
}

}  // namespace

void on_interrupt(std::function<void()> handler) {
  static std::once_flag installed;
  std::call_once(installed, [&handler] {
    interrupt_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (interrupt_event == nullptr) return;
    std::thread([handler = std::move(handler)] {
      set_current_thread_name("interrupt");
      if (::WaitForSingleObject(interrupt_event, INFINITE) == WAIT_OBJECT_0) handler();
    }).detach();
    ::SetConsoleCtrlHandler(on_console_control, TRUE);
  });
}

// ---- Desktop --------------------------------------------------------------

void show_error_box(const std::string& caption, const std::string& text) {
  if (::MessageBoxW(nullptr, to_wide_lossy(text).c_str(), to_wide_lossy(caption).c_str(),
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND) == 0)
    std::cerr << caption << ": " << text << std::endl;
}

namespace {

// A COM interface pointer released when the object ends.
template <class T>
struct ComPtr {
  ComPtr() = default;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p; }
  T** out() { return &p; }
  T* p = nullptr;
};

// COM for this thread, apartment threaded, as the shell's dialogs need;
// released when the object ends (unless the thread had COM in another
// mode already, which then stays as it was).
struct ComApartment {
  ComApartment() : result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result;
};

std::optional<fs::path> show_folder_dialog(const std::string& title, const std::optional<fs::path>& start) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.out()))))
    return std::nullopt;
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return std::nullopt;
  if (FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST)))
    return std::nullopt;
  dialog->SetTitle(to_wide_lossy(title).c_str());
  if (start && !start->empty()) {
    ComPtr<IShellItem> folder;
    const std::wstring start_path = full_path(*start).native();
    if (SUCCEEDED(::SHCreateItemFromParsingName(start_path.c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(folder.out()))))
      dialog->SetFolder(folder.p);
  }
  // Cancelled, or the dialog could not be shown.
  if (FAILED(dialog->Show(nullptr))) return std::nullopt;
  ComPtr<IShellItem> chosen;
  if (FAILED(dialog->GetResult(chosen.out()))) return std::nullopt;
  wchar_t* name = nullptr;
  if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) return std::nullopt;
  fs::path result(name);
  ::CoTaskMemFree(name);
  return result;
}

}  // namespace

std::optional<fs::path> pick_folder(const std::string& title, const std::optional<fs::path>& start) {
  const ComApartment com;
  if (FAILED(com.result) && com.result != RPC_E_CHANGED_MODE) return std::nullopt;
  return show_folder_dialog(title, start);
}

std::error_code open_folder(const fs::path& folder) {
  const std::string argv[] = {"explorer.exe", full_path_text(folder)};
  auto line = to_wide(windows_command_line(argv));
  if (!line) return line.error();
  return create_process({}, std::move(*line), {});
}

}  // namespace velmora::platform
