// The launcher's one seam to the operating system.
//
// Everything the launcher needs from the system (files with a real flush,
// metadata, processes, the per-user folders, native dialogs) goes through
// this header; no other module includes an operating-system header. The
// functions are safe to call from any thread unless stated otherwise.
//
// Errors are std::error_code values. Their category is the platform's own,
// so callers never look at raw numbers: they ask is_sharing_violation and
// is_access_denied, and show describe_error to the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::platform {

namespace fs = std::filesystem;

template <class T>
using SysResult = std::expected<T, std::error_code>;

// ---- Errors ---------------------------------------------------------------

// The file is open elsewhere in a way that forbids this access (a sharing or
// lock violation; on Linux: a busy executable or a busy resource).
bool is_sharing_violation(const std::error_code& ec);
// The system refused the access (access denied; on Linux: EACCES or EPERM).
bool is_access_denied(const std::error_code& ec);
// The file or folder does not exist.
bool is_not_found(const std::error_code& ec);
// The volume (or the user's quota on it) has no room left for the write.
bool is_disk_full(const std::error_code& ec);
// The volume takes no writes (a read-only mount or medium).
bool is_read_only_volume(const std::error_code& ec);
// The system's own description of the error, as text for the user.
std::string describe_error(const std::error_code& ec);
// Error codes for tests and for code that must build one on purpose.
std::error_code sharing_violation_error();
std::error_code access_denied_error();

// ---- Path text ------------------------------------------------------------

// A path's text in UTF-8, with the platform's native separators, as shown to
// the user and written to the log. Bytes that are not valid UTF-8 (possible
// in Linux file names) pass through unchanged.
std::string path_text(const fs::path& path);
// The path that UTF-8 text names.
fs::path path_from_utf8(std::string_view text);
// path /= path_from_utf8(relative), with each "/" in `relative` written as
// the platform's separator, without building a second path: appended in
// place, so a path reused for many joins stops allocating once it has
// grown. `relative` must be a relative path.
void append_utf8(fs::path& path, std::string_view relative);
// text += the separator (unless `text` is empty or ends with one) and
// `relative` with each "/" written as the platform's separator: the text of
// a path joined with a relative UTF-8 path, built on the text alone.
void append_relative_text(std::string& text, std::string_view relative);

// ---- Files ----------------------------------------------------------------

// An open file; closed when the object ends. Writes go straight to the
// system, nothing is buffered here.
class File {
 public:
  enum class Mode {
    Read,             // existing file, read only
    WriteTruncate,    // create or truncate, write only
    Append,           // create if missing, every write goes to the end
    CreatePrivate,    // a new file only (fails when the path exists), write
                      // only, readable by its owner alone (mode 0600 on
                      // Linux; on Windows the folder's inherited access)
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static SysResult<File> open(const fs::path& path, Mode mode);
  // A handle of its own on the process's standard error stream (closing it
  // leaves the stream open); an error when the process has none, as a
  // Windows program without a console.
  static SysResult<File> standard_error();

  bool is_open() const { return handle_ >= 0; }
  // Writes all bytes (one system write where the system allows).
  std::error_code write_all(std::span<const std::byte> bytes);
  std::error_code write_all(std::string_view text);
  // Reads up to buffer.size() bytes; 0 means end of file.
  SysResult<std::size_t> read(std::span<std::byte> buffer);
  // The file's size in bytes now.
  SysResult<std::uint64_t> size() const;
  // Pushes the file's data through to the disk.
  std::error_code flush_to_disk();
  // Closes the file, reporting a failure of the close itself.
  std::error_code close();

 private:
  friend class FileView;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// Reads a whole file into memory.
SysResult<std::string> read_file(const fs::path& path);

// The bytes of a whole file, read-only, seen in place where the system can
// map the file into memory (no copy, no fresh memory to fill); released when
// the object ends. Meant for large files that are read once, such as the
// digest cache. While a view exists nobody may shorten the file in place:
// on Linux a file that is replaced by a rename (as write_atomic does) is
// safe, and the view keeps showing the old content; Windows refuses to
// replace or delete the file (access denied) until the view is released.
class FileView {
 public:
  FileView() = default;
  ~FileView();
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // A missing file, a folder or any other failure is an error, as with
  // read_file; so is anything but a regular file (a device, a pipe).
  static SysResult<FileView> open(const fs::path& path);

  std::string_view text() const { return {data_, size_}; }

