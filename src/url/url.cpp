// WHATWG URL parsing and serialisation.
//
// The parser works on UTF-8 bytes: every code point the state machine looks
// at is ASCII, and every percent-encode set contains all non-ASCII code
// points, so encoding a non-ASCII code point is encoding each of its bytes.
// The input is first made valid UTF-8 (invalid sequences become U+FFFD), as
// a caller holding a Unicode string would have handed us.
//
// Domain names go through UTS #46 processing with the URL Standard's flags
// (non-transitional, CheckBidi, CheckJoiners; no STD3 rules, no hyphen or
// DNS length checks unless strict). libidn2 applies IDNA2008 rules of its
// own on top of UTS #46 (it rejects emoji, applies CONTEXTO rules and the
// DNS length limits), so it is used only as the source of the UTS #46
// mapping data: the mapping of one code point is read back from a
// transitional lookup of that code point between two "a"s. Validity checks
// use libunistring's character properties; Punycode is done here.
#include "url/url.h"

#include <idn2.h>
#include <unicase.h>
#include <unictype.h>
#include <uninorm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <utility>

namespace velmora::url {

namespace {

using CodePoints = std::vector<std::uint32_t>;

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// ---------------------------------------------------------------------------
// Character classes

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool equals_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_with_ci(a, b); }

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_query_set(unsigned char b) { return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; }
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}

