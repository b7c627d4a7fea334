// Which file each face of the window comes from: every face on its own, a
// damaged file passed over like a missing one.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "ui/fonts/fonts.h"

namespace velmora::fonts {
namespace {

// The first test only compares these paths, so the Windows files need not exist where it runs; the
// two DejaVu files are also read from disk by the second test.
const fs::path kSegoe = "C:/Windows/Fonts/segoeui.ttf";
const fs::path kSegoeBold = "C:/Windows/Fonts/segoeuib.ttf";
const fs::path kDejaVuPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuBoldPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Turns an absent face into a word, so that a failed comparison prints readable text on both
// sides.
std::string shown(const std::optional<fs::path>& p) { return p ? p->string() : "built-in"; }

TEST(ChooseFaces, EachFaceOnItsOwnBoldFallingBackToTheRegularFaceFirst) {
  // Order is preference: the Segoe pair is tried before the DejaVu pair.
  const std::vector<platform::FontPair> candidates = {{kSegoe, kSegoeBold}, {kDejaVuPath, kDejaVuBoldPath}};
  struct Case {
    const char* name;
    std::set<fs::path> usable;
    std::optional<fs::path> regular;
    std::optional<fs::path> bold;
  };
  // The regular face never borrows a bold file: with only kSegoeBold usable it stays empty. The
  // bold face takes the regular file of its own pair before the bold file of a later one: with
  // kSegoe and both DejaVu files usable, bold is kSegoe, not kDejaVuBoldPath.
  const Case cases[] = {
      {"all", {kSegoe, kSegoeBold, kDejaVuPath, kDejaVuBoldPath}, kSegoe, kSegoeBold},
      {"system pair only", {kSegoe, kSegoeBold}, kSegoe, kSegoeBold},
      {"system bold only", {kSegoeBold}, std::nullopt, kSegoeBold},
      {"system bold and the fallback pair", {kSegoeBold, kDejaVuPath, kDejaVuBoldPath}, kDejaVuPath, kSegoeBold},
      {"system regular only", {kSegoe}, kSegoe, kSegoe},
      {"system regular and the fallback pair", {kSegoe, kDejaVuPath, kDejaVuBoldPath}, kSegoe, kSegoe},
      {"fallback pair only", {kDejaVuPath, kDejaVuBoldPath}, kDejaVuPath, kDejaVuBoldPath},
      {"fallback regular only", {kDejaVuPath}, kDejaVuPath, kDejaVuPath},
      {"fallback bold only", {kDejaVuBoldPath}, std::nullopt, kDejaVuBoldPath},
      {"system bold, fallback regular", {kSegoeBold, kDejaVuPath}, kDejaVuPath, kSegoeBold},
      {"none", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The predicate takes the place of reading and checking a file, so each case decides by set
    // membership alone which paths count as usable.
    const FaceFiles faces = choose_faces(candidates, [&](const fs::path& p) { return c.usable.contains(p); });
    EXPECT_EQ(shown(faces.regular), shown(c.regular)) << c.name;
    EXPECT_EQ(shown(faces.bold), shown(c.bold)) << c.name;
  }
}

// The same decisions on real files in a font folder: missing, empty,
// garbage and truncated files all count as absent.
TEST(ReadUiFonts, ReadsEachFaceOnItsOwnAndPassesOverDamagedFiles) {
  const std::string regular = fixtures::read_file(kDejaVuPath);
  const std::string bold = fixtures::read_file(kDejaVuBoldPath);
  // Stops the test here if the real fonts are absent, since the cases below need intact data to
  // tell a good file from a damaged one.
  ASSERT_GT(regular.size(), 100'000u) << "fonts-dejavu-core";
  ASSERT_GT(bold.size(), 100'000u) << "fonts-dejavu-core";
  // No value means no file is written at all, while the empty string below produces a file of zero
  // bytes.
  const std::optional<std::string> missing;
  const std::string empty;
  const std::string garbage = "not a font\n";
  const std::string truncated = bold.substr(0, bold.size() / 2);

  // Which file each face is read from; null: the built-in font.
  const char* const kRegularName = "segoeui.ttf";
  const char* const kBoldName = "segoeuib.ttf";
  struct Case {
    const char* name;
    std::optional<std::string> regular_file;
    std::optional<std::string> bold_file;
    const char* regular_from;
    const char* bold_from;
  };
  const Case cases[] = {
      {"both", regular, bold, kRegularName, kBoldName},
      {"bold only", missing, bold, nullptr, kBoldName},
      {"bold beside an empty regular", empty, bold, nullptr, kBoldName},
      {"bold beside a garbage regular", garbage, bold, nullptr, kBoldName},
      {"regular only", regular, missing, kRegularName, kRegularName},
      {"regular beside a truncated bold", regular, truncated, kRegularName, kRegularName},
      {"empty and garbage", empty, garbage, nullptr, nullptr},
      {"none", missing, missing, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no file of an earlier case can stand in for a missing
    // one.
    fixtures::TempDir dir;
    const fs::path folder = dir / "Fonts";
    fs::create_directories(folder);
    if (c.regular_file) fixtures::write_file(folder / kRegularName, *c.regular_file);
    if (c.bold_file) fixtures::write_file(folder / kBoldName, *c.bold_file);

    // With a single pair there is no later candidate, so an unusable regular file leaves that face
    // empty, while an unusable bold file can still be replaced by the regular one.
    const UiFonts fonts = read_ui_fonts(std::vector<platform::FontPair>{{folder / kRegularName, folder / kBoldName}});
    auto expect_face = [&](const std::optional<FontFile>& face, const char* from, const char* which) {
      // A failed assertion leaves only this lambda, before the face is dereferenced, and the other
      // face is still checked.
      ASSERT_EQ(face.has_value(), from != nullptr) << c.name << ", " << which;
      if (!from) return;
      EXPECT_EQ(face->path, folder / from) << c.name << ", " << which;
      // Compared as a plain condition, so that a mismatch does not print whole font files.
      EXPECT_TRUE(face->data == fixtures::read_file(folder / from)) << c.name << ", " << which;
    };
    expect_face(fonts.regular, c.regular_from, "regular");
    expect_face(fonts.bold, c.bold_from, "bold");
  }
}

}  // namespace
}  // namespace velmora::fonts
