/*
 * Turns an existing input into a new one by a short random series of edits made in place. mutate
 * draws each edit from tables of member functions that share one signature, and the edits take
 * their positions from pos and index. pos may return the end of the input and suits insertions;
 * index names an existing byte and needs a non-empty input. The random state is shared by
 * reference, so each draw shifts the ones after it.
 */
#include "mutator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace velmora::fuzz {

namespace {

// Code points that text handling treats specially: white space of every
// kind, a byte-order mark, case pairs that change length or depend on
// context, full-width and dotted letters, combining marks, surrogate halves
// (ill-formed in UTF-8), the last code points.
constexpr std::uint32_t kCodePoints[] = {
    0x0009, 0x000A, 0x000D, 0x0020, 0x0085, 0x00A0, 0x00AD, 0x00DF, 0x0130, 0x0131, 0x017F, 0x0345,
    0x03A3, 0x03C2, 0x0307, 0x1680, 0x1E9E, 0x2000, 0x200B, 0x200C, 0x200D, 0x2028, 0x2029, 0x202F,
    0x205F, 0x2126, 0x212A, 0x2E2E, 0x3000, 0x3002, 0xFB00, 0xFEFF, 0xFF0E, 0xFF21, 0xFFFD, 0xD800,
    0xDFFF, 0x10400, 0x1F600, 0x10FFFF, 0x110000};

// Characters that separate the parts of URLs, JSON and headers.
constexpr std::string_view kSyntax = "/\\:@?#%.[]{}\",:-+=&;' \t\r\n0123456789abcdefxX";

// Encodes surrogates and values above U+10FFFF too: ill-formed input is
// part of what the drivers must survive.
void append_utf8(Bytes& out, std::uint32_t cp) {
  // The size of the value picks one to four bytes, with no check for validity. U+0130 gives C4 B0,
  // the surrogate D800 gives ED A0 80, and 0x110000 gives F4 90 80 80.
  if (cp < 0x80) {
    out.push_back(static_cast<std::uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | ((cp >> 18) & 0x07)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  }
}

using Mutation = void (Mutator::*)(Bytes&, const Bytes&);

auto offset(std::size_t n) { return static_cast<std::ptrdiff_t>(n); }

}  // namespace

void Mutator::mutate(Bytes& d, const Bytes& other, std::size_t max_len) {
  static constexpr Mutation kChanges[] = {&Mutator::flip_bit,   &Mutator::random_byte,     &Mutator::nudge_byte,
                                          &Mutator::erase_range, &Mutator::copy_range,     &Mutator::overwrite_range,
                                          &Mutator::swap_bytes};
  static constexpr Mutation kAdditions[] = {&Mutator::insert_bytes, &Mutator::insert_syntax,
                                            &Mutator::insert_code_point, &Mutator::splice};
  static constexpr Mutation kTokens[] = {&Mutator::insert_token, &Mutator::overwrite_token};
  constexpr std::size_t kChangeCount = std::size(kChanges), kAdditionCount = std::size(kAdditions);

  const std::size_t count = 1 + rng_.below(5);
  for (std::size_t i = 0; i < count; ++i) {
    // One number covers the tables laid end to end: 0 to 6 are changes, 7 to 10 additions, 11 and
    // 12 tokens. So 8 selects insert_syntax. With an empty dictionary the range stops at 10, which
    // keeps the token edits from indexing an empty vector.
    const std::size_t kind = rng_.below(kChangeCount + kAdditionCount + (dict_.empty() ? 0 : std::size(kTokens)));
    Mutation m;
    // Checked on each round, because an earlier erase_range may have removed the last byte.
    if (kind < kChangeCount) m = d.empty() ? &Mutator::insert_bytes : kChanges[kind];
    else if (kind < kChangeCount + kAdditionCount) m = kAdditions[kind - kChangeCount];
    else m = kTokens[kind - kChangeCount - kAdditionCount];
    (this->*m)(d, other);
  }
  // The limit is applied once at the end, so the input may grow past it between edits.
  if (d.size() > max_len) d.resize(max_len);
}

// The end one time in eight: trailing data is where readers go wrong.
std::size_t Mutator::pos(const Bytes& d) { return rng_.below(8) == 0 ? d.size() : rng_.below(d.size() + 1); }

// For an empty input this returns 0, which is not a valid index; callers rule that case out first.
std::size_t Mutator::index(const Bytes& d) { return rng_.below(d.size()); }

// `bytes` must not point into `d`, since the insertion can move or reallocate its storage.
void Mutator::insert(Bytes& d, std::size_t at, std::span<const std::uint8_t> bytes) {
  d.insert(d.begin() + offset(at), bytes.begin(), bytes.end());
}

void Mutator::flip_bit(Bytes& d, const Bytes&) { d[index(d)] ^= static_cast<std::uint8_t>(1u << rng_.below(8)); }

void Mutator::random_byte(Bytes& d, const Bytes&) { d[index(d)] = static_cast<std::uint8_t>(rng_.next()); }

void Mutator::nudge_byte(Bytes& d, const Bytes&) {
  // The step is 1 to 16, never 0, so the byte always changes. It wraps at the ends: 0xFF plus 3
  // becomes 0x02.
  const auto delta = static_cast<std::uint8_t>(1 + rng_.below(16));
  std::uint8_t& b = d[index(d)];
  b = static_cast<std::uint8_t>(rng_.below(2) ? b + delta : b - delta);
}

void Mutator::erase_range(Bytes& d, const Bytes&) {
  const std::size_t at = index(d);
  // `at` is below the size, so at least one byte is left to erase and the range cannot pass the
  // end. With 10 bytes and `at` 7, the length is 1 to 3.
  const std::size_t len = 1 + rng_.below(std::min<std::size_t>(d.size() - at, 32));
  d.erase(d.begin() + offset(at), d.begin() + offset(at + len));
}

void Mutator::copy_range(Bytes& d, const Bytes&) {
  const std::size_t from = index(d);
  const std::size_t len = 1 + rng_.below(std::min<std::size_t>(d.size() - from, 64));
  // A copy is needed because insert cannot take a range of the vector it changes.
  const Bytes chunk(d.begin() + offset(from), d.begin() + offset(from + len));
  insert(d, pos(d), chunk);
}

void Mutator::overwrite_range(Bytes& d, const Bytes&) {
  const std::size_t from = index(d), to = index(d);
  // The length fits behind both positions, so the input keeps its size. The two ranges may
  // overlap, hence memmove.
  const std::size_t len = 1 + rng_.below(std::min(d.size() - from, d.size() - to));
  std::memmove(&d[to], &d[from], len);
}

// The two positions may coincide, which leaves the input as it was.
void Mutator::swap_bytes(Bytes& d, const Bytes&) { std::swap(d[index(d)], d[index(d)]); }

// Random bytes, or one byte repeated (long runs test the limits).
void Mutator::insert_bytes(Bytes& d, const Bytes&) {
  const std::size_t at = pos(d);
  if (rng_.below(2)) {
    // One run in eight may reach 300 bytes; the others stay within 8.
    const Bytes run(1 + rng_.below(rng_.below(8) == 0 ? 300 : 8), static_cast<std::uint8_t>(rng_.next()));
    insert(d, at, run);
    return;
  }
  Bytes bytes(1 + rng_.below(4));
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_.next());
  insert(d, at, bytes);
}