bool needs_encoding(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return in_query_set(b);
    case EncodeSet::special_query:
      return in_query_set(b) || b == '\'';
    case EncodeSet::path:
      return in_path_set(b);
    case EncodeSet::userinfo:
      return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

void percent_encode_byte(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!needs_encoding(b, set)) {
    out.push_back(static_cast<char>(b));
    return;
  }
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

void percent_encode(std::string& out, std::string_view s, EncodeSet set) {
  for (char c : s) percent_encode_byte(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex_digit(s[i + 1]) && is_ascii_hex_digit(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// UTF-8

// Decodes as the Encoding Standard's UTF-8 decoder does: each maximal
// invalid subsequence becomes one U+FFFD.
CodePoints decode_utf8(std::string_view in) {
  CodePoints out;
  out.reserve(in.size());
  std::uint32_t cp = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        out.push_back(kReplacementCharacter);
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(kReplacementCharacter);
      --i;  // the byte starts the next sequence
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) out.push_back(kReplacementCharacter);
  return out;
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(const CodePoints& s) {
  std::string out;
  out.reserve(s.size());
  for (std::uint32_t c : s) append_utf8(out, c);
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii(const CodePoints& s) {
  return std::all_of(s.begin(), s.end(), [](std::uint32_t c) { return c < 0x80; });
}

// ---------------------------------------------------------------------------
// Punycode (RFC 3492). Both directions run in O(n log n): a naive encoder
// rescans the label once per distinct code point and a naive decoder
// inserts into the middle of the output, both quadratic on long labels.

namespace punycode {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint64_t kMaxInt = 0xFFFFFFFF;

// A binary indexed tree over positions 0..n-1 holding 0 or 1 each.
class PositionTree {
 public:
  PositionTree(std::size_t n, bool filled) : tree_(n + 1, 0) {
    if (!filled) return;
    for (std::size_t i = 1; i <= n; ++i) {
      tree_[i] += 1;
      const std::size_t parent = i + (i & (~i + 1));
      if (parent <= n) tree_[parent] += tree_[i];
    }
  }
  void add(std::size_t pos, int delta) {
    for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  // Sum over positions [0, end).
  std::size_t prefix(std::size_t end) const {
    long long sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return static_cast<std::size_t>(sum);
  }
  // The position holding the (k+1)-th one.
  std::size_t find(std::size_t k) const {
    std::size_t pos = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    long long remaining = static_cast<long long>(k) + 1;
    for (; step > 0; step /= 2) {
      if (pos + step < tree_.size() && tree_[pos + step] < remaining) {
        pos += step;
        remaining -= tree_[pos];
      }
    }
    return pos;  // tree index pos + 1 is position pos
  }

 private:
  std::vector<long long> tree_;
};

std::uint32_t adapt(std::uint64_t delta, std::uint64_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
}

char encode_digit(std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

void encode_integer(std::string& out, std::uint64_t q, std::uint32_t bias) {
  for (std::uint32_t k = kBase;; k += kBase) {
    const std::uint32_t t = threshold(k, bias);
    if (q < t) break;
    out.push_back(encode_digit(t + (q - t) % (kBase - t)));
    q = (q - t) / (kBase - t);
  }
  out.push_back(encode_digit(q));
}

std::optional<std::string> encode(const CodePoints& input) {
  std::string out;
  std::vector<std::pair<std::uint32_t, std::size_t>> pending;  // non-basic code points and positions
  PositionTree handled(input.size(), false);
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] < 0x80) {
      out.push_back(static_cast<char>(input[i]));
      handled.add(i, 1);
    } else {
      pending.emplace_back(input[i], i);
    }
  }
  const std::size_t basic = out.size();
  if (basic > 0) out.push_back('-');
  std::sort(pending.begin(), pending.end());

  std::uint64_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint32_t bias = kInitialBias;
  std::uint64_t h = basic;
  std::size_t next = 0;
  while (next < pending.size()) {
    const std::uint64_t m = pending[next].first;
    if ((m - n) > (kMaxInt - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    // Code points below n count once each while scanning from the start;
    // each occurrence of n emits the count accumulated since the last one.
    std::size_t scan_from = 0;
    std::size_t group_end = next;
    while (group_end < pending.size() && pending[group_end].first == m) ++group_end;
    for (std::size_t g = next; g < group_end; ++g) {
      const std::size_t pos = pending[g].second;
      delta += handled.prefix(pos) - handled.prefix(scan_from);
      if (delta > kMaxInt) return std::nullopt;
      encode_integer(out, delta, bias);
      bias = adapt(delta, h + 1, h == basic);
      delta = 0;
      ++h;
      scan_from = pos + 1;
    }
    delta += handled.prefix(input.size()) - handled.prefix(scan_from);
    for (std::size_t g = next; g < group_end; ++g) handled.add(pending[g].second, 1);
    next = group_end;
    ++delta;
    ++n;
    if (delta > kMaxInt) return std::nullopt;
  }
  return out;
}

std::optional<std::uint32_t> decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return std::nullopt;
}

std::optional<CodePoints> decode(std::string_view input) {
  const std::size_t delimiter = input.rfind('-');
  const std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  CodePoints basic_points;
  for (std::size_t j = 0; j < basic; ++j) {
    const auto c = static_cast<unsigned char>(input[j]);
    if (c >= 0x80) return std::nullopt;
    basic_points.push_back(c);
  }

  // Each insertion is recorded with its index at the time; the final
  // positions are worked out afterwards, last insertion first.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> insertions;
  std::uint64_t n = kInitialN;
  std::uint64_t i = 0;
  std::uint32_t bias = kInitialBias;
  std::size_t in = basic > 0 ? basic + 1 : 0;
  std::uint64_t length = basic_points.size();
  while (in < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const auto digit = decode_digit(input[in++]);
      if (!digit) return std::nullopt;
      if (*digit > (kMaxInt - i) / w) return std::nullopt;
      i += *digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    ++length;
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    insertions.emplace_back(static_cast<std::uint32_t>(n), i);
    ++i;
  }

  CodePoints out(length, 0);
  PositionTree free_slots(length, true);
  for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
    const std::size_t slot = free_slots.find(static_cast<std::size_t>(it->second));
    out[slot] = it->first;
    free_slots.add(slot, -1);
  }
  std::size_t next_basic = 0;
  for (std::size_t slot = 0; slot < length && next_basic < basic_points.size(); ++slot) {
    if (free_slots.prefix(slot + 1) - free_slots.prefix(slot) == 1) out[slot] = basic_points[next_basic++];
  }
  return out;
}

}  // namespace punycode

// ---------------------------------------------------------------------------
// UTS #46

namespace idna {

enum class Status { valid, ignored, mapped, deviation, disallowed };

struct Entry {
  Status status = Status::disallowed;
  CodePoints mapping;
};

CodePoints normalize(uninorm_t form, const CodePoints& s) {
  if (s.empty()) return {};
  std::size_t length = 0;
  std::unique_ptr<std::uint32_t, decltype(&std::free)> result(
      u32_normalize(form, s.data(), s.size(), nullptr, &length), &std::free);
  if (!result) return {};
  return CodePoints(result.get(), result.get() + length);
}

// Looks up and remembers the UTS #46 status of code points for one call.
class MappingTable {
 public:
  const Entry& get(std::uint32_t c) {
    auto it = memo_.find(c);
    if (it == memo_.end()) it = memo_.emplace(c, lookup(c)).first;
    return it->second;
  }

 private:
  static Entry lookup(std::uint32_t c) {
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') return {Status::mapped, {c - 'A' + 'a'}};
      return {Status::valid, {}};
    }
    switch (c) {
      case 0x00DF:  // sharp s
      case 0x03C2:  // final sigma
      case 0x200C:  // zero width non-joiner
      case 0x200D:  // zero width joiner
        return {Status::deviation, {}};
      default:
        break;
    }
    if (auto changed = changed_since_unicode_14(c)) return *changed;
    return probe(c);
  }

  // libidn2's tables are those of Unicode 14. UTS #46 for Unicode 15.1
  // changed these code points: case pairs that were disallowed (or, for
  // capital sharp s, mapped to "ss") now map to their lower case, a few
  // fillers and format-like characters are ignored, and five CJK
  // compatibility ideographs map to their canonical decomposition.
  static std::optional<Entry> changed_since_unicode_14(std::uint32_t c) {
    const bool to_lower = c == 0x04C0 || (c >= 0x10A0 && c <= 0x10C5) || c == 0x10C7 || c == 0x10CD ||
                          c == 0x1E9E || c == 0x2132 || c == 0x2183;
    if (to_lower) return Entry{Status::mapped, {uc_tolower(c)}};
    const bool ignored = c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x3164 || c == 0xFFA0 ||
                         (c >= 0x1D173 && c <= 0x1D17A);
    if (ignored) return Entry{Status::ignored, {}};
    if (c == 0x2F868 || c == 0x2F874 || c == 0x2F91F || c == 0x2F95F || c == 0x2F9BF) {
      return Entry{Status::mapped, normalize(UNINORM_NFD, CodePoints{c})};
    }
    return std::nullopt;
  }

  // Reads the mapping of c from libidn2's UTS #46 data. Transitional
  // processing skips libidn2's IDNA2008 checks, and the surrounding "a"s
  // keep the label clear of its hyphen and leading-mark checks. Deviation
  // code points, the only ones transitional processing treats differently,
  // never get here.
  static Entry probe(std::uint32_t c) {
    std::string text = "a";
    append_utf8(text, c);
    text.push_back('a');
    std::uint8_t* raw = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(text.c_str()), &raw, IDN2_TRANSITIONAL);
    std::unique_ptr<std::uint8_t, decltype(&idn2_free)> guard(raw, &idn2_free);
    if (rc != IDN2_OK || raw == nullptr) return {};

    const std::string_view out(reinterpret_cast<const char*>(raw));
    CodePoints result;
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = out.find('.', start);
      const std::string_view label = out.substr(start, dot == std::string_view::npos ? dot : dot - start);
      if (starts_with_ci(label, "xn--")) {
        auto decoded = punycode::decode(label.substr(4));
        if (!decoded) return {};
        result.insert(result.end(), decoded->begin(), decoded->end());
      } else {
        for (char ch : label) result.push_back(static_cast<unsigned char>(ch));
      }
      if (dot == std::string_view::npos) break;
      result.push_back('.');
      start = dot + 1;
    }

    // The result is NFC of "a" + mapping + "a"; in NFD the "a"s stand apart.
    result = normalize(UNINORM_NFD, result);
    if (result.size() < 2 || result.front() != 'a' || result.back() != 'a') return {};
    CodePoints mapping(result.begin() + 1, result.end() - 1);
    if (mapping.empty()) return {Status::ignored, {}};
    // A mapping canonically equivalent to the code point itself leaves the
    // normalised result unchanged, so the code point counts as valid.
    if (mapping == normalize(UNINORM_NFD, CodePoints{c})) return {Status::valid, {}};
    return {Status::mapped, std::move(mapping)};
  }

  std::unordered_map<std::uint32_t, Entry> memo_;
};

bool is_virama(std::uint32_t c) { return uc_combining_class(c) == UC_CCC_VR; }

// CONTEXTJ rules for ZERO WIDTH NON-JOINER and ZERO WIDTH JOINER.
bool joiners_allowed(const CodePoints& label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    const std::uint32_t c = label[i];
    if (c != 0x200C && c != 0x200D) continue;
    if (i > 0 && is_virama(label[i - 1])) continue;
    if (c == 0x200D) return false;
    std::size_t before = i;
    while (before > 0 && uc_joining_type(label[before - 1]) == UC_JOINING_TYPE_T) --before;
    if (before == 0) return false;
    const int left = uc_joining_type(label[before - 1]);
    if (left != UC_JOINING_TYPE_L && left != UC_JOINING_TYPE_D) return false;
    std::size_t after = i + 1;
    while (after < label.size() && uc_joining_type(label[after]) == UC_JOINING_TYPE_T) ++after;
    if (after == label.size()) return false;
    const int right = uc_joining_type(label[after]);
    if (right != UC_JOINING_TYPE_R && right != UC_JOINING_TYPE_D) return false;
  }
  return true;
}

bool is_rtl_class(int cls) { return cls == UC_BIDI_R || cls == UC_BIDI_AL || cls == UC_BIDI_AN; }

// The Bidi Rule of RFC 5893, section 2.
bool satisfies_bidi_rule(const CodePoints& label) {
  if (label.empty()) return true;
  const int first = uc_bidi_class(label.front());
  bool rtl = false;
  if (first == UC_BIDI_R || first == UC_BIDI_AL) {
    rtl = true;
  } else if (first != UC_BIDI_L) {
    return false;
  }
  bool has_en = false;
  bool has_an = false;
  int last = first;
  for (std::uint32_t c : label) {
    const int cls = uc_bidi_class(c);
    switch (cls) {
      case UC_BIDI_EN: has_en = true; break;
      case UC_BIDI_AN: has_an = true; break;
      default: break;
    }
    const bool common = cls == UC_BIDI_EN || cls == UC_BIDI_ES || cls == UC_BIDI_CS || cls == UC_BIDI_ET ||
                        cls == UC_BIDI_ON || cls == UC_BIDI_BN || cls == UC_BIDI_NSM;
    const bool allowed = rtl ? (common || cls == UC_BIDI_R || cls == UC_BIDI_AL || cls == UC_BIDI_AN)
                             : (common || cls == UC_BIDI_L);
    if (!allowed) return false;
    if (cls != UC_BIDI_NSM) last = cls;
  }
  if (rtl) {
    if (has_en && has_an) return false;
    return last == UC_BIDI_R || last == UC_BIDI_AL || last == UC_BIDI_EN || last == UC_BIDI_AN;
  }
  return last == UC_BIDI_L || last == UC_BIDI_EN;
}

std::string code_point_name(std::uint32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return "U+" + digits;
}

bool starts_with_xn(const CodePoints& label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' && label[3] == '-';
}

// The validity criteria for one label (non-transitional processing).
std::optional<std::string> check_label(const CodePoints& label, bool strict, MappingTable& table) {
  if (normalize(UNINORM_NFC, label) != label) return "label is not in normalization form C";
  if (strict) {
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-') return "label has hyphens in third and fourth place";
    if (!label.empty() && (label.front() == '-' || label.back() == '-')) return "label begins or ends with a hyphen";
  } else if (starts_with_xn(label)) {
    return "label begins with \"xn--\"";
  }
  if (std::find(label.begin(), label.end(), std::uint32_t{'.'}) != label.end()) return "label contains a dot";
  if (!label.empty() && uc_is_general_category(label.front(), UC_CATEGORY_M)) return "label begins with a combining mark";
  for (std::uint32_t c : label) {
    const Status status = table.get(c).status;
    if (status != Status::valid && status != Status::deviation) return "invalid code point " + code_point_name(c);
    if (strict && c < 0x80 && !(c >= 'a' && c <= 'z') && !is_ascii_digit(static_cast<int>(c)) && c != '-') {
      return "code point " + code_point_name(c) + " is not allowed in a host name";
    }
  }
  if (!joiners_allowed(label)) return "zero width joiner or non-joiner out of context";
  return std::nullopt;
}

std::expected<std::string, std::string> to_ascii(std::string_view domain, bool strict) {
  MappingTable table;

  CodePoints mapped;
  for (std::uint32_t c : decode_utf8(domain)) {
    const Entry& entry = table.get(c);
    switch (entry.status) {
      case Status::valid:
      case Status::deviation:
        mapped.push_back(c);
        break;
      case Status::ignored:
        break;
      case Status::mapped:
        mapped.insert(mapped.end(), entry.mapping.begin(), entry.mapping.end());
        break;
      case Status::disallowed:
        return std::unexpected("disallowed code point " + code_point_name(c));
    }
  }
  const CodePoints normalized = normalize(UNINORM_NFC, mapped);

  std::vector<CodePoints> labels;
  {
    auto begin = normalized.begin();
    while (true) {
      auto dot = std::find(begin, normalized.end(), std::uint32_t{'.'});
      labels.emplace_back(begin, dot);
      if (dot == normalized.end()) break;
      begin = dot + 1;
    }
  }

  bool bidi_domain = false;
  for (CodePoints& label : labels) {
    if (starts_with_xn(label)) {
      if (!is_ascii(label)) return std::unexpected("Punycode label contains non-ASCII code points");
      std::string encoded;
      for (auto it = label.begin() + 4; it != label.end(); ++it) encoded.push_back(static_cast<char>(*it));
      auto decoded = punycode::decode(encoded);
      if (!decoded) return std::unexpected("invalid Punycode label");
      if (decoded->empty() || is_ascii(*decoded)) return std::unexpected("Punycode label encodes only ASCII");
      label = std::move(*decoded);
    }
    if (auto error = check_label(label, strict, table)) return std::unexpected(*error);
    for (std::uint32_t c : label) {
      if (is_rtl_class(uc_bidi_class(c))) bidi_domain = true;
    }
  }
  if (bidi_domain) {
    for (const CodePoints& label : labels) {
      if (!satisfies_bidi_rule(label)) return std::unexpected("label breaks the bidirectional text rule");
    }
  }

  std::string result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) result.push_back('.');
    if (is_ascii(labels[i])) {
      for (std::uint32_t c : labels[i]) result.push_back(static_cast<char>(c));
      continue;
    }
    auto encoded = punycode::encode(labels[i]);
    if (!encoded) return std::unexpected("label too long for Punycode");
    result += "xn--";
    result += *encoded;
  }

  if (strict) {
    std::string_view name = result;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return std::unexpected("domain name length out of range");
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = name.find('.', start);
      const std::size_t len = (dot == std::string_view::npos ? name.size() : dot) - start;
      if (len == 0 || len > 63) return std::unexpected("label length out of range");
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return result;
}

}  // namespace idna

