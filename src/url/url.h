// A URL parser and serialiser following the WHATWG URL Standard.
//
// parse() runs the Standard's basic URL parser (no state override) on the
// input, optionally against a base URL, and yields the parsed record or the
// reason for failure. href() is the Standard's URL serialiser. Hosts of
// special schemes go through IDNA (UTS #46, non-transitional), IPv4 numbers
// in every form and IPv6 with compression; other schemes keep opaque hosts.
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::url {

class Url {
 public:
  // The serialised URL.
  std::string href() const;

  // The scheme without ":" (lower-cased by the parser).
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host (IPv6 in brackets); none when the URL has no host.
  const std::optional<std::string>& host() const { return host_; }
  // The port when it is not the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path ("/a/b", or the opaque path).
  std::string path() const;
  // Query and fragment without "?" and "#"; an empty value differs from none.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The same URL without user name and password.
  Url without_credentials() const;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_segments_;  // or the one opaque path text
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` as an absolute URL, or as a reference relative to `base`.
// The error is a short English description of why the input is no URL.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// `text` with the user name and password taken out of every address it
// quotes, for messages and log lines: after each "://" the authority runs
// to the first "/", "\", "?", "#", blank, control character, double
// quotation mark, angle bracket or guillemet, and everything up to its last
// "@" goes, the "@" included. Lexical, so it also covers addresses that do
// not parse; for those that do it removes exactly what without_credentials()
// removes.
std::string hide_credentials(std::string_view text);

// Domain to ASCII as the URL Standard defines it (UTS #46 processing with
// the Standard's flags), or an error text. Exposed for conformance tests.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace velmora::url
