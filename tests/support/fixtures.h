// Small helpers shared by the tests: a temporary folder that removes itself,
// an environment variable set for the length of a scope, file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmora::fixtures {

namespace fs = std::filesystem;

// Removes `folder` and everything below it in one pass, deepest entries
// first, leaving what cannot be removed. On Windows a file still open (a
// test's log file, say) stays listed until it is closed, and MinGW's
// std::filesystem::remove_all then tries the folder again for ever.
inline void remove_tree(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) fs::remove(*entry, ec);
  fs::remove(folder, ec);
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("velmora-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    remove_tree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Through the platform layer, so that what the code under test reads (the
// process's environment; on Windows the wide one) is what the test set.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name), old_(platform::env(name)) {
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) (void)platform::set_env(name_, *value);
    else (void)platform::unset_env(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the working folder for the length of a scope.
class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~ScopedCurrentPath() { fs::current_path(old_); }
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  fs::path old_;
};

// The finest step of a file's last-write time: 100 ns on Windows, 1 ns on
// Linux.
#ifdef _WIN32
inline constexpr std::uint32_t kFileTimeStepNs = 100;
#else
inline constexpr std::uint32_t kFileTimeStepNs = 1;
#endif

// Sets a file's last-write time (and on Linux its access time) to `seconds`
// since 1970 and `nanoseconds` into that second, cut to kFileTimeStepNs.
// False when the system refuses.
bool set_last_write_time(const fs::path& path, std::int64_t seconds, std::uint32_t nanoseconds);

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velmora::fixtures