// ---------------------------------------------------------------------------
// IPv4 and IPv6

// Parses one part of an IPv4 address in decimal, octal ("0" prefix) or
// hexadecimal ("0x"). Values beyond 32 bits are clamped; they fail later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    }
    if (digit < 0) return std::nullopt;
    value = std::min(kClamp, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

std::string_view last_dot_part(std::string_view s, bool drop_empty_last) {
  if (drop_empty_last && s.size() > 1 && s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

bool ends_in_a_number(std::string_view s) {
  if (s.empty()) return false;
  const std::string_view last = last_dot_part(s, true);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view s) {
  if (s.size() > 1 && s.back() == '.') s.remove_suffix(1);
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (true) {
    if (numbers.size() == 4) return std::unexpected("IPv4 address has too many parts");
    const std::size_t dot = s.find('.', start);
    const auto number = parse_ipv4_number(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!number) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected("IPv4 address part out of range");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }

  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  int longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      compress = i;
      longest = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string digits;
    unsigned v = address[i];
    do {
      digits.insert(digits.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += digits;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---------------------------------------------------------------------------
// Hosts

std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected("forbidden code point in host");
    }
  }
  std::string out;
  percent_encode(out, input, EncodeSet::c0_control);
  return out;
}

// Returns the serialised host.
std::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected("unclosed IPv6 address");
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  const std::string domain = encode_utf8(decode_utf8(percent_decode(input)));
  auto ascii_domain = domain_to_ascii(domain, false);
  if (!ascii_domain) return std::unexpected("invalid host: " + ascii_domain.error());
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected("forbidden code point in host");
    }
  }
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::unexpected(address.error());
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

// ---------------------------------------------------------------------------
// Schemes and paths

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

// ---------------------------------------------------------------------------
// The basic URL parser (without state override).

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && is_c0_control_or_space(input[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(input[end - 1])) --end;
    std::string trimmed;
    trimmed.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') trimmed.push_back(input[i]);
    }
    input_ = is_ascii(trimmed) ? std::move(trimmed) : encode_utf8(decode_utf8(trimmed));
  }

  std::expected<Url, std::string> run() {
    while (true) {
      const int c = at(pointer_);
      if (!step(c)) return std::unexpected(error_);
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
      ++pointer_;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  static constexpr int kEof = -1;

  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size()) ? static_cast<unsigned char>(input_[i]) : kEof;
  }
  std::string_view from_pointer() const {
    const auto p = static_cast<std::size_t>(std::max<std::ptrdiff_t>(pointer_, 0));
    return p < input_.size() ? std::string_view(input_).substr(p) : std::string_view();
  }
  std::string_view remaining() const {
    const std::string_view rest = from_pointer();
    return rest.empty() ? rest : rest.substr(1);
  }
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }
  bool is_path_end(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\'); }

  void shorten_path() {
    auto& path = url_.path_segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void start_query() {
    url_.query_ = std::string();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment_ = std::string();
    state_ = State::fragment;
  }

  bool step(int c) {
    switch (state_) {
      case State::scheme_start: return scheme_start(c);
      case State::scheme: return scheme(c);
      case State::no_scheme: return no_scheme(c);
      case State::special_relative_or_authority: return special_relative_or_authority(c);
      case State::path_or_authority: return path_or_authority(c);
      case State::relative: return relative(c);
      case State::relative_slash: return relative_slash(c);
      case State::special_authority_slashes: return special_authority_slashes(c);
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(c);
      case State::authority: return authority(c);
      case State::host: return host(c);
      case State::port: return port(c);
      case State::file: return file(c);
      case State::file_slash: return file_slash(c);
      case State::file_host: return file_host(c);
      case State::path_start: return path_start(c);
      case State::path: return path(c);
      case State::opaque_path: return opaque_path(c);
      case State::query: return query(c);
      case State::fragment: return fragment(c);
    }
    return fail("internal parser error");
  }

  bool scheme_start(int c) {
    if (is_ascii_alpha(c)) {
      buffer_.push_back(ascii_lower(static_cast<char>(c)));
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      --pointer_;
    }
    return true;
  }

  bool scheme(int c) {
    if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(ascii_lower(static_cast<char>(c)));
      return true;
    }
    if (c != ':') {
      buffer_.clear();
      state_ = State::no_scheme;
      pointer_ = -1;  // start over from the first code point
      return true;
    }
    set_scheme(std::move(buffer_));
    buffer_.clear();
    if (url_.scheme_ == "file") {
      state_ = State::file;
    } else if (special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
      state_ = State::special_relative_or_authority;
    } else if (special_) {
      state_ = State::special_authority_slashes;
    } else if (!remaining().empty() && remaining().front() == '/') {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      url_.opaque_path_ = true;
      url_.path_segments_.assign(1, std::string());
      state_ = State::opaque_path;
    }
    return true;
  }

  bool no_scheme(int c) {
    if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return fail("relative URL without a base");
    if (base_->opaque_path_) {
      set_scheme(base_->scheme_);
      url_.opaque_path_ = true;
      url_.path_segments_ = base_->path_segments_;
      url_.query_ = base_->query_;
      start_fragment();
    } else if (base_->scheme_ != "file") {
      state_ = State::relative;
      --pointer_;
    } else {
      state_ = State::file;
      --pointer_;
    }
    return true;
  }

  bool special_relative_or_authority(int c) {
    if (c == '/' && !remaining().empty() && remaining().front() == '/') {
      state_ = State::special_authority_ignore_slashes;
      ++pointer_;
    } else {
      state_ = State::relative;
      --pointer_;
    }
    return true;
  }

  bool path_or_authority(int c) {
    if (c == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  bool relative(int c) {
    set_scheme(base_->scheme_);
    if (c == '/' || (special_ && c == '\\')) {
      state_ = State::relative_slash;
      return true;
    }
    copy_authority_from_base();
    url_.path_segments_ = base_->path_segments_;
    url_.query_ = base_->query_;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query_.reset();
      shorten_path();
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  bool relative_slash(int c) {
    if (special_ && (c == '/' || c == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
      state_ = State::authority;
    } else {
      copy_authority_from_base();
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  bool special_authority_slashes(int c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && !remaining().empty() && remaining().front() == '/') {
      ++pointer_;
    } else {
      --pointer_;
    }
    return true;
  }

  bool special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::authority;
      --pointer_;
    }
    return true;
  }

  bool authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char ch : buffer_) {
        if (ch == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode_byte(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(ch),
                            EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (is_path_end(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_.push_back(static_cast<char>(c));
    }
    return true;
  }

  bool host(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("missing host");
      auto parsed = parse_host(buffer_, !special_);
      if (!parsed) return fail(parsed.error());
      url_.host_ = std::move(*parsed);
      buffer_.clear();
      state_ = State::port;
    } else if (is_path_end(c)) {
      --pointer_;
      if (special_ && buffer_.empty()) return fail("missing host");
      auto parsed = parse_host(buffer_, !special_);
      if (!parsed) return fail(parsed.error());
      url_.host_ = std::move(*parsed);
      buffer_.clear();
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(static_cast<char>(c));
    }
    return true;
  }

  bool port(int c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    if (!is_path_end(c)) return fail("invalid port");
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char digit : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        if (value > 0xFFFF) return fail("port out of range");
      }
      const auto port = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme_) == port) {
        url_.port_.reset();
      } else {
        url_.port_ = port;
      }
      buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return true;
  }

  bool file(int c) {
    set_scheme("file");
    url_.host_ = std::string();
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
    } else if (base_ != nullptr && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      url_.path_segments_ = base_->path_segments_;
      url_.query_ = base_->query_;
      if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        url_.query_.reset();
        if (!starts_with_windows_drive_letter(from_pointer())) {
          shorten_path();
        } else {
          url_.path_segments_.clear();
        }
        state_ = State::path;
        --pointer_;
      }
    } else {
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::file_host;
      return true;
    }
    if (base_ != nullptr && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_segments_.empty() &&
          is_normalized_windows_drive_letter(base_->path_segments_[0])) {
        url_.path_segments_.push_back(base_->path_segments_[0]);
      }
    }
    state_ = State::path;
    --pointer_;
    return true;
  }

  bool file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // The buffer is kept: it becomes the first path segment.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host_ = std::string();
      state_ = State::path_start;
    } else {
      auto parsed = parse_host(buffer_, !special_);
      if (!parsed) return fail(parsed.error());
      if (*parsed == "localhost") parsed->clear();
      url_.host_ = std::move(*parsed);
      buffer_.clear();
      state_ = State::path_start;
    }
    return true;
  }

  bool path_start(int c) {
    if (special_) {
      state_ = State::path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      state_ = State::path;
      if (c != '/') --pointer_;
    }
    return true;
  }

  bool path(int c) {
    if (!is_path_end(c)) {
      percent_encode_byte(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
      return true;
    }
    const bool slash = c == '/' || (special_ && c == '\\');
    auto& segments = url_.path_segments_;
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!slash) segments.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!slash) segments.emplace_back();
    } else {
      if (url_.scheme_ == "file" && segments.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      segments.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
    return true;
  }

  bool opaque_path(int c) {
    std::string& path = url_.path_segments_[0];
    if (c == '?' || c == '#') {
      // An opaque path never ends in a space once a query or fragment
      // follows; otherwise the URL would not survive their removal.
      while (!path.empty() && path.back() == ' ') path.pop_back();
      if (c == '?') {
        start_query();
      } else {
        start_fragment();
      }
    } else if (c != kEof) {
      percent_encode_byte(path, static_cast<unsigned char>(c), EncodeSet::c0_control);
    }
    return true;
  }

  bool query(int c) {
    if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      percent_encode_byte(*url_.query_, static_cast<unsigned char>(c),
                          special_ ? EncodeSet::special_query : EncodeSet::query);
    }
    return true;
  }

  bool fragment(int c) {
    if (c != kEof) percent_encode_byte(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
    return true;
  }

  std::string input_;
  const Url* base_;
  Url url_;
  bool special_ = false;
  State state_ = State::scheme_start;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
  std::string error_;
};

