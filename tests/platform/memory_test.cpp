// Large heap pages: the blocks a check fills in bulk (a manifest's body, the
// table of a large digest cache) come from memory advised for large pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace velmora {
namespace {

// The "VmFlags:" line of the mapping that holds `address`, from the
// process's own memory map; empty when no mapping holds it.
std::string flags_of_mapping(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return {};
}

TEST(LargeHeapPages, BulkBlocksComeFromMemoryAdvisedForLargePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps a heap of its own";
#endif
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no large pages here";
  platform::use_large_heap_pages();
  // Sizes the C library would otherwise map one by one, with small pages.
  for (std::size_t size : {std::size_t{4} << 20, std::size_t{300} << 10}) {
    void* block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, size);
    const std::string flags = flags_of_mapping(block);
    std::free(block);
    EXPECT_NE(flags.find(" hg"), std::string::npos) << size << " bytes: " << flags;
  }
}

}  // namespace
}  // namespace velmora
