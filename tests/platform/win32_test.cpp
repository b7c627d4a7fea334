// What the Windows backend does that only Windows does: its error codes, the
// toolhelp process list, long paths, names that ignore case, the quoting of
// a child's command line, %APPDATA%, and the retry of moves and deletes that
// another process blocks. Run under Wine by the Windows build.
//
// The program is also the child of its own tests: started with a mode
// argument, it does that job instead of running the tests (see child_mode).
#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using fixtures::write_file;

// ---- The child --------------------------------------------------------------------

constexpr std::wstring_view kEchoMode = L"--echo-args";
constexpr std::wstring_view kHoldMode = L"--hold";

// "--echo-args {file} {args...}": writes the working folder and then each
// argument as the system's parser gives it back, each ended by a zero byte,
// UTF-8, to {file} (whole: written beside it, then renamed).
int echo_arguments(const std::vector<std::wstring>& argv) {
  std::wstring text;
  wchar_t cwd[4096];
  const DWORD n = ::GetCurrentDirectoryW(4096, cwd);
  text.append(cwd, n).push_back(L'\0');
  for (std::size_t i = 3; i < argv.size(); ++i) text.append(argv[i]).push_back(L'\0');
  std::string utf8(static_cast<std::size_t>(::WideCharToMultiByte(
                       CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr)),
                   '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                        static_cast<int>(utf8.size()), nullptr, nullptr);
  const fs::path file(argv[2]);
  fs::path part = file;
  part += L".part";
  write_file(part, utf8);
  return ::MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

// "--hold {file} {held event} {release event}": opens {file} for reading
// without letting anyone delete or rename it, signals {held event}, and
// closes it once {release event} is signalled.
int hold_file(const std::vector<std::wstring>& argv) {
  HANDLE file = ::CreateFileW(argv[2].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3].c_str());
  HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, argv[4].c_str());
  if (held == nullptr || release == nullptr) return 3;
  ::SetEvent(held);
  const DWORD waited = ::WaitForSingleObject(release, 120'000);
  ::CloseHandle(file);
  return waited == WAIT_OBJECT_0 ? 0 : 4;
}

// Runs before the tests: in a child mode, does the job and ends the process.
const bool child_mode = [] {
  int argc = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (args == nullptr) return false;
  const std::vector<std::wstring> argv(args, args + argc);
  ::LocalFree(args);
  if (argc >= 3 && argv[1] == kEchoMode) ::ExitProcess(static_cast<UINT>(echo_arguments(argv)));
  if (argc == 5 && argv[1] == kHoldMode) ::ExitProcess(static_cast<UINT>(hold_file(argv)));
  return false;
}();

fs::path own_exe() {
  auto exe = current_exe_path();
  EXPECT_TRUE(exe) << describe_error(exe.error());
  return exe.value_or(fs::path());
}

// ---- Errors ---------------------------------------------------------------------------

TEST(Win32Errors, SystemCodesAreClassifiedAndDescribed) {
  struct Case {
    DWORD code;
    bool sharing, denied, not_found;
  };
  const std::vector<Case> cases = {
      {ERROR_ACCESS_DENIED, false, true, false},     // 5
      {ERROR_SHARING_VIOLATION, true, false, false},  // 32
      {ERROR_LOCK_VIOLATION, true, false, false},     // 33
      {ERROR_FILE_NOT_FOUND, false, false, true},     // 2
      {ERROR_PATH_NOT_FOUND, false, false, true},     // 3
      {ERROR_FILE_EXISTS, false, false, false},       // 80
      {ERROR_DISK_FULL, false, false, false},         // 112
  };
  for (const Case& c : cases) {
    const std::error_code ec(static_cast<int>(c.code), std::system_category());
    EXPECT_EQ(is_sharing_violation(ec), c.sharing) << c.code;
    EXPECT_EQ(is_access_denied(ec), c.denied) << c.code;
    EXPECT_EQ(is_not_found(ec), c.not_found) << c.code;
    const std::string text = describe_error(ec);
    const std::string suffix = " (os error " + std::to_string(c.code) + ")";
    ASSERT_GT(text.size(), suffix.size()) << c.code;
    EXPECT_TRUE(text.ends_with(suffix)) << text;
    const char last = text[text.size() - suffix.size() - 1];
    EXPECT_TRUE(last != '\n' && last != '\r' && last != ' ') << text;
  }
  EXPECT_EQ(sharing_violation_error().value(), 32);
  EXPECT_EQ(access_denied_error().value(), 5);
  // The same numbers as C runtime codes (ENOENT is 2 too) are not the system's.
  EXPECT_FALSE(is_sharing_violation(std::error_code(32, std::generic_category())));
  EXPECT_FALSE(is_access_denied(std::error_code(5, std::generic_category())));
}

// ---- Processes ------------------------------------------------------------------------

TEST(Win32Processes, TheToolhelpListHoldsThisProgramByItsBareName) {
  const std::string name = path_text(own_exe().filename());
  ASSERT_TRUE(name.ends_with(".exe")) << name;
  auto names = running_process_names();
  ASSERT_TRUE(names);
  EXPECT_NE(std::find(names->begin(), names->end(), name), names->end()) << name;
  for (const std::string& n : *names) EXPECT_EQ(n.find('\\'), std::string::npos) << n;
}

// A child started by start_process gets every argument back exactly, in the
// working folder it was given.
TEST(Win32Processes, StartedChildGetsItsArgumentsBackUnchanged) {
  fixtures::TempDir dir;
  const fs::path work = dir / path_from_utf8("рабочая папка");
  fs::create_directories(work);
  const fs::path out = dir / "echo.txt";
  const std::vector<std::string> args = {
      "plain", "", "two words", "tab\there", "say \"hi\"", "\"", "C:\\dir\\", "C:\\my dir\\", "a\\\\b c",
      "a\\\"b", "\\\\server\\share\\x y\\\\", "Папка игры", "end\\"};
  std::vector<std::string> argv = {"--echo-args", path_text(out)};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_FALSE(start_process(own_exe(), argv, work));
  ASSERT_TRUE(fixtures::eventually([&] { return metadata(out).has_value(); }, 60s)) << "the child never answered";
  const std::string text = read_file(out).value_or("");
  std::vector<std::string> got;
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    got.push_back(text.substr(start, end - start));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), path_text(work));
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), args);
}

