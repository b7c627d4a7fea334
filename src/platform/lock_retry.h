// The retry loop behind move_replace and remove_file on systems where other
// programs briefly lock files (see RetryNotice in platform.h). Shared by the
// platform backends; the pauses are passed in so the loop runs in tests
// without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <system_error>

#include "platform/platform.h"

namespace velmora::platform {

// Runs `operation`. While it fails with an error that `transient` accepts and
// a pause of lock_retry_pauses() is left, tells the retry observer, calls
// `pause` with the next pause and runs it again. The result of the last run.
std::error_code retry_while_locked(RetryAction action, const fs::path& path,
                                   const std::function<std::error_code()>& operation,
                                   const std::function<bool(const std::error_code&)>& transient,
                                   const std::function<void(std::chrono::milliseconds)>& pause);

}  // namespace velmora::platform
