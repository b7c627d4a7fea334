// What the child-process helpers share on every system.
#include <algorithm>
#include <utility>

#include "support/process.h"

namespace velmora::fixtures {

// An unfinished line stays in the buffer until its line feed arrives: "ab\ncd" gives "ab" and
// leaves "cd". An empty line is returned as "", not as none.
std::optional<std::string> Process::take_line(std::string& buffer) {
  const auto nl = buffer.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, nl);
  buffer.erase(0, nl + 1);
#ifdef _WIN32
  if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
  return line;
}

void Process::hand_over_output(std::string& out, std::string& err) {
  out = std::exchange(out_buf_, {});
  err = std::exchange(err_buf_, {});
}

RunResult run(const std::vector<std::string>& argv, const Process::Options& options,
              std::chrono::milliseconds timeout) {
  // Works on a copy, because both streams are captured whatever the caller chose.
  Process::Options o = options;
  o.capture_stdout = true;
  o.capture_stderr = true;
  Process p(argv, o);
  RunResult result;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Reads before waiting, since a child that fills a pipe nobody empties would never exit. At the
  // time limit the code stays -1.
  if (!p.read_to_end(result.out, result.err, timeout)) {
    p.kill();
    p.wait(std::chrono::seconds(10));
    return result;
  }
  // Reading and waiting share one limit: if the streams end after 45 of 60 seconds, 15 are left
  // for the exit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  auto code = p.wait(std::max(left, std::chrono::milliseconds(0)));
  if (!code) {
    p.kill();
    p.wait(std::chrono::seconds(10));
    return result;
  }
  result.code = *code;
#ifdef _WIN32
  for (std::string* text : {&result.out, &result.err}) {
    for (auto at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at)) text->erase(at, 1);
  }
#endif
  return result;
}

}  // namespace velmora::fixtures