 private:
  FileView(const char* data, std::size_t size) : data_(data), size_(size) {}
  void release();
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Renames `from` to `to`, replacing an existing `to`.
std::error_code move_replace(const fs::path& from, const fs::path& to);

// Copies the content of `from` into `to` (created, or truncated when it
// exists) and pushes it through to the disk before returning. On failure
// `to` may hold part of the copy: the caller deletes it.
std::error_code copy_file_flushed(const fs::path& from, const fs::path& to);

// Gives the file at `from` the second name `to`, which must not exist yet: a
// hard link where the file system has them, else a copy of the content
// pushed through to the disk (a failed copy is deleted again). `from` is
// left as it is either way.
std::error_code link_or_copy(const fs::path& from, const fs::path& to);

// Pushes what was written to the closed file at `path` through to the disk,
// so that moving it into a place where a crash must not find it empty or
// short is safe.
std::error_code flush_file(const fs::path& path);

// Whether the file of a running program can be replaced by renaming another
// file onto its name. Linux: yes (the program runs on from its old file,
// which no longer has a name). Windows: no (it can only be renamed itself,
// which moves it aside).
bool running_executable_replaceable();

// Gives `to` the access rights of `from`, so that a file put in place of an
// executable can be started like it (on systems where starting needs a
// right of its own; elsewhere nothing to do).
std::error_code copy_permissions(const fs::path& from, const fs::path& to);

// Deletes a file; a missing file is an error (callers decide to ignore it).
std::error_code remove_file(const fs::path& path);

// On Windows another program may hold a file open for a moment so that it
// can be neither replaced nor deleted: typically a virus scanner looking at a
// file that was just written. There move_replace and remove_file try again
// when they fail with a sharing, lock or access violation, after the pauses
// of lock_retry_pauses() (growing, about 2 s in all); the last failure is
// returned as it is. Each retry is told to the retry observer first.
enum class RetryAction { Move, Delete };
struct RetryNotice {
  RetryAction action;
  const fs::path& path;  // the file moved (its source) or deleted
  std::error_code error;  // the failure that is retried
  int attempt;            // the attempt about to be made: 2 for the first retry
};
using RetryObserver = void (*)(const RetryNotice&);
// Installs the function told about each retry, from any thread, and returns
// the one installed before; nullptr for none (the start). The logger installs
// its own when it is set up (see logging.h).
RetryObserver set_retry_observer(RetryObserver observer);
// The pauses before the retries, in order.
std::span<const std::chrono::milliseconds> lock_retry_pauses();

// An exclusive lock on a file, held until the object ends. The lock belongs
// to the open file, not to the process: a second FileLock on the same file
// fails even in the same process. The system drops it when the process ends
// in any way (a crash, a kill), so no lock ever outlives its holder. Only
// lock holders take notice of it; the file's content means nothing.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens `path` (creating an empty file when missing; its folder must
  // exist) and locks it without waiting. A lock that another holder has is
  // the error is_held_elsewhere() recognises; anything else is the error of
  // opening the file.
  static SysResult<FileLock> try_lock(const fs::path& path);

  bool is_locked() const { return handle_ >= 0; }

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = -1;
};

// The error of FileLock::try_lock for a lock another holder has.
bool is_held_elsewhere(const std::error_code& ec);

// A moment as the file system records it: whole seconds since 1970-01-01
// 00:00:00 UTC (negative before 1970) and the nanoseconds into that second,
// so that any time a file system can hold fits without overflow.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999'999'999
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct Metadata {
  bool is_file = false;
  bool is_dir = false;
  std::uint64_t size = 0;
  FileTime modified;  // last write time
};

// Follows symbolic links, like the system's own file open.
SysResult<Metadata> metadata(const fs::path& path);

// An open folder, to ask about many entries below it without walking the
// whole path again for each: metadata(name) on a Folder of `path` answers
// what metadata(path / name) would while the folder stays where it is.
// Closed when the object ends. Relative names are UTF-8 with "/" between components (no
// empty, "." or ".." components, not absolute).
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Links are followed. Errors as metadata() gives them for that path
  // (is_not_found for a missing folder or a file in the way).
  static SysResult<Folder> open(const fs::path& path);
  // The folder `relative` below this one.
  SysResult<Folder> open_below(std::string_view relative) const;

  // metadata(path / relative), links followed.
  SysResult<Metadata> metadata(std::string_view relative) const;

