// Server paths made local, and byte counts made readable.
#include <charconv>

#include "overlay/overlay.h"
#include "platform/platform.h"

namespace velmora::overlay {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A name Windows keeps for a device, whatever extension follows: the part
// before the first dot decides.
bool is_reserved_device_name(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  for (char& c : stem) c = ascii_upper(c);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == name) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
         stem[3] <= '9';
}

// Control characters (C0, DEL, and C1 as U+0080..U+009F, which UTF-8 writes
// as C2 80..C2 9F) and the characters Windows refuses in names.
bool has_forbidden_character(std::string_view component) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    const auto b = static_cast<unsigned char>(component[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < component.size()) {
      const auto next = static_cast<unsigned char>(component[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    if (std::string_view("\"*<>?|").find(static_cast<char>(b)) != std::string_view::npos) return true;
  }
  return false;
}

bool is_safe_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  if (c.front() == ' ' || c.back() == ' ' || c.back() == '.') return false;
  if (has_forbidden_character(c)) return false;
  return !is_reserved_device_name(c);
}

}  // namespace

Result<fs::path> safe_relative_path(const fs::path& base, std::string_view rel) {
  auto refuse = [rel] { return std::unexpected(LauncherError::bad_path(std::string(rel))); };
  if (rel.empty() || rel.size() > kMaxRelativePathBytes) return refuse();
  if (rel.front() == '/' || rel.find_first_of("\\:") != std::string_view::npos) return refuse();

  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view component = rel.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!is_safe_component(component)) return refuse();
    components.push_back(component);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  fs::path out = base;
  for (std::string_view component : components) out /= platform::path_from_utf8(component);
  return out;
}

std::string format_bytes(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " Б";
  static constexpr std::string_view kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  double x = static_cast<double>(n);
  int divisions = 0;
  do {
    x /= 1024;
    ++divisions;
  } while (x >= 1024 && divisions < 4);

  // Locale-independent, correctly rounded (ties to even on exact halves).
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, x, std::chars_format::fixed, 1).ptr;
  std::string text(digits, end);
  for (char& c : text)
    if (c == '.') c = ',';
  return text + " " + std::string(kUnits[divisions - 1]);
}

}  // namespace velmora::overlay
