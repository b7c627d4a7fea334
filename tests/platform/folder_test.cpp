#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace velmora::platform {
namespace {

using fixtures::write_file;

// base / rel with the "/" of `rel` as the platform's separator.
fs::path joined(const std::string& base, const std::string& rel) {
  fs::path relative = path_from_utf8(rel);
  relative.make_preferred();
  return path_from_utf8(base) / relative;
}

// A Folder must answer exactly what metadata() of the joined path answers:
// the check of a game folder relies on it for every file.
TEST(Folder, MetadataBelowAgreesWithMetadataOfTheJoinedPath) {
  fixtures::TempDir dir;
  write_file(dir / "top.bin", "12345");
  fs::create_directories(dir / "Data" / "Sub");
  write_file(dir / "Data" / "a.pak", std::string(3000, 'a'));
  write_file(dir / "Data" / "Sub" / path_from_utf8("Файл.txt"), "x");
  std::vector<std::string> rels = {"top.bin",     "Data",           "Data/a.pak",    "Data/Sub/Файл.txt",
                                   "missing.bin", "Data/missing.bin", "Missing/a.pak", "top.bin/inside",
                                   "Data/a.pak/inside", "data/a.pak", "DATA/SUB/файл.TXT"};
  // Links, where the system lets this user make them (Windows asks for a
  // privilege that a test rarely has; Linux always does).
  std::error_code no_links;
  fs::create_symlink(dir / "Data" / "a.pak", dir / "Data" / "link.pak", no_links);
  if (!no_links) fs::create_directory_symlink(dir / "Data", dir / "DataLink", no_links);
#ifndef _WIN32
  ASSERT_FALSE(no_links) << no_links.message();
#endif
  if (!no_links) rels.insert(rels.end(), {"Data/link.pak", "DataLink/a.pak", "DataLink/Sub"});
  auto root = Folder::open(dir.path());
  ASSERT_TRUE(root) << describe_error(root.error());
  auto data = root->open_below("Data");
  ASSERT_TRUE(data) << describe_error(data.error());
  for (const std::string& rel : rels) {
    const auto expected = metadata(dir / path_from_utf8(rel));
    const auto got = root->metadata(rel);
    ASSERT_EQ(got.has_value(), expected.has_value()) << rel;
    if (!expected) {
      EXPECT_EQ(got.error(), expected.error()) << rel;
      continue;
    }
    EXPECT_EQ(got->is_file, expected->is_file) << rel;
    EXPECT_EQ(got->is_dir, expected->is_dir) << rel;
    EXPECT_EQ(got->size, expected->size) << rel;
    EXPECT_EQ(got->modified, expected->modified) << rel;
    if (rel.starts_with("Data/")) {
      const auto below = data->metadata(rel.substr(5));
      ASSERT_EQ(below.has_value(), expected.has_value()) << rel;
      EXPECT_EQ(below->size, expected->size) << rel;
    }
  }
}

TEST(Folder, OpeningWhatIsNoFolderFailsAsNotFound) {
  fixtures::TempDir dir;
  write_file(dir / "file", "x");
  for (const fs::path& path : {dir / "missing", dir / "file", dir / "file" / "below"}) {
    auto folder = Folder::open(path);
    ASSERT_FALSE(folder) << path;
    EXPECT_TRUE(is_not_found(folder.error())) << path << ": " << describe_error(folder.error());
  }
  auto root = Folder::open(dir.path());
  ASSERT_TRUE(root);
  for (const char* rel : {"missing", "file", "file/below"}) {
    auto below = root->open_below(rel);
    ASSERT_FALSE(below) << rel;
    EXPECT_TRUE(is_not_found(below.error())) << rel;
  }
}

TEST(FileView, ShowsTheWholeFileAndFailsLikeReadFile) {
  fixtures::TempDir dir;
  std::string big(3 * 4096 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 4096);
  for (const std::string& content : {std::string(), std::string("{}"), big}) {
    write_file(dir / "f", content);
    auto view = FileView::open(dir / "f");
    ASSERT_TRUE(view) << describe_error(view.error());
    EXPECT_EQ(view->text(), content);
    // Moving hands the bytes over; the emptied view shows nothing.
    FileView moved = std::move(*view);
    EXPECT_EQ(moved.text(), content);
    EXPECT_TRUE(view->text().empty());
  }
  write_file(dir / "f", "old content");
  auto kept = FileView::open(dir / "f");
  ASSERT_TRUE(kept);
  write_file(dir / "g", "new");
#ifdef _WIN32
  // Windows refuses to replace a file while a view of it exists.
  EXPECT_TRUE(is_access_denied(move_replace(dir / "g", dir / "f")));
  EXPECT_EQ(kept->text(), "old content");
  *kept = FileView();
  EXPECT_FALSE(move_replace(dir / "g", dir / "f"));
#else
  // A file replaced by a rename: the view keeps the old bytes.
  ASSERT_FALSE(move_replace(dir / "g", dir / "f"));
  EXPECT_EQ(kept->text(), "old content");
#endif

  for (const fs::path& path : {dir / "missing", dir.path()}) {
    auto view = FileView::open(path);
    auto read = read_file(path);
    ASSERT_FALSE(view) << path;
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(view.error(), read.error()) << path;
  }
}

TEST(AppendRelativeText, IsTheTextOfTheJoinedPath) {
  for (const std::string base : {"/", "/game", "/game/", "game", "/игры/Дровника"}) {
    for (const std::string rel : {"a", "Data/Sub/x.pak", "Файл.txt"}) {
      std::string text = base;
      append_relative_text(text, rel);
      EXPECT_EQ(text, path_text(joined(base, rel))) << base << " + " << rel;
    }
  }
}

}  // namespace
}  // namespace velmora::platform
