// The parts of the platform layer that every backend shares: they are built
// on the backend's own primitives.
#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "platform/lock_retry.h"
#include "platform/platform.h"

namespace velmora::platform {

// Each backend has its own try_lock and release.
FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

SysResult<std::string> read_file(const fs::path& path) {
  auto file = File::open(path, File::Mode::Read);
  if (!file) return std::unexpected(file.error());
  // One buffer of the size the file has now, filled in place; a file that
  // grows meanwhile is read to its end all the same.
  auto size = file->size();
  const std::size_t expected = size ? static_cast<std::size_t>(*size) : 0;
  std::string data;
  data.resize(expected + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) data.resize(data.size() * 2);
    auto n = file->read(std::as_writable_bytes(std::span(data.data() + filled, data.size() - filled)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  data.resize(filled);
  return data;
}

FileView::~FileView() { release(); }

FileView::FileView(FileView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// ---- Command lines -------------------------------------------------------------

namespace {

// An argument is quoted when it is empty or holds a blank or a quote. Inside
// quotes, backslashes are literal except before a quote and at the end (where
// the closing quote follows): there each is doubled, and a quote of the
// argument itself gets one more.
void append_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string windows_command_line(std::span<const std::string> args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    // The program's path is read by simpler rules, up to the next quote;
    // a path cannot hold a quote, so quoting it when needed is enough.
    if (i == 0 && !args[0].empty() && args[0].find_first_of(" \t") == std::string::npos) line += args[0];
    else if (i == 0) line += '"' + args[0] + '"';
    else append_argument(line, args[i]);
  }
  return line;
}

// ---- Retries of blocked moves and deletes -----------------------------------

namespace {

using std::chrono::milliseconds;

// The whole time spent waiting before the last failure is given up on.
constexpr milliseconds kLockRetryBudget{2000};

// Doubling pauses from 10 ms; the last one is cut so that they add up to
// the budget.
constexpr auto kPauses = [] {
  std::array<milliseconds, 8> pauses{};
  milliseconds next{10}, total{0};
  for (auto& p : pauses) {
    p = std::min(next, kLockRetryBudget - total);
    total += p;
    next *= 2;
  }
  return pauses;
}();
static_assert(kPauses.back() > milliseconds{0});

// The one observer of the process; it belongs to the logger, which installs
// it at start-up.
std::atomic<RetryObserver> retry_observer{nullptr};

}  // namespace

RetryObserver set_retry_observer(RetryObserver observer) { return retry_observer.exchange(observer); }

std::span<const milliseconds> lock_retry_pauses() { return kPauses; }

std::error_code retry_while_locked(RetryAction action, const fs::path& path,
                                   const std::function<std::error_code()>& operation,
                                   const std::function<bool(const std::error_code&)>& transient,
                                   const std::function<void(milliseconds)>& pause) {
  std::error_code ec = operation();
  int attempt = 1;
  for (const milliseconds wait : kPauses) {
    if (!ec || !transient(ec)) break;
    ++attempt;
    if (RetryObserver observer = retry_observer.load()) observer(RetryNotice{action, path, ec, attempt});
    pause(wait);
    ec = operation();
  }
  return ec;
}

}  // namespace velmora::platform
