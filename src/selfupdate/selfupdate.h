// The launcher's self-update: the new release that the server announces is
// downloaded next to the running executable, verified by its digest and
// swapped in, and the launcher can then start itself again.
//
// Files next to the executable, named by appending to its full path:
//   "{exe}.update.launcher_tmp"  the download in progress; kept when an
//                                attempt fails so that the next one resumes
//   "{exe}.update"               the verified new executable, moved onto
//                                "{exe}" at the end of the update
//   "{exe}.old"                  the previous executable after the swap (the
//                                file the old process still runs from);
//                                deleted before each swap and at start-up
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
#include "platform/platform.h"
#include "task/task.h"

namespace velmora::selfupdate {

namespace fs = std::filesystem;

inline constexpr std::string_view kUpdateSuffix = ".update";
inline constexpr std::string_view kOldSuffix = ".old";

struct UpdateOptions {
  api::ClientOptions client;  // the product uses the defaults
  // The move-with-replace of the swap (the executable to ".old", ".update"
  // onto the executable, and the move back). Tests make one of them fail.
  std::function<std::error_code(const fs::path& from, const fs::path& to)> move = platform::move_replace;
};

// Replaces the executable at `exe` with `release`, in this order: the client
// for `api_base` (its error text when the address is invalid); the path (an
// error gives "Не удалось определить путь лаунчера: {error}"); the release
// link resolved against the base; the download into "{exe}.update" with
// resume, no expected size and the release's digest, captioned "Загрузка
// лаунчера {version}…" over an open total; an existing "{exe}.old" deleted;
// "{exe}" moved to "{exe}.old"; "{exe}.update" moved onto "{exe}". When the
// last move fails, "{exe}.old" is moved back, so "{exe}" never ends up
// missing. Gives UpdateStaged with the release's version as received,
// Cancelled, or Failed with the error's text (logged as "task failed").
TaskOutcome update_executable(const api::LauncherInfo& release, std::string_view api_base,
                              const platform::SysResult<fs::path>& exe, ProgressSink& progress,
                              const UpdateOptions& options = {});

// The body of the SelfUpdate task: update_executable on the path the running
// launcher was started from.
TaskOutcome run_self_update(const api::LauncherInfo& release, std::string_view api_base, ProgressSink& progress);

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
