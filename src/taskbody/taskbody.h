// The bodies of the tasks, chosen by kind: what the window's "task" thread
// and the command-line tool run. Runs on the calling thread until the body
// ends; reports through the given ProgressSink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "api/records.h"
#include "task/task.h"

namespace velmora {

// What a task body gets: copies of the settings it needs, taken when the
// task starts.
struct TaskInputs {
  std::string api_base;
  std::uint64_t download_threads = 4;
  std::uint64_t speed_limit = 0;  // bytes per second of the task's downloads together; 0 none
  std::optional<std::filesystem::path> game_folder;
  std::optional<api::LauncherInfo> pending_update;
  std::optional<std::string> install_manifest_url;  // of the open install offer
  // The public key text signatures are checked with (trusted_key_text);
  // empty: none.
  std::string trusted_key;
};

// Play: the file check through the digest cache, then a game start by the
// caller; Verify: every file hashed again, no game start; FullInstall: the
// whole client from the offered manifest, then the overlay check;
// SelfUpdate: the pending release put in place of the running launcher's
// executable. With a trusted key, each checks the signatures of what it
// fetches (api/signatures.h); a key text that is no key fails every kind.
// The caller has checked the kind's precondition (a game folder
// for Play and Verify, also the manifest link for FullInstall, a pending
// update for SelfUpdate).
TaskOutcome run_task_body(TaskKind kind, const TaskInputs& inputs, ProgressSink& progress);

}  // namespace velmora