// The name given to a thread is the description the system keeps for it
// (on systems that have thread descriptions).
TEST(Win32Processes, ThreadNameIsTheThreadsDescription) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  ASSERT_NE(get_description, nullptr) << "Windows 10 1607 and Wine have it";
  std::wstring seen;
  std::thread([&] {
    set_current_thread_name("загрузка");
    wchar_t* description = nullptr;
    if (SUCCEEDED(get_description(::GetCurrentThread(), &description)) && description != nullptr) {
      seen = description;
      ::LocalFree(description);
    }
  }).join();
  EXPECT_EQ(seen, L"загрузка");
}

TEST(Win32Processes, MissingProgramIsNotFound) {
  fixtures::TempDir dir;
  EXPECT_TRUE(is_not_found(start_process(dir / "missing.exe", {}, dir.path())));
}

// ---- Files -----------------------------------------------------------------------------

// A folder more than 300 characters below the temporary folder: past
// MAX_PATH, where only the "\\?\" form reaches.
TEST(Win32Files, PathsPastMaxPathWork) {
  fixtures::TempDir dir;
  fs::path deep = dir.path();
  for (char c = 'a'; deep.native().size() < 300; ++c) deep /= std::string(40, c);
  ASSERT_GT(deep.native().size(), 300u);
  fs::create_directories(L"\\\\?\\" + deep.native());
  const fs::path file = deep / path_from_utf8("длинный путь.bin");
  {
    auto f = File::open(file, File::Mode::WriteTruncate);
    ASSERT_TRUE(f) << describe_error(f.error());
    ASSERT_FALSE(f->write_all("0123456789"));
    ASSERT_FALSE(f->flush_to_disk());
  }
  auto meta = metadata(file);
  ASSERT_TRUE(meta) << describe_error(meta.error());
  EXPECT_TRUE(meta->is_file);
  EXPECT_EQ(meta->size, 10u);
  auto folder = Folder::open(deep);
  ASSERT_TRUE(folder) << describe_error(folder.error());
  auto below = folder->metadata("длинный путь.bin");
  ASSERT_TRUE(below);
  EXPECT_EQ(below->size, 10u);
  EXPECT_EQ(below->modified, meta->modified);
  const fs::path moved = deep / "moved.bin";
  ASSERT_FALSE(move_replace(file, moved));
  EXPECT_EQ(read_file(moved).value_or(""), "0123456789");
  auto view = FileView::open(moved);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->text(), "0123456789");
  *view = FileView();
  EXPECT_TRUE(free_space(moved).value_or(0) > 0);
  ASSERT_FALSE(remove_file(moved));
  EXPECT_TRUE(is_not_found(metadata(moved).error()));
  std::error_code ec;
  fs::remove_all(L"\\\\?\\" + dir.path().native(), ec);  // before TempDir, which knows no long paths
}

