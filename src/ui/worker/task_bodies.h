// The bodies of the tasks the window starts, chosen by kind. Runs on the
// task thread.
#pragma once

#include "ui/worker/worker.h"

namespace velmora::ui {

// Play: the file check through the digest cache, then a game start by the
// window; Verify: every file hashed again, no game start.
TaskOutcome run_task_body(TaskKind kind, const TaskInputs& inputs, ProgressSink& progress);

}  // namespace velmora::ui
