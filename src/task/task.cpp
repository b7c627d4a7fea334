#include "task/task.h"

#include <cstdio>

#include "logging/logging.h"

namespace velmora {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A text value of the debug form: in double quotes, with backslashes and
// double quotes escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

const char* task_kind_name(TaskKind kind) {
  switch (kind) {
    case TaskKind::Play: return "Play";
    case TaskKind::Verify: return "Verify";
    case TaskKind::FullInstall: return "FullInstall";
    case TaskKind::SelfUpdate: return "SelfUpdate";
  }
  return "Unknown";
}

const char* default_caption(TaskKind kind) {
  switch (kind) {
    case TaskKind::Play: return "Подготовка к запуску";
    case TaskKind::Verify: return "Проверка файлов";
    case TaskKind::FullInstall: return "Установка клиента";
    case TaskKind::SelfUpdate: return "Обновление лаунчера";
  }
  return "";
}

void TaskProgress::set_status(std::string text) {
  std::lock_guard lock(label_lock_);
  label_ = std::move(text);
}

std::string TaskProgress::label() const {
  std::lock_guard lock(label_lock_);
  return label_;
}

void TaskProgress::begin(std::uint64_t total) {
  done_.store(0, std::memory_order_relaxed);
  total_.store(total, std::memory_order_relaxed);
}

void TaskProgress::add(std::uint64_t n) { done_.fetch_add(n, std::memory_order_relaxed); }

void TaskProgress::sub(std::uint64_t n) {
  std::uint64_t cur = done_.load(std::memory_order_relaxed);
  while (!done_.compare_exchange_weak(cur, cur > n ? cur - n : 0, std::memory_order_relaxed)) {
  }
}

std::string debug_string(const SyncReport& r) {
  return "SyncReport { checked: " + std::to_string(r.checked) + ", downloaded: " + std::to_string(r.downloaded) +
         ", bytes: " + std::to_string(r.bytes) + " }";
}

std::string debug_string(const TaskOutcome& outcome) {
  return std::visit(
      Overloaded{
          [](const outcome::Synced& o) {
            return "Synced { report: " + debug_string(o.report) + ", launch: " + (o.launch ? "true" : "false") + " }";
          },
          [](const outcome::Offline& o) { return "Offline { error: " + quoted(o.error) + " }"; },
          [](const outcome::NeedFullInstall& o) {
            return "NeedFullInstall { manifest_url: " + quoted(o.manifest_url) + ", note: " + quoted(o.note) + " }";
          },
          [](const outcome::Installed&) { return std::string("Installed"); },
          [](const outcome::UpdateStaged& o) { return "UpdateStaged { version: " + quoted(o.version) + " }"; },
          [](const outcome::Failed& o) { return "Failed { error: " + quoted(o.error) + " }"; },
          [](const outcome::Cancelled&) { return std::string("Cancelled"); },
      },
      outcome);
}

TaskOutcome outcome_from_error(const LauncherError& error) {
  if (error.is(LauncherError::Kind::Cancelled)) return outcome::Cancelled{};
  logging::error(logging::target::kWorker, "task failed: " + error.log_text());
  return outcome::Failed{error.text()};
}

bool is_success(const TaskOutcome& outcome) {
  return std::holds_alternative<outcome::Synced>(outcome) || std::holds_alternative<outcome::Installed>(outcome) ||
         std::holds_alternative<outcome::UpdateStaged>(outcome);
}

std::string task_started_record(TaskKind kind) { return std::string("task ") + task_kind_name(kind) + " started"; }

std::string task_finished_record(TaskKind kind, std::chrono::duration<double> elapsed, const TaskOutcome& outcome) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", elapsed.count());
  return std::string("task ") + task_kind_name(kind) + " finished in " + text + " s: " + debug_string(outcome);
}

}  // namespace velmora
