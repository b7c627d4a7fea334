// LauncherError: the one error type of the launcher.
//
// Every fallible operation returns Result<T> (std::expected<T, LauncherError>).
// The variant tells callers what happened (a few of them look, for example to
// retry a download); text() is the Russian message shown to the user.
// Values are plain, copyable and safe to pass between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <variant>

namespace velmora {

namespace err {
// `reason`, when there is one, is what the network library said of the
// failure (a TLS handshake's "certificate has expired", say): for the log
// only, as the user's text names the kind of failure alone.
struct Network { std::string detail; std::string reason; };
struct Api { std::string code; std::string message; std::uint16_t status = 0; };
struct Http { std::uint16_t status = 0; };
struct BadResponse { std::string detail; };
struct Io { std::string path; std::error_code error; };
struct Corrupt { std::string path; };
struct Locked { std::string path; };
struct BadPath { std::string path; };
struct DiskSpace { std::uint64_t need_mib = 0; std::uint64_t free_mib = 0; };
struct Cancelled {};
struct Other { std::string message; };
}  // namespace err

class LauncherError {
 public:
  using Variant = std::variant<err::Network, err::Api, err::Http, err::BadResponse, err::Io, err::Corrupt,
                               err::Locked, err::BadPath, err::DiskSpace, err::Cancelled, err::Other>;
  enum class Kind { Network, Api, Http, BadResponse, Io, Corrupt, Locked, BadPath, DiskSpace, Cancelled, Other };

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  LauncherError(V&& v) : value_(std::forward<V>(v)) {}

  static LauncherError network(std::string detail, std::string reason = {}) {
    return err::Network{std::move(detail), std::move(reason)};
  }
  static LauncherError http(std::uint16_t status) { return err::Http{status}; }
  static LauncherError bad_response(std::string detail) { return err::BadResponse{std::move(detail)}; }
  static LauncherError corrupt(std::string path) { return err::Corrupt{std::move(path)}; }
  static LauncherError bad_path(std::string path) { return err::BadPath{std::move(path)}; }
  static LauncherError cancelled() { return err::Cancelled{}; }
  static LauncherError other(std::string message) { return err::Other{std::move(message)}; }

  // Classifies an operating-system file error for `path`: Locked for a file in
  // use (a sharing or lock violation, or access denied while the game runs),
  // Io otherwise. The path is shown in its full native form.
  static LauncherError from_io(const std::filesystem::path& path, const std::error_code& error);
  // The same with the running-game question put to `game_running`, which is
  // asked only for an access-denied error.
  static LauncherError from_io(const std::filesystem::path& path, const std::error_code& error,
                               const std::function<bool()>& game_running);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is(Kind k) const { return kind() == k; }
  const Variant& value() const { return value_; }
  template <class V>
  const V* get() const { return std::get_if<V>(&value_); }

  // The text shown to the user. No address in it carries a user name or
  // password (url::hide_credentials).
  std::string text() const;
  // The text as the log writes it: text(), followed by the reason of a
  // Network error in parentheses when there is one.
  std::string log_text() const;

  friend bool operator==(const LauncherError& a, const LauncherError& b) { return a.text() == b.text() && a.kind() == b.kind(); }

 private:
  Variant value_;
};

template <class T>
using Result = std::expected<T, LauncherError>;
using VoidResult = Result<void>;

// The game client's executable file name.
inline constexpr const char* kGameExeName = "Drovnika.exe";

// True when a process whose executable file name is "Drovnika.exe" (ASCII
// case ignored) runs. Looks at the process list afresh on every call; false
// when the list cannot be taken.
bool is_game_running();

// Whether `process_names` (bare executable file names) include the game
// client: a name equal to "Drovnika.exe" after mapping ASCII A-Z to a-z.
bool names_include_game(std::span<const std::string> process_names);

// Exact byte comparison after mapping ASCII A-Z to a-z.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

}  // namespace velmora
