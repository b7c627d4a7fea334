// Random changes to an input: the engine's only source of new inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::fuzz {

using Bytes = std::vector<std::uint8_t>;

// splitmix64: fast, and the same numbers for the same seed everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, n); 0 when n is 0.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

class Mutator {
 public:
  // Both must outlive the mutator.
  Mutator(Random& rng, const std::vector<Bytes>& dictionary) : rng_(rng), dict_(dictionary) {}

  // Applies one to five random mutations to `d`, then cuts it to
  // `max_len`; `other` (another corpus entry) is what splices take from.
  void mutate(Bytes& d, const Bytes& other, std::size_t max_len);

 private:
  Random& rng_;
  const std::vector<Bytes>& dict_;

  std::size_t pos(const Bytes& d);    // an insertion point
  std::size_t index(const Bytes& d);  // an existing byte
  void insert(Bytes& d, std::size_t at, std::span<const std::uint8_t> bytes);

  // Changes of existing bytes; these need a non-empty input.
  void flip_bit(Bytes& d, const Bytes&);
  void random_byte(Bytes& d, const Bytes&);
  void nudge_byte(Bytes& d, const Bytes&);
  void erase_range(Bytes& d, const Bytes&);
  void copy_range(Bytes& d, const Bytes&);
  void overwrite_range(Bytes& d, const Bytes&);
  void swap_bytes(Bytes& d, const Bytes&);
  // Additions, for any input.
  void insert_bytes(Bytes& d, const Bytes&);
  void insert_syntax(Bytes& d, const Bytes&);
  void insert_code_point(Bytes& d, const Bytes&);
  void splice(Bytes& d, const Bytes& other);
  // Only with a dictionary.
  void insert_token(Bytes& d, const Bytes&);
  void overwrite_token(Bytes& d, const Bytes&);
};

}  // namespace velmora::fuzz
