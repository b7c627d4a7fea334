#include "main/startup.h"

#include <gtest/gtest.h>

#include "main/icon.h"

namespace velmora::startup {
namespace {

TEST(StartupRecord, WritesTheFolderInItsDebugForm) {
  EXPECT_EQ(started_record(std::nullopt, "https://a/"), "launcher 1.0.0 started; client folder: None; api: https://a/");
  EXPECT_EQ(started_record(std::filesystem::path(R"(C:\Games\Dr "x")"), "https://a/"),
            R"(launcher 1.0.0 started; client folder: Some("C:\\Games\\Dr \"x\""); api: https://a/)");
}

TEST(StartupIcon, IsOpaqueInsideAndTransparentInTheCorners) {
  IconPixels px = make_icon();
  auto at = [&](int x, int y) { return &px[(y * kIconSize + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0) << "rounded corner";
  EXPECT_EQ(at(32, 34)[3], 255);
  EXPECT_EQ(at(32, 34)[0], 0xE0) << "the star's centre is red";
  EXPECT_EQ(at(6, 32)[0], 0x2A) << "dark fill between border and star";
}

}  // namespace
}  // namespace velmora::startup