 private:
  explicit Folder(std::intptr_t handle) : handle_(handle) {}
  // Linux: the folder's descriptor; Windows: the backend's record of the
  // open folder and its path.
  std::intptr_t handle_ = -1;
};

// Whether the file system treats names that differ only in letter case as
// the same file (Windows: yes; Linux: no).
bool file_names_ignore_case();

// The absolute, lexically normalised form of a path (no file system access,
// links not resolved), in the platform's native separators. A path that is
// already in that form comes back as it is without being taken apart.
fs::path full_path(const fs::path& path);
// path_text(full_path(path)), without building a second path when `path` is
// already absolute and normalised (the common case of a game file).
std::string full_path_text(const fs::path& path);

// Bytes available to the current user on the volume holding `path`.
SysResult<std::uint64_t> free_space(const fs::path& path);

// ---- Memory ---------------------------------------------------------------

// Lets the memory the launcher fills in bulk (a manifest of many thousand
// files, the digest cache) come in large pages: first use of fresh memory
// then costs one system fault per large page instead of one per small page,
// which on some machines is most of the time a check of an unchanged folder
// takes. The heap is reserved in one large step that the system may back
// with large pages, large blocks come from it too, and every thread uses it.
// Call once at the very start of main, before any thread exists; it changes
// nothing that the program can observe but speed and memory layout.
void use_large_heap_pages();

// ---- Environment and well-known folders ------------------------------------

// An environment variable's value; none when unset.
std::optional<std::string> env(const char* name);

// Sets an environment variable of this process (and of the programs it
// starts from then on). Not safe while other threads read the environment:
// call it at start-up, before any thread exists.
std::error_code set_env(const char* name, const std::string& value);
// Removes an environment variable of this process, with the same caveat.
std::error_code unset_env(const char* name);

// The per-user folder where programs keep settings that must survive a
// restart (Windows: APPDATA; Linux: $XDG_DATA_HOME, else ~/.local/share).
std::optional<fs::path> app_data_dir();

// The system's temporary folder.
fs::path temp_dir();

// Font files for the interface, best first: each entry is a regular and a
// bold face. The system's own UI fonts come first, then fonts that cover at
// least Latin and Cyrillic. Entries are paths; they may not exist.
struct FontPair {
  fs::path regular;
  fs::path bold;
};
std::vector<FontPair> ui_font_candidates();

// Font files, best first, for the characters the interface faces lack:
// symbols (check marks, stars, emoji drawn in one colour) and other scripts
// (Chinese, Japanese, Korean). Only named here, not opened; some may be
// missing.
std::vector<fs::path> fallback_font_candidates();

// ---- Processes ------------------------------------------------------------

// The path the running executable was started from, or the system's error
// when it cannot tell. Taken once, as the process starts: renaming the file
// later (a self-update moves the running launcher to "{exe}.old" or puts
// another file in its place) does not change the answer.
SysResult<fs::path> current_exe_path();

// Executable file names of all running processes (bare names, UTF-8), or
// none when the list cannot be taken.
std::optional<std::vector<std::string>> running_process_names();

// Starts a program in `work_dir` and does not wait for it. On systems that
// run Windows programs through a compatibility layer, a Windows executable is
// started through it.
std::error_code start_process(const fs::path& program, const std::vector<std::string>& args,
                              const fs::path& work_dir);

// The command line that hands `args` to a Windows program, args[0] being the
// program's path: each argument comes back unchanged from the C runtime's
// parsing (CommandLineToArgvW and the MSVC rules), whatever blanks, quotes
// and backslashes it holds. Text in and out is UTF-8.
std::string windows_command_line(std::span<const std::string> args);

// Whether the process's standard error goes to a terminal (a console
// window), where a line may be redrawn in place.
bool stderr_is_terminal();

// Names the calling thread (shown by debuggers and process lists).
void set_current_thread_name(const std::string& name);

// Runs `handler` once, on a thread of its own, when the user first
// interrupts the program from its console (Ctrl-C). The handler is ordinary
// code, not a signal handler, so it may lock and allocate. A second
// interrupt ends the process the system's usual way. For console tools: one
// handler per process, installed from the main thread; later calls have no
// effect.
void on_interrupt(std::function<void()> handler);

// ---- Desktop --------------------------------------------------------------

// A modal error message box without owner window (falls back to standard
// error where no desktop dialog is available). Blocks until dismissed.
void show_error_box(const std::string& caption, const std::string& text);

// The system's folder-selection dialog. Blocks the calling thread; none when
// the user cancels or no dialog can be shown.
std::optional<fs::path> pick_folder(const std::string& title, const std::optional<fs::path>& start);

// Opens a folder in the system's file manager, without waiting.
std::error_code open_folder(const fs::path& folder);

}  // namespace velmora::platform
