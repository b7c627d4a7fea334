// What the main window shows, decided from plain values so that it can be
// tested without a window: texts, labels, button states. The drawing code in
// ui/view only lays these out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "task/task.h"

namespace velmora::ui {

// The footer's progress bar: fraction filled, its label, or the animated
// state when the total is not known yet.
struct ProgressBar {
  float fraction = 0.0f;
  std::string label;  // "{percent}%   {done} из {total}"; empty when indeterminate
  bool indeterminate = false;
};
ProgressBar progress_bar(std::uint64_t done, std::uint64_t total);

// The footer caption while a task runs: its label, else the kind's default.
std::string footer_caption(std::string_view label, TaskKind kind);

// "Drovnika {game_version}" from a loaded status, else "Drovnika 0.8.2".
std::string header_game_title(const std::optional<api::Status>& status);

// "{seconds} с назад", whole seconds, the fraction dropped.
std::string status_age_text(double seconds);

// A server's name, or its id when the name is empty.
std::string server_label(const api::ServerInfo& server);

// Which of the status card's variants shows.
enum class StatusCard { Error, Connecting, EmptyList, Servers };
StatusCard status_card(const std::optional<api::Status>& status, const std::optional<std::string>& status_error);

// The message of the day when it is to be shown (status loaded, motd not blank).
std::optional<std::string> motd_to_show(const std::optional<api::Status>& status);

// "2024-03-07" → "07.03.2024"; anything else unchanged.
std::string news_date(std::string_view date);
// The body's lines, trimmed, empty ones dropped.
std::vector<std::string> news_lines(std::string_view body);

// Which part of a text that is too long stays when it is shortened.
enum class Keep {
  Start,  // "Очень длинное назв…": names, titles
  Ends,   // "Загрузка (1/2): data/…ый_файл.pak": the text up to its first
          // ": " (or its first character) and as much of its end as fits;
          // paths, where the file name is at the end
};

// `text` when `measure` (the drawn width of a text) gives at most `width`;
// otherwise the text shortened with "…" to the longest form that fits,
// cut between characters only; at the least "…" alone. `measure` must grow
// with the text.
std::string shorten_to_width(std::string_view text, float width,
                             const std::function<float(std::string_view)>& measure, Keep keep);

// What the central panel shows.
enum class NewsArea { List, Error, Loading, Empty };
NewsArea news_area(bool has_items, bool has_error, bool loading);

}  // namespace velmora::ui