// ---------------------------------------------------------------------------
// Url

std::string Url::href() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  }
  if (!host_ && !opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) out += "/.";
  out += path();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return path_segments_.empty() ? std::string() : path_segments_[0];
  std::string out;
  for (const std::string& segment : path_segments_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

Url Url::without_credentials() const {
  Url copy = *this;
  copy.username_.clear();
  copy.password_.clear();
  return copy;
}

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
  return Parser(input, base).run();
}

namespace {

// Where the authority after "://" at `start` ends inside free text.
std::size_t authority_end(std::string_view text, std::size_t start) {
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7f) return i;
    switch (c) {
      case '/': case '\\': case '?': case '#': case '"': case '<': case '>':
        return i;
      default:
        break;
    }
    // "«" and "»" (U+00AB, U+00BB), which the launcher's messages put
    // around what they quote.
    if (c == 0xc2 && i + 1 < text.size() && (text[i + 1] == '\xab' || text[i + 1] == '\xbb')) return i;
  }
  return text.size();
}

}  // namespace

std::string hide_credentials(std::string_view text) {
  constexpr std::string_view kSeparator = "://";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(kSeparator); at != std::string_view::npos; at = text.find(kSeparator, at + 1)) {
    const std::size_t start = at + kSeparator.size();
    const std::size_t end = authority_end(text, start);
    const std::size_t last_at = text.substr(start, end - start).rfind('@');
    if (last_at == std::string_view::npos) continue;
    out.append(text.substr(copied, start - copied));
    copied = start + last_at + 1;
    at = copied - 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  if (!be_strict && is_ascii(domain)) {
    bool has_punycode_label = false;
    std::size_t start = 0;
    while (start <= domain.size()) {
      if (starts_with_ci(domain.substr(start), "xn--")) has_punycode_label = true;
      const std::size_t dot = domain.find('.', start);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (!has_punycode_label) {
      if (domain.empty()) return std::unexpected("empty host");
      return ascii_lowercase(domain);
    }
  }
  auto result = idna::to_ascii(domain, be_strict);
  if (result && result->empty()) return std::unexpected("empty host");
  return result;
}

}  // namespace velmora::url