TEST(Win32Files, NamesIgnoreCase) {
  EXPECT_TRUE(file_names_ignore_case());
  fixtures::TempDir dir;
  write_file(dir / path_from_utf8("Data.PAK"), "12345");
  auto meta = metadata(dir / path_from_utf8("dATA.pak"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 5u);
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->metadata("DATA.pak").value_or(Metadata{}).size, 5u);
  write_file(dir / path_from_utf8("Файл.txt"), "ab");
  EXPECT_EQ(metadata(dir / path_from_utf8("фАЙЛ.TXT")).value_or(Metadata{}).size, 2u);
}

TEST(Win32Files, MoveReplacesAnExistingFile) {
  fixtures::TempDir dir;
  write_file(dir / "new.bin", "new content");
  write_file(dir / "old.bin", "old");
  ASSERT_FALSE(move_replace(dir / "new.bin", dir / "old.bin"));
  EXPECT_EQ(read_file(dir / "old.bin").value_or(""), "new content");
  EXPECT_TRUE(is_not_found(metadata(dir / "new.bin").error()));
  EXPECT_TRUE(is_not_found(move_replace(dir / "new.bin", dir / "old.bin")));
}

TEST(Win32Files, LastWriteTimeIsTheSystemsInUnixSeconds) {
  fixtures::TempDir dir;
  write_file(dir / "f", "x");
  // 2001-09-09 01:46:40.1234567 UTC: 1'000'000'000 s after 1970.
  const std::uint64_t ticks = (1'000'000'000ULL + 11'644'473'600ULL) * 10'000'000ULL + 1'234'567;
  HANDLE h = ::CreateFileW((dir / "f").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
  ::CloseHandle(h);
  auto meta = metadata(dir / "f");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->modified, (FileTime{1'000'000'000, 123'456'700}));
}

TEST(Win32Files, FreeSpaceOfAFolderAndOfAFile) {
  fixtures::TempDir dir;
  write_file(dir / "f", "x");
  for (const fs::path& path : {dir.path(), dir / "f"}) {
    auto space = free_space(path);
    ASSERT_TRUE(space) << describe_error(space.error());
    EXPECT_GT(*space, 0u);
  }
}

// ---- Environment --------------------------------------------------------------------

TEST(Win32Environment, AppDataIsTheAppdataVariable) {
  const std::string roaming = "C:\\Users\\Игрок\\AppData\\Roaming";
  {
    fixtures::ScopedEnv appdata("APPDATA", roaming);
    EXPECT_EQ(env("APPDATA"), roaming);
    EXPECT_EQ(app_data_dir(), path_from_utf8(roaming));
  }
  {
    fixtures::ScopedEnv appdata("APPDATA", std::nullopt);
    EXPECT_EQ(env("APPDATA"), std::nullopt);
    EXPECT_EQ(app_data_dir(), std::nullopt);
  }
  // Text that is not UTF-8 is refused, not mangled.
  EXPECT_EQ(set_env("VELMORA_TEST_BAD", "a\xFF" "b").value(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(env("VELMORA_TEST_BAD"), std::nullopt);
}

// ---- Retries of blocked moves and deletes -------------------------------------------

// Another process holds a file open without sharing delete: the position of
// a virus scanner that has just opened a freshly written file.
class Holder {
 public:
  explicit Holder(const fs::path& file) {
    static std::atomic<int> counter{0};
    const std::string id = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
    held_name_ = "Local\\velmora-held-" + id;
    release_name_ = "Local\\velmora-release-" + id;
    held_ = ::CreateEventW(nullptr, TRUE, FALSE, fs::path(held_name_).c_str());
    release_ = ::CreateEventW(nullptr, TRUE, FALSE, fs::path(release_name_).c_str());
    process_.emplace(std::vector<std::string>{path_text(own_exe()), "--hold", path_text(file), held_name_, release_name_},
                     fixtures::Process::Options{});
  }
  ~Holder() {
    release();
    ::CloseHandle(held_);
    ::CloseHandle(release_);
  }
  // Whether the holder has the file open now.
  bool holds() const { return ::WaitForSingleObject(held_, 60'000) == WAIT_OBJECT_0; }
  // Tells the holder to close the file and waits until it has ended.
  bool release() {
    ::SetEvent(release_);
    return process_->wait(60s) == 0;
  }

 private:
  std::string held_name_, release_name_;
  HANDLE held_ = nullptr, release_ = nullptr;
  std::optional<fixtures::Process> process_;
};

// What the retry observer saw; the holder it releases at the first notice.
std::vector<RetryNotice> notices;
Holder* release_at_first_notice = nullptr;

void observe(const RetryNotice& notice) {
  notices.push_back(notice);
  if (release_at_first_notice != nullptr) std::exchange(release_at_first_notice, nullptr)->release();
}

class Win32Retry : public ::testing::Test {
 protected:
  void SetUp() override {
    notices.clear();
    release_at_first_notice = nullptr;
    previous_ = set_retry_observer(&observe);
    write_file(dir_ / "fresh.bin", "fresh");
    write_file(dir_ / "target.bin", "old");
  }
  void TearDown() override { set_retry_observer(previous_); }
  fixtures::TempDir dir_;
  RetryObserver previous_ = nullptr;
};

TEST_F(Win32Retry, MoveWaitsForTheHolderToLetGo) {
  Holder holder(dir_ / "fresh.bin");
  ASSERT_TRUE(holder.holds());
  release_at_first_notice = &holder;
  EXPECT_FALSE(move_replace(dir_ / "fresh.bin", dir_ / "target.bin"));
  EXPECT_EQ(read_file(dir_ / "target.bin").value_or(""), "fresh");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].action, RetryAction::Move);
  EXPECT_TRUE(is_sharing_violation(notices[0].error)) << describe_error(notices[0].error);
  EXPECT_EQ(notices[0].attempt, 2);
}

TEST_F(Win32Retry, DeleteWaitsForTheHolderToLetGo) {
  Holder holder(dir_ / "target.bin");
  ASSERT_TRUE(holder.holds());
  release_at_first_notice = &holder;
  EXPECT_FALSE(remove_file(dir_ / "target.bin"));
  EXPECT_TRUE(is_not_found(metadata(dir_ / "target.bin").error()));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].action, RetryAction::Delete);
  EXPECT_TRUE(is_sharing_violation(notices[0].error)) << describe_error(notices[0].error);
}

TEST_F(Win32Retry, AHolderThatNeverLetsGoGivesTheSharingViolationAfterTheBound) {
  Holder holder(dir_ / "fresh.bin");
  ASSERT_TRUE(holder.holds());
  const auto ec = move_replace(dir_ / "fresh.bin", dir_ / "target.bin");
  EXPECT_TRUE(is_sharing_violation(ec)) << describe_error(ec);
  EXPECT_EQ(notices.size(), lock_retry_pauses().size());
  for (std::size_t i = 0; i < notices.size(); ++i) EXPECT_EQ(notices[i].attempt, static_cast<int>(i) + 2);
  EXPECT_EQ(read_file(dir_ / "target.bin").value_or(""), "old");
  EXPECT_TRUE(holder.release());
  EXPECT_FALSE(move_replace(dir_ / "fresh.bin", dir_ / "target.bin")) << "free once the holder has gone";
}

}  // namespace
}  // namespace velmora::platform

#endif  // _WIN32
