#include "taskbody/taskbody.h"

#include "api/signatures.h"
#include "fullinstall/fullinstall.h"
#include "logging/logging.h"
#include "overlay/overlay.h"
#include "selfupdate/selfupdate.h"

namespace velmora {

TaskOutcome run_task_body(TaskKind kind, const TaskInputs& inputs, ProgressSink& progress) {
  auto trusted = api::trusted_key_from_text(inputs.trusted_key);
  if (!trusted) return outcome_from_error(trusted.error());
  overlay::VerifyOptions verify;
  verify.sync.threads = inputs.download_threads;
  verify.speed_limit = inputs.speed_limit;
  verify.trusted_key = *trusted;
  // start_task has checked each kind's precondition.
  switch (kind) {
    case TaskKind::Play:
      VELMORA_ASSERT(inputs.game_folder.has_value());
      return overlay::run_verify(inputs.api_base, *inputs.game_folder, false, false, progress, verify);
    case TaskKind::Verify:
      VELMORA_ASSERT(inputs.game_folder.has_value());
      return overlay::run_verify(inputs.api_base, *inputs.game_folder, true, true, progress, verify);
    case TaskKind::FullInstall:
      VELMORA_ASSERT(inputs.game_folder.has_value() && inputs.install_manifest_url.has_value());
      return fullinstall::run_full_install({.api_base = inputs.api_base,
                                            .game_folder = *inputs.game_folder,
                                            .manifest_link = *inputs.install_manifest_url,
                                            .download_threads = inputs.download_threads,
                                            .speed_limit = inputs.speed_limit,
                                            .trusted_key = *trusted},
                                           progress);
    case TaskKind::SelfUpdate:
      VELMORA_ASSERT(inputs.pending_update.has_value());
      return selfupdate::run_self_update(*inputs.pending_update, inputs.api_base, *trusted, progress);
  }
  // Every kind returned above.
  logging::panic(std::string("no task body for ") + task_kind_name(kind));
}

}  // namespace velmora
