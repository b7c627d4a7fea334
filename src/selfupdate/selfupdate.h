// The launcher's self-update: the new release that the server announces is
// downloaded next to the running executable, verified by its digest and
// swapped in, and the launcher can then start itself again.
//
// Files next to the executable, named by appending to its full path:
//   "{exe}.update.launcher_tmp"  the download in progress; kept when an
//                                attempt fails so that the next one resumes
//   "{exe}.update"               the verified new executable, flushed to the
//                                disk and then put in place of "{exe}"
//   "{exe}.old"                  the previous executable after the swap (the
//                                file the old process still runs from);
//                                deleted before each swap and at start-up
//
// A crash never leaves the player without "{exe}" for good. Where the
// running executable can be replaced by a rename (Linux), the swap keeps it
// as "{exe}.old" under a second name and renames the new file onto "{exe}"
// in one step. Where it cannot (Windows), it is moved to "{exe}.old" first
// and the new file moved in after; a crash between the two moves leaves
// only "{exe}.old" and "{exe}.update", from which the start-up clean-up and
// the next update put "{exe}" back (restore_missing_executable).
//
// Threads: update_executable and run_self_update block the task's worker
// thread and touch only those files and the progress; restart_launcher runs
// on the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "api/client.h"
#include "api/records.h"
#include "api/signatures.h"
#include "platform/platform.h"
#include "task/task.h"

namespace velmora::selfupdate {

namespace fs = std::filesystem;

inline constexpr std::string_view kUpdateSuffix = ".update";
inline constexpr std::string_view kOldSuffix = ".old";

// How the new executable takes the place of the running one.
enum class SwapMethod {
  // "{exe}" gets the second name "{exe}.old" (a hard link, or a flushed
  // copy), then "{exe}.update" is renamed onto "{exe}": "{exe}" exists at
  // every moment.
  Rename,
  // "{exe}" is moved to "{exe}.old", then "{exe}.update" to "{exe}": for a
  // system where a running executable cannot be replaced.
  MoveAside,
};

// The method the running system allows.
SwapMethod native_swap_method() noexcept;

// The file operations of the swap. Tests replace them to make one fail, or
// to stop the swap between two of them as a crash would.
struct SwapFiles {
  // Move with replace: the executable to ".old", ".update" onto the
  // executable, and the move back after a failure.
  std::function<std::error_code(const fs::path& from, const fs::path& to)> move = platform::move_replace;
  // The executable's second name ".old" of the Rename method.
  std::function<std::error_code(const fs::path& from, const fs::path& to)> keep_old = platform::link_or_copy;
  // Deletion: an older ".old" before the swap, and the new ".old" again
  // after a failed rename.
  std::function<std::error_code(const fs::path& path)> remove = platform::remove_file;
};

struct UpdateOptions {
  api::ClientOptions client;  // the product uses the defaults
  SwapMethod method = native_swap_method();
  SwapFiles files;
  // With a key, a release whose signature does not verify is refused before
  // anything is downloaded or moved (api::check_release_signature).
  api::TrustedKey trusted_key;
};

// Puts the verified "{exe}.update" in place of "{exe}" by `method`, keeping
// the previous executable as "{exe}.old" (an older "{exe}.old" is deleted
// first; failure: the I/O error naming it). When a step fails, what it left
// is undone and the error names "{exe}": after the Rename method's rename
// fails, "{exe}.old" goes again; after the MoveAside method's second move
// fails, "{exe}.old" is moved back. "{exe}.update" stays for the next try.
[[nodiscard]] VoidResult swap_in(const fs::path& exe, SwapMethod method, const SwapFiles& files = {});

// Replaces the executable at `exe` with `release`, in this order: with a
// trusted key, the release's signature (its refusal touches nothing); the client
// for `api_base` (its error text when the address is invalid); the path (an
// error gives "Не удалось определить путь лаунчера: {error}"); a missing
// "{exe}" put back from what an interrupted swap left
// (restore_missing_executable); the release link resolved against the base;
// the download into "{exe}.update" with resume, no expected size and the
// release's digest, captioned "Загрузка лаунчера {version}…" over an open
// total; the running executable's access rights given to the new file,
// which is then flushed to the disk; swap_in. Gives UpdateStaged with the
// release's version as received, Cancelled, or Failed with the error's text
// (logged as "task failed").
TaskOutcome update_executable(const api::LauncherInfo& release, std::string_view api_base,
                              const platform::SysResult<fs::path>& exe, ProgressSink& progress,
                              const UpdateOptions& options = {});

// The body of the SelfUpdate task: update_executable on the path the running
// launcher was started from, checking the release with `trusted` when set.
TaskOutcome run_self_update(const api::LauncherInfo& release, std::string_view api_base, const api::TrustedKey& trusted,
                            ProgressSink& progress);

// The working folder of a restarted launcher: the executable's folder, or
// "." when the path has no folder part.
fs::path restart_folder(const fs::path& exe);

// Starts the launcher at `exe` (the path the running launcher was started
// from, which holds the new release after an update) as a new process with
// no arguments in restart_folder(exe), without waiting for it. On failure,
// the text of the "Перезапуск" notice: the system's error text alone when
// the path is unknown, else "Не удалось перезапустить лаунчер: {error}".
std::expected<void, std::string> restart_launcher(const platform::SysResult<fs::path>& exe);

}  // namespace velmora::selfupdate
