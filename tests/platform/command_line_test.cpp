// The Windows command line built for a program and its arguments, as a
// table of texts (the round trip through a real child runs on Windows, see
// win32_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

TEST(WindowsCommandLine, QuotesBlanksQuotesAndTheBackslashesBeforeThem) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"prog.exe"}, "prog.exe"},
      {{"C:\\Program Files\\Game\\prog.exe"}, "\"C:\\Program Files\\Game\\prog.exe\""},
      {{"p", "plain"}, "p plain"},
      {{"p", ""}, "p \"\""},
      {{"p", "a b"}, "p \"a b\""},
      {{"p", "tab\there"}, "p \"tab\there\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      {{"p", "\""}, "p \"\\\"\""},
      // Backslashes are literal unless a quote follows them.
      {{"p", "C:\\dir\\file"}, "p C:\\dir\\file"},
      {{"p", "C:\\dir\\"}, "p C:\\dir\\"},
      {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},
      {{"p", "a\\\\b c"}, "p \"a\\\\b c\""},
      {{"p", "a\\\"b"}, "p \"a\\\\\\\"b\""},
      {{"p", "\\\\server\\share\\x y\\\\"}, "p \"\\\\server\\share\\x y\\\\\\\\\""},
      {{"p", "Папка игры", "--flag"}, "p \"Папка игры\" --flag"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.args), c.line) << c.line;
}

}  // namespace
}  // namespace velmora::platform
