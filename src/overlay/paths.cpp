// Server paths made local, and byte counts made readable.
#include <charconv>

#include "download/download.h"
#include "overlay/overlay.h"
#include "platform/platform.h"

namespace velmora::overlay {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A name Windows keeps for a device, whatever extension follows: the part
// before the first dot decides.
bool is_reserved_device_name(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  // Every reserved name has 3 to 7 bytes; a longer stem is not copied.
  if (stem.size() < 3 || stem.size() > 7) return false;
  char upper[7];
  for (std::size_t i = 0; i < stem.size(); ++i) upper[i] = ascii_upper(stem[i]);
  const std::string_view name(upper, stem.size());
  for (std::string_view reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (name == reserved) return true;
  if (!name.starts_with("COM") && !name.starts_with("LPT")) return false;
  // The port's number: a digit, or one of the superscripts ¹ ² ³ (U+00B9,
  // U+00B2, U+00B3), which Windows takes for the same ports.
  const std::string_view port = name.substr(3);
  if (port.size() == 1) return port[0] >= '0' && port[0] <= '9';
  return port == "\xC2\xB9" || port == "\xC2\xB2" || port == "\xC2\xB3";
}

// What a byte of a server path may be: most are plain; a few refuse the
// path wherever they stand (control characters C0 and DEL, the characters
// Windows refuses in names, and the backslash and the colon, which would
// leave the folder); 0xC2 is the lead of the C1 controls U+0080..U+009F
// (C2 80..C2 9F), refused as well; "/" ends a component.
enum class ByteClass : unsigned char { Plain, Refused, LeadC2, Slash };

struct ByteClasses {
  ByteClass of[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 0x20; ++c) of[c] = ByteClass::Refused;
    of[0x7F] = ByteClass::Refused;
    for (char c : std::string_view("\"*<>?|\\:")) of[static_cast<unsigned char>(c)] = ByteClass::Refused;
    of[0xC2] = ByteClass::LeadC2;
    of[static_cast<unsigned char>('/')] = ByteClass::Slash;
  }
};
constexpr ByteClasses kByteClasses;

// The rules on a component's shape (its characters are checked already).
bool is_safe_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  if (c.front() == ' ' || c.back() == ' ' || c.back() == '.') return false;
  return !is_reserved_device_name(c);
}

bool equals(std::string_view a, std::string_view b, bool fold_case) {
  if (a.size() != b.size()) return false;
  if (!fold_case) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix, bool fold_case) {
  return text.size() >= suffix.size() && equals(text.substr(text.size() - suffix.size()), suffix, fold_case);
}

bool is_working_component(std::string_view c, bool first, bool fold_case) {
  return ends_with(c, download::kTmpSuffix, fold_case) || ends_with(c, download::kBackupSuffix, fold_case) ||
         ends_with(c, download::kPatchSuffix, fold_case) ||
         (first && (equals(c, download::kDownloadFolderName, fold_case) ||
                    equals(c, download::kLockFileName, fold_case)));
}

// Whether the server path is one Windows can create below the game folder
// (the working names aside). One pass over the bytes: a refused byte ends
// it at once, each "/" (and the end) has the component before it checked.
bool is_plain_safe(std::string_view rel) {
  if (rel.empty() || rel.size() > kMaxRelativePathBytes) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < rel.size(); ++i) {
    switch (kByteClasses.of[static_cast<unsigned char>(rel[i])]) {
      case ByteClass::Plain: break;
      case ByteClass::Refused: return false;
      case ByteClass::LeadC2:
        if (i + 1 < rel.size() && static_cast<unsigned char>(rel[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(rel[i + 1]) <= 0x9F)
          return false;
        break;
      case ByteClass::Slash:
        // A leading "/" leaves an empty first component.
        if (!is_safe_component(rel.substr(start, i - start))) return false;
        start = i + 1;
        break;
    }
  }
  return is_safe_component(rel.substr(start));
}

}  // namespace

bool is_working_name(std::string_view rel, bool fold_case) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/') continue;
    if (is_working_component(rel.substr(start, i - start), start == 0, fold_case)) return true;
    start = i + 1;
  }
  return false;
}

bool is_working_name(std::string_view rel) { return is_working_name(rel, platform::file_names_ignore_case()); }

VoidResult check_relative_path(std::string_view rel) {
  if (!is_plain_safe(rel)) return std::unexpected(LauncherError::bad_path(std::string(rel)));
  if (is_working_name(rel))
    return std::unexpected(LauncherError::bad_path(std::string(rel) + " (служебное имя лаунчера)"));
  return {};
}

bool is_safe_relative_path(std::string_view rel) { return is_plain_safe(rel) && !is_working_name(rel); }

Result<fs::path> safe_relative_path(const fs::path& base, std::string_view rel) {
  fs::path out;
  if (auto joined = safe_relative_path_into(out, base, rel); !joined) return std::unexpected(std::move(joined.error()));
  return out;
}

VoidResult safe_relative_path_into(fs::path& out, const fs::path& base, std::string_view rel) {
  if (auto checked = check_relative_path(rel); !checked) return checked;
  // Every component is a plain name, so appending the whole text in one
  // step is joining the components one by one.
  out = base;
  platform::append_utf8(out, rel);
  return {};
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
