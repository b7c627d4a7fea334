/*
 * Checks how the launcher's settings are read, corrected, rejected and written, and where they are
 * kept. The file tests point VELMORA_LAUNCHER_HOME at a temporary folder, so Config::load() and
 * save_config_file() work on a config.json of their own. Others call parse_config() and
 * serialize_config() on text alone, without a file. Round trips tie both directions together: what
 * was saved must load back equal. The remaining tests cover the atomic write, the data folder and
 * small helpers.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

using fixtures::read_file;
using fixtures::write_file;

const ServerPreset kDefault{"Германия", std::string(kDefaultApiBase)};

class ConfigTest : public ::testing::Test {
 protected:
  fixtures::TempDir dir;
  // Must stay below dir: members are initialised in declaration order, and this one reads
  // dir.path().
  fixtures::ScopedEnv home{"VELMORA_LAUNCHER_HOME", dir.path().string()};

  fs::path file() const { return dir / "config.json"; }
};

using namespace std::string_view_literals;

struct LoadCase {
  const char* name;
  std::string_view text;  // may hold NUL bytes
  bool broken;  // moved to config.json.bad, defaults used
  std::vector<ServerPreset> servers;
  std::uint64_t selected;
  std::uint64_t threads;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class ConfigLoad : public ConfigTest, public ::testing::WithParamInterface<LoadCase> {};

// A readable file is corrected in memory only and stays on disk as it was. An unreadable one is
// renamed to config.json.bad, and the result equals the defaults as a whole, not a mix of good and
// bad keys.
TEST_P(ConfigLoad, NormalisesOrRejects) {
  const LoadCase& c = GetParam();
  write_file(file(), std::string(c.text));
  Config loaded = Config::load();
  EXPECT_EQ(loaded.servers, c.servers);
  EXPECT_EQ(loaded.selected, c.selected);
  EXPECT_EQ(loaded.download_threads, c.threads);
  EXPECT_EQ(fs::exists(dir / "config.json.bad"), c.broken);
  EXPECT_EQ(fs::exists(file()), !c.broken) << "loading never writes, and a broken file is moved aside";
  if (c.broken) EXPECT_EQ(loaded, Config::defaults());
}

// The same address under two names, for the case where the address alone cannot tell the servers
// apart.
const ServerPreset kA{"A", "https://a.example.net/"};
const ServerPreset kB{"B", "https://a.example.net/"};

// Loading drops local and example addresses, keeps text that is no URL, and puts the default
// server first if it is missing. The selection follows its address: index 0 on A becomes 1 once
// the default is inserted before it. With A, default, B and index 2, the address of B is found
// first at A, giving 0. An index out of range gives 0. Threads are held within 1 to 16. The sv
// suffix on the last text keeps the bytes after the NUL; a plain literal would end there and load
// as valid JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoad,
    ::testing::Values(
        LoadCase{"empty_object", "{}", false, {kDefault}, 0, 4},
        LoadCase{"localhost_only",
                 R"({"servers":[{"name":"dev","api_base":"http://LOCALHOST:8080/api/"}],"selected":0})", false,
                 {kDefault}, 0, 4},
        LoadCase{"loopback_forms_and_example_dropped",
                 R"({"servers":[{"name":"v6","api_base":"https://[::1]/"},{"name":"v4","api_base":"http://127.0.0.1:1/"},)"
                 R"({"name":"ex","api_base":"https://launcher.example.com/"},{"name":"keep","api_base":"not a url"}]})",
                 false, {kDefault, {"keep", "not a url"}}, 0, 4},
        LoadCase{"remembered_address_first_match",
                 R"({"servers":[{"name":"A","api_base":"https://a.example.net/"},)"
                 R"({"name":"Германия","api_base":"https://launcher.velmora.games/"},)"
                 R"({"name":"B","api_base":"https://a.example.net/"}],"selected":2})",
                 false, {kA, kDefault, kB}, 0, 4},
        LoadCase{"selected_out_of_range", R"({"servers":[{"name":"A","api_base":"https://a.example.net/"}],"selected":5})",
                 false, {kDefault, kA}, 0, 4},
        LoadCase{"selected_follows_insert",
                 R"({"servers":[{"name":"A","api_base":"https://a.example.net/","extra":[1]}],"selected":0})", false,
                 {kDefault, kA}, 1, 4},
        LoadCase{"threads_zero", R"({"download_threads":0})", false, {kDefault}, 0, 1},
        LoadCase{"threads_seventeen", R"({"download_threads":17})", false, {kDefault}, 0, 16},
        LoadCase{"threads_sixteen", R"({"download_threads":16})", false, {kDefault}, 0, 16},
        LoadCase{"duplicate_key", R"({"selected":0,"selected":0})", true, {kDefault}, 0, 4},
        LoadCase{"after_launch_capital", R"({"after_launch":"Minimize"})", true, {kDefault}, 0, 4},
        LoadCase{"fractional_number", R"({"download_threads":2.5})", true, {kDefault}, 0, 4},
        LoadCase{"negative_number", R"({"selected":-1})", true, {kDefault}, 0, 4},
        LoadCase{"server_without_api_base", R"({"servers":[{"name":"A"}]})", true, {kDefault}, 0, 4},
        LoadCase{"not_json", "{\"servers\": [", true, {kDefault}, 0, 4},
        LoadCase{"nul_then_junk", "{\"download_threads\":3}\0zzz"sv, true, {kDefault}, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, ASpeedLimitThatIsNoCountLoadsAsNoLimit) {
  // A bad value of this key costs the key alone, not the other settings.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"500", 500},          {"0", 0},   {"-5", 0},       {"2.5", 0},     {"\"500\"", 0},
      {"null", 0},           {"true", 0}, {"[1]", 0},      {"{\"a\":1}", 0}, {"1e3", 0},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0}};
  // The thread count of 7 differs from the default of 4, so it shows that the rest of the file was
  // really read. "1e3" is a valid JSON number but no plain integer, and 18446744073709551616 is
  // one more than 64 bits hold, so both load as 0.
  for (const auto& [value, loaded] : cases) {
    write_file(file(), R"({"download_threads":7,"download_speed_limit":)" + value + "}");
    const Config c = Config::load();
    EXPECT_EQ(c.download_speed_limit, loaded) << value;
    EXPECT_EQ(c.download_threads, 7u) << value;
    EXPECT_FALSE(fs::exists(dir / "config.json.bad")) << value;
  }
  // Still JSON: a broken document is broken whatever the key.
  write_file(file(), R"({"download_speed_limit":})");
  EXPECT_EQ(Config::load(), Config::defaults());
  EXPECT_TRUE(fs::exists(dir / "config.json.bad"));
  // The setting counts units of 1024 bytes, and 0 stays 0, meaning no limit.
  EXPECT_EQ(speed_limit_bytes(0), 0u);
  EXPECT_EQ(speed_limit_bytes(500), 512'000u);
  // UINT64_MAX / 1024 + 1 is 2^54, and times 1024 that is 2^64, which would wrap to 0 and turn a
  // huge limit into none. The result stops at UINT64_MAX instead.
  EXPECT_EQ(speed_limit_bytes(UINT64_MAX / 1024 + 1), UINT64_MAX);
}

TEST_F(ConfigTest, MissingFileGivesDefaultsSilently) {
  EXPECT_EQ(Config::load(), Config::defaults());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(dir / "config.json.bad"));
}

TEST_F(ConfigTest, BrokenFileReplacesOlderBadCopy) {
  write_file(dir / "config.json.bad", "old");
  write_file(file(), "[1,");
  // Only the move matters here, so the returned settings are ignored. The newer broken file takes
  // the place of the old copy.
  Config::load();
  EXPECT_EQ(read_file(dir / "config.json.bad"), "[1,");
}

// Pins key order, two-space indentation, unescaped Cyrillic, null for an unset skipped_update and
// the missing final newline. Changing any of these in the writer means changing this text too.
TEST_F(ConfigTest, SavedFileIsByteExact) {
  Config c;
  // The quotes and the trailing backslash make the writer escape both; an unescaped backslash
  // would swallow the closing quote.
  c.client_dir = fs::path("/games/Drovnika \"x\"\\");
  c.servers.push_back({"Тест", "https://t.example.net/"});
  // A new Config already holds the default server at index 0, so the one added above is index 1.
  c.selected = 1;
  c.after_launch = AfterLaunch::Nothing;
  c.download_threads = 8;
  c.download_speed_limit = 500;
  ASSERT_TRUE(save_config_file(c));
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"client_dir\": \"/games/Drovnika \\\"x\\\"\\\\\",\n"
            "  \"servers\": [\n"
            "    {\n"
            "      \"name\": \"Германия\",\n"
            "      \"api_base\": \"https://launcher.velmora.games/\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"Тест\",\n"
            "      \"api_base\": \"https://t.example.net/\"\n"
            "    }\n"
            "  ],\n"
            "  \"selected\": 1,\n"
            "  \"after_launch\": \"nothing\",\n"
            "  \"skipped_update\": null,\n"
            "  \"download_threads\": 8,\n"
            "  \"download_speed_limit\": 500\n"
            "}");
  EXPECT_EQ(Config::load(), c) << "what is saved loads back unchanged";
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

// The key is written only when set, so a file without one stays as it was.
TEST_F(ConfigTest, TrustedKeyIsSavedOnlyWhenSet) {
  Config c;
  c.trusted_key = "GQ/ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=";
  ASSERT_TRUE(save_config_file(c));
  const std::string saved = read_file(file());
  // When present, the key comes last, so the line before it needs a comma that it lacks otherwise.
  EXPECT_TRUE(saved.ends_with("  \"download_speed_limit\": 0,\n"
                              "  \"trusted_key\": \"GQ/ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\"\n"
                              "}"))
      << saved;
  EXPECT_EQ(Config::load(), c);

  // Saving writes the whole file anew, so clearing the key must also remove it from disk.
  c.trusted_key.clear();
  ASSERT_TRUE(save_config_file(c));
  EXPECT_EQ(read_file(file()).find("trusted_key"), std::string::npos);
  // Any text loads; whether it is a key is asked when a task starts.
  write_file(file(), R"({"trusted_key":"not a key"})");
  EXPECT_EQ(Config::load().trusted_key, "not a key");
}

// A key built into the program cannot be replaced by the settings.
TEST(ConfigTrustedKey, TheBuiltInKeyComesFirst) {
  Config c;
  EXPECT_EQ(trusted_key_text(c, ""), "");
  c.trusted_key = "from the settings";
  EXPECT_EQ(trusted_key_text(c, ""), "from the settings");
  EXPECT_EQ(trusted_key_text(c, "built in"), "built in");
  c.trusted_key.clear();
  EXPECT_EQ(trusted_key_text(c, "built in"), "built in");
}

// JSON text is UTF-8, so a folder name without a UTF-8 form cannot be stored. The save fails
// before config.json is created, rather than writing an altered path.
TEST_F(ConfigTest, SaveRefusesFolderThatIsNoUtf8) {
  Config c;
#ifdef _WIN32
  c.client_dir = fs::path(L"C:\\games\\\xD800");  // an unpaired surrogate
#else
  // The byte 0xFF never occurs in valid UTF-8.
  c.client_dir = fs::path("/games/\xFF");
#endif
  auto r = save_config_file(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigTest, WriteAtomicCreatesFoldersAndReplaces) {
  fs::path target = dir / "a" / "b" / "hashcache.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  // The second write meets an existing file and must replace its content, not append or fail.
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_FALSE(fs::exists(with_suffix(target, ".tmp")));
}

TEST_F(ConfigTest, WriteAtomicReportsTheFolderItCannotCreate) {
  // A regular file stands where a folder is needed, which fails even for root, where permissions
  // would not.
  write_file(dir / "file", "x");
  auto r = write_atomic(dir / "file" / "sub" / "config.json", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(LauncherError::Kind::Io));
  // Joining the parts through fs::path gives the separator of the platform, so the search also
  // works on Windows.
  EXPECT_NE(r.error().text().find(platform::path_text(fs::path("file") / "sub")), std::string::npos)
      << r.error().text();
}

// The text form alone: the reader's description of what is wrong (what the
// Warn record quotes), and a saved text that reads back unchanged.
TEST(ConfigText, NamesWhatIsWrongAndReadsWhatWasSaved) {
  // Each message starts with the place of the fault, such as servers[0] or the key, and these
  // texts are compared in full.
  const std::pair<const char*, const char*> broken[] = {
      {R"({"servers":[{"name":"A"}]})", "servers[0]: missing field \"api_base\""},
      {R"({"download_threads":"4"})", "download_threads: expected an unsigned 64-bit integer, found a string"},
      {R"({"after_launch":"Close"})",
       "after_launch: unknown variant \"Close\", expected one of \"minimize\", \"close\", \"nothing\""},
  };
  for (const auto& [text, error] : broken) {
    auto c = parse_config(text);
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error(), error);
  }

  Config c;
  c.client_dir = platform::path_from_utf8("/games/\"Drovnika\"\\Ф");
  // The line break must survive as an escape. An address that is no URL passes too, since parsing
  // alone does not judge it.
  c.servers.push_back({"Тест\n", "not a url"});
  c.selected = 1;
  c.skipped_update = "1.2.0";
  c.after_launch = AfterLaunch::Close;
  auto text = serialize_config(c);
  ASSERT_TRUE(text) << text.error().text();
  auto read = parse_config(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, c);
}

TEST(ConfigDataDir, FollowsTheEnvironment) {
#ifdef _WIN32
  fixtures::ScopedEnv appdata("APPDATA", "C:\\Users\\Игрок\\AppData\\Roaming");
  const fs::path per_user = platform::path_from_utf8("C:\\Users\\Игрок\\AppData\\Roaming\\VelmoraLauncher");
#else
  fixtures::ScopedEnv xdg("XDG_DATA_HOME", "/var/xdg");
  const fs::path per_user = "/var/xdg/VelmoraLauncher";
#endif
  {
    // The override wins over the per-user folder and is used as given: a relative path is not made
    // absolute. The inner scope ends it before the second half of the test.
    fixtures::ScopedEnv home("VELMORA_LAUNCHER_HOME", "relative/home");
    EXPECT_EQ(data_dir(), fs::path("relative/home"));
    EXPECT_EQ(config_path(), fs::path("relative/home/config.json"));
  }
  // Removes the variable, so a value set on the developer's machine cannot leak into the check.
  fixtures::ScopedEnv home("VELMORA_LAUNCHER_HOME", std::nullopt);
  EXPECT_EQ(data_dir(), per_user);
}

TEST(ConfigDataDir, RelativeHomeIsTakenFromTheWorkingFolder) {
  fixtures::TempDir dir;
  {
    // The scope limits the changed working folder to the save; the check below then looks through
    // the temporary folder's own path.
    fixtures::ScopedCurrentPath cwd(dir.path());
    fixtures::ScopedEnv home("VELMORA_LAUNCHER_HOME", "rel");
    EXPECT_TRUE(save_config_file(Config{}));
  }
  EXPECT_TRUE(fs::exists(dir / "rel" / "config.json"));
}

TEST(ConfigSelected, ClampsStaleIndex) {
  Config c;
  c.servers.push_back({"x", "https://x.example.net/"});
  // Two servers exist, so index 9 is clamped to the last one, index 1. Config::load() differs:
  // there an index out of range selects the default server.
  c.selected = 9;
  EXPECT_EQ(selected_server(c).name, "x");
}

// The suffix is appended, not swapped for the extension: replace_extension() would turn
// config.json into config.tmp.
TEST(ConfigSuffix, AppendsToTheFullText) {
  EXPECT_EQ(with_suffix("dir/config.json", ".tmp"), fs::path("dir/config.json.tmp"));
  EXPECT_EQ(with_suffix("/x/launcher.exe", ".update"), fs::path("/x/launcher.exe.update"));
}

}  // namespace
}  // namespace velmora