void Mutator::insert_syntax(Bytes& d, const Bytes&) {
  d.insert(d.begin() + offset(pos(d)), static_cast<std::uint8_t>(kSyntax[rng_.below(kSyntax.size())]));
}

// A special code point or any.
void Mutator::insert_code_point(Bytes& d, const Bytes&) {
  Bytes encoded;
  // Half the draws come from the table. The rest cover 0 to 0x10FFFF, surrogates included.
  append_utf8(encoded, rng_.below(2) ? kCodePoints[rng_.below(std::size(kCodePoints))]
                                     : static_cast<std::uint32_t>(rng_.below(0x110000)));
  insert(d, pos(d), encoded);
}

// A piece of the other entry inserted, or our head with its tail.
void Mutator::splice(Bytes& d, const Bytes& other) {
  // With nothing to take from, the edit is spent without a change, and index is never asked about
  // an empty entry.
  if (other.empty()) return;
  const std::size_t from = index(other);
  if (rng_.below(2)) {
    const std::size_t len = 1 + rng_.below(std::min<std::size_t>(other.size() - from, 64));
    insert(d, pos(d), std::span(other).subspan(from, len));
    return;
  }
  // pos never exceeds the size, so this only shortens. With "abcdef" cut at 2 and "uvwxyz" taken
  // from 4, the result is "abyz". `other` must be a separate vector from `d`.
  d.resize(pos(d));
  d.insert(d.end(), other.begin() + offset(from), other.end());
}

void Mutator::insert_token(Bytes& d, const Bytes&) { insert(d, pos(d), dict_[rng_.below(dict_.size())]); }

void Mutator::overwrite_token(Bytes& d, const Bytes&) {
  const Bytes& token = dict_[rng_.below(dict_.size())];
  const std::size_t at = pos(d);
  // std::copy does not grow the vector, so room is made first. A 3-byte token at 4 in a 5-byte
  // input extends it to 7.
  if (at + token.size() > d.size()) d.resize(at + token.size());
  std::copy(token.begin(), token.end(), d.begin() + offset(at));
}

}  // namespace velmora::fuzz
