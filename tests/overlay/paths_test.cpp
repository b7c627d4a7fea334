#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "overlay/overlay.h"
#include "platform/platform.h"

namespace velmora::overlay {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SafeRelativePath, RefusesPathsThatLeaveTheFolderOrThatWindowsCannotCreate) {
  const std::string refused[] = {
      "",
      "..",
      ".",
      "../x",
      "a/../b",
      "a//b",
      "a/./b",
      "a/",
      "/abs",
      "C:x",
      "data/file:stream",
      "a\\b",
      "aux.txt",
      "Com1",
      "lpt9.log",
      "COM0",
      "LPT0.dat",
      // Windows takes the superscript digits ¹ ² ³ for the ports 1 to 3.
      "COM\xC2\xB9.txt",
      "data/com\xC2\xB2",
      "Com\xC2\xB3.log",
      "LPT\xC2\xB9",
      "lpt\xC2\xB2.dat",
      "folder/LPT\xC2\xB3.cfg/x",
      "con",
      "Prn.cfg",
      "data/NUL",
      "CONIN$",
      "conout$.txt",
      "folder/name.",
      "folder /x",
      " leading",
      "data/ leading.txt",
      "trailing ",
      std::string("nul\0byte", 8),
      "tab\there",
      "line\nfeed",
      "del\x7f",
      "c1\xC2\x80start",
      "c1\xC2\x9F" "end",
      "q\"uote",
      "star*",
      "less<",
      "more>",
      "what?",
      "pipe|",
      repeat("a", 241),
      repeat("д", 120) + "x",
      "ok/" + repeat("ы", 119),
  };
  fs::path into = "/kept";
  for (const std::string& rel : refused) {
    auto r = safe_relative_path("/game", rel);
    ASSERT_FALSE(r) << rel << " -> " << r->string();
    EXPECT_EQ(r.error().text(), "Недопустимый путь к файлу от сервера: «" + rel + "»");
    EXPECT_TRUE(r.error().is(LauncherError::Kind::BadPath));
    EXPECT_FALSE(is_safe_relative_path(rel)) << rel;
    auto joined = safe_relative_path_into(into, "/game", rel);
    ASSERT_FALSE(joined) << rel;
    EXPECT_EQ(joined.error().text(), r.error().text());
    EXPECT_EQ(into, fs::path("/kept")) << "a refused path leaves the target as it was";
  }
}

TEST(SafeRelativePath, AcceptsOrdinaryNamesAndJoinsThemToTheBase) {
  const std::pair<std::string, std::string> accepted[] = {
      {"com10.txt", "/game/com10.txt"},
      {"console.log", "/game/console.log"},
      {"a b/c", "/game/a b/c"},
      {"lpt10", "/game/lpt10"},
      // Other superscripts are no port numbers, nor is a superscript after
      // another character.
      {"com\xE2\x81\xB4.txt", "/game/com\xE2\x81\xB4.txt"},
      {"LPT\xC2\xB9" "0", "/game/LPT\xC2\xB9" "0"},
      {"CON\xC2\xB9", "/game/CON\xC2\xB9"},
      {"comx/auxiliary.cfg", "/game/comx/auxiliary.cfg"},
      {".hidden/a..b", "/game/.hidden/a..b"},
      {"Данные/Файл.txt", "/game/Данные/Файл.txt"},
      {"nb\xC2\xA0sp", "/game/nb\xC2\xA0sp"},
      {"lib/app.jsx", "/game/lib/app.jsx"},
      {repeat("a", 240), "/game/" + repeat("a", 240)},
      {repeat("д", 120), "/game/" + repeat("д", 120)},
      {"ok/" + repeat("ы", 118) + "z", "/game/ok/" + repeat("ы", 118) + "z"},
  };
  for (const auto& [rel, joined] : accepted) {
    auto r = safe_relative_path("/game", rel);
    ASSERT_TRUE(r) << rel << ": " << r.error().text();
    EXPECT_EQ(*r, platform::path_from_utf8(joined)) << rel;
    EXPECT_TRUE(is_safe_relative_path(rel)) << rel;
  }
  auto bare = safe_relative_path({}, "data/maps/x.pak");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, fs::path("data") / "maps" / "x.pak");
  EXPECT_TRUE(bare->is_relative());
}

