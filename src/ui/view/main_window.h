// Pieces of the main window that read only settings-level state: the header
// with the logo and the game version, and the footer's folder line.
// Main thread only; call between begin_panel and end_panel of their panel.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ui/view/theme.h"

namespace velmora::ui {

// The logo: a dark red rounded square with a red star, `size` pixels wide.
void draw_logo(float size);

// Logo, "VELMORA" and "Drovnika {version}" (the server's game version when
// known, else the built-in one).
void draw_header_title(const Fonts& fonts, const std::string& game_version);

// "Папка игры: {folder}" or "Папка игры не выбрана" on the left and the
// launcher version on the right, in small muted text.
void draw_footer_idle(const Fonts& fonts, const std::optional<std::filesystem::path>& game_folder);

}  // namespace velmora::ui