// Paths that would name the launcher's own working files: another file's
// download in progress, a kept first version or a backup being copied (in
// any folder of the path), the full installation's folder, or the game
// folder's lock file.
TEST(SafeRelativePath, RefusesTheLaunchersWorkingNames) {
  struct Case {
    std::string rel;
    bool exact;   // a working name when letter case counts
    bool folded;  // a working name when letter case is ignored
  };
  const Case cases[] = {
      {"a.bin.launcher_tmp", true, true},
      {"data/a.bin.launcher_backup", true, true},
      {"data/a.bin.launcher_backup.launcher_tmp", true, true},
      {".launcher_tmp", true, true},
      {"data/a.bin.launcher_backup/inside.txt", true, true},
      {"a.bin.launcher_tmp/x", true, true},
      {".launcher_download", true, true},
      {".launcher_download/0123.part", true, true},
      {"a.bin.LAUNCHER_TMP", false, true},
      {"Data/A.Bin.Launcher_Backup", false, true},
      {".Launcher_Download/x", false, true},
      {".launcher_lock", true, true},
      {".launcher_lock/x", true, true},
      {"data/a.bin.launcher_patch", true, true},
      {"data/a.bin.Launcher_Patch", false, true},
      {"data/a.bin.launcher_patches", false, false},
      {".LAUNCHER_LOCK", false, true},
      // Not working names: other suffixes, other places.
      {"a.bin.launcher_tmp2", false, false},
      {"a.bin.launcher_backups", false, false},
      {"a.binlauncher_tmp", false, false},
      {"a.launcher_tmp.bin", false, false},
      {"launcher_tmp", false, false},
      {"data/.launcher_download/x", false, false},
      {".launcher_downloads/x", false, false},
      {"data/.launcher_lock", false, false},
      {".launcher_lock.txt", false, false},
      {"a.bin", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_working_name(c.rel, false), c.exact) << c.rel;
    EXPECT_EQ(is_working_name(c.rel, true), c.folded) << c.rel;
  }

  // The file system decides whether case counts (on Linux it does, on
  // Windows it does not).
  for (const std::string rel :
       {"a.bin.launcher_tmp", "data/a.bin.launcher_backup", "x.launcher_backup.launcher_tmp", ".launcher_download/p",
        ".launcher_lock", "data/a.bin.launcher_patch"}) {
    auto r = safe_relative_path("/game", rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_TRUE(r.error().is(LauncherError::Kind::BadPath));
    EXPECT_EQ(r.error().text(), "Недопустимый путь к файлу от сервера: «" + rel + " (служебное имя лаунчера)»");
    EXPECT_FALSE(is_safe_relative_path(rel)) << rel;
    auto checked = check_relative_path(rel);
    ASSERT_FALSE(checked) << rel;
    EXPECT_EQ(checked.error().text(), r.error().text());
  }
  EXPECT_EQ(is_safe_relative_path("a.bin.LAUNCHER_TMP"), !platform::file_names_ignore_case());
  // A path that is unsafe anyway keeps the plain refusal.
  auto unsafe = check_relative_path("../a.bin.launcher_tmp");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().text(), "Недопустимый путь к файлу от сервера: «../a.bin.launcher_tmp»");
}

// Joining the checked text in one step must give what joining its
// components one by one gives, whatever the base looks like, also when one
// target path is reused for every join.
TEST(SafeRelativePath, OneStepJoinEqualsComponentByComponentAlsoIntoAReusedPath) {
  const std::string bases[] = {"", "/", "/game", "/game/", "game/sub", ".", "/a//b", "/games/Дровника"};
  const std::string rels[] = {"a", "data/maps/x.pak", "Данные/Файл.txt", ".hidden/a..b", repeat("д", 120),
                              "x/" + repeat("y", 200) + "/z"};
  fs::path reused;
  for (const std::string& base : bases) {
    for (const std::string& rel : rels) {
      // The texts are UTF-8, which the system's narrow conversion is not
      // everywhere.
      const fs::path base_path = platform::path_from_utf8(base);
      fs::path expected = base_path;
      for (std::size_t start = 0, slash;; start = slash + 1) {
        slash = rel.find('/', start);
        expected /= platform::path_from_utf8(rel.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) break;
      }
      auto fresh = safe_relative_path(base_path, rel);
      ASSERT_TRUE(fresh) << base << " + " << rel;
      EXPECT_EQ(fresh->native(), expected.native()) << base << " + " << rel;
      EXPECT_EQ(*fresh, expected) << base << " + " << rel;
      ASSERT_TRUE(safe_relative_path_into(reused, base_path, rel)) << base << " + " << rel;
      EXPECT_EQ(reused.native(), expected.native()) << base << " + " << rel;
      EXPECT_EQ(reused, expected) << base << " + " << rel;
    }
  }
}

TEST(FormatBytes, ChoosesTheUnitThenRoundsToOneDecimalWithAComma) {
  constexpr std::uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB, TiB = GiB * KiB;
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 Б"},
      {1, "1 Б"},
      {1023, "1023 Б"},
      {1024, "1,0 КБ"},
      {1536, "1,5 КБ"},
      {1280, "1,2 КБ"},  // exactly 1.25: ties go to the even digit
      {1792, "1,8 КБ"},
      {1048575, "1024,0 КБ"},
      {MiB, "1,0 МБ"},
      {MiB * 5 / 2, "2,5 МБ"},
      {GiB - 1, "1024,0 МБ"},
      {GiB, "1,0 ГБ"},
      {TiB, "1,0 ТБ"},
      {TiB * KiB, "1024,0 ТБ"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216,0 ТБ"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_bytes(n), text) << n;
}

TEST(WaitUnlessCancelled, ReportsACancellationInsteadOfWaiting) {
  TaskProgress progress;
  EXPECT_TRUE(wait_unless_cancelled(std::chrono::milliseconds(0), progress));
  progress.request_cancel();
  EXPECT_FALSE(wait_unless_cancelled(std::chrono::hours(1), progress));
}

}  // namespace
}  // namespace velmora::overlay
