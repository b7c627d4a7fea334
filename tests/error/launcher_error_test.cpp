// The launcher's error type: the user texts of its variants, the
// classification of file errors, and the running-game test on a list of
// process names. No process is started here: the list and the running-game
// answer are given to the functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <string>
#include <system_error>
#include <vector>

#include "error/launcher_error.h"
#include "platform/platform.h"

namespace velmora {
namespace {

using Kind = LauncherError::Kind;

std::error_code os_error(int code) { return {code, std::generic_category()}; }

TEST(LauncherErrorText, EveryVariantShowsItsFixedText) {
  struct Case {
    LauncherError error;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {err::Network{"не удалось подключиться к серверу"}, Kind::Network,
       "Нет связи с сервером: не удалось подключиться к серверу"},
      {err::Api{"nick_taken", "Ник уже занят", 409}, Kind::Api, "Ник уже занят"},
      {err::Http{503}, Kind::Http, "Сервер вернул ошибку HTTP 503"},
      {err::BadResponse{"нет поля files"}, Kind::BadResponse, "Некорректный ответ сервера: нет поля files"},
      {err::Io{"/games/a.bin", os_error(ENOSPC)}, Kind::Io,
       "Ошибка доступа к файлу «/games/a.bin»: No space left on device (os error 28)"},
      {err::Corrupt{"/games/a.bin"}, Kind::Corrupt,
       "Файл «/games/a.bin» повреждён или изменён: размер или контрольная сумма не совпадают"},
      {err::Locked{"/games/Data/pack 1.pak"}, Kind::Locked,
       "Файл «/games/Data/pack 1.pak» занят другой программой. Закройте игру (Drovnika.exe) и повторите."},
      {err::Locked{"C:\\Games\\Drovnika\\data.pak"}, Kind::Locked,
       "Файл «C:\\Games\\Drovnika\\data.pak» занят другой программой. Закройте игру (Drovnika.exe) и повторите."},
      {err::BadPath{"../../etc/passwd"}, Kind::BadPath, "Недопустимый путь к файлу от сервера: «../../etc/passwd»"},
      {err::DiskSpace{900, 120}, Kind::DiskSpace, "Недостаточно места на диске: нужно 900 МБ, свободно 120 МБ"},
      // Decimal without grouping, whatever the size.
      {err::DiskSpace{1'048'576, 0}, Kind::DiskSpace, "Недостаточно места на диске: нужно 1048576 МБ, свободно 0 МБ"},
      {err::Cancelled{}, Kind::Cancelled, "Операция отменена"},
      {err::Other{"«/games/x» — это папка, а не файл"}, Kind::Other, "«/games/x» — это папка, а не файл"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(LauncherErrorText, NoAddressIsShownWithItsUserNameOrPassword) {
  struct Case {
    LauncherError error;
    std::string text;
  };
  const Case cases[] = {
      {LauncherError::bad_response("неверный Content-Range при докачке http://alice:s3cret@host/files/a.bin"),
       "Некорректный ответ сервера: неверный Content-Range при докачке http://host/files/a.bin"},
      {LauncherError::corrupt("https://alice:s3cret@host/packs/pack-000.bin.zst"),
       "Файл «https://host/packs/pack-000.bin.zst» повреждён или изменён: размер или контрольная сумма не совпадают"},
      {LauncherError::network("обрыв загрузки: Failed to connect to u:p@h"),
       "Нет связи с сервером: обрыв загрузки: Failed to connect to u:p@h"},  // no address: left alone
      {LauncherError::network("Maximum (5) redirects followed from https://u:p@h/a"),
       "Нет связи с сервером: Maximum (5) redirects followed from https://h/a"},
      {LauncherError::other("Не удалось скачать http://user@h/x"), "Не удалось скачать http://h/x"},
      {err::Api{"e", "см. http://admin:root@h/", 500}, "см. http://h/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.log_text(), c.text);
  }
}

TEST(LauncherErrorLogText, TheNetworkReasonIsForTheLogOnly) {
  const LauncherError expired = LauncherError::network(
      "не удалось подключиться к серверу", "SSL certificate problem: certificate has expired");
  EXPECT_EQ(expired.text(), "Нет связи с сервером: не удалось подключиться к серверу");
  EXPECT_EQ(expired.log_text(),
            "Нет связи с сервером: не удалось подключиться к серверу "
            "(SSL certificate problem: certificate has expired)");
  // A reason names no password either.
  const LauncherError timed_out =
      LauncherError::network("сервер не отвечает (истекло время ожидания)", "timed out reading https://u:p@h/");
  EXPECT_EQ(timed_out.log_text(),
            "Нет связи с сервером: сервер не отвечает (истекло время ожидания) (timed out reading https://h/)");
  // Without a reason, and for the other variants, the log writes the text.
  EXPECT_EQ(LauncherError::network("x").log_text(), "Нет связи с сервером: x");
  EXPECT_EQ(LauncherError::bad_response("y").log_text(), "Некорректный ответ сервера: y");
}

// The running-game answer is asked for access denied only; every other
// error decides without it.
#ifdef _WIN32
const char* const kMessyPath = "C:\\games\\Data\\.\\old\\..\\a.bin";
const char* const kShownPath = "C:\\games\\Data\\a.bin";
const char* const kOtherPath = "C:\\games\\a.bin";
// ERROR_LOCK_VIOLATION: a range of the file is locked by another process.
const std::error_code kBusy{33, std::system_category()};
#else
const char* const kMessyPath = "/games/Data/./old/../a.bin";
const char* const kShownPath = "/games/Data/a.bin";
const char* const kOtherPath = "/games/a.bin";
const std::error_code kBusy = os_error(EBUSY);
#endif

TEST(LauncherErrorFromIo, SharingViolationIsLockedAccessDeniedOnlyWhileTheGameRuns) {
  struct Case {
    const char* name;
    std::error_code error;
    bool game_running;
    Kind kind;
    bool asks_about_the_game;
  };
  const Case cases[] = {
      {"sharing violation, game not running", platform::sharing_violation_error(), false, Kind::Locked, false},
      {"sharing violation, game running", platform::sharing_violation_error(), true, Kind::Locked, false},
      {"busy resource", kBusy, false, Kind::Locked, false},
      {"access denied, game running", platform::access_denied_error(), true, Kind::Locked, true},
      {"access denied, game not running", platform::access_denied_error(), false, Kind::Io, true},
#ifndef _WIN32
      {"operation not permitted, game running", os_error(EPERM), true, Kind::Locked, true},
      {"operation not permitted, game not running", os_error(EPERM), false, Kind::Io, true},
#endif
      {"disk full, game running", os_error(ENOSPC), true, Kind::Io, false},
      {"not found, game running", os_error(ENOENT), true, Kind::Io, false},
      {"no operating-system code, game running", std::make_error_code(std::io_errc::stream), true, Kind::Io, false},
  };
  for (const auto& c : cases) {
    int asked = 0;
    const LauncherError e = LauncherError::from_io(kMessyPath, c.error, [&] {
      ++asked;
      return c.game_running;
    });
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_EQ(asked, c.asks_about_the_game ? 1 : 0) << c.name;
    if (c.kind == Kind::Locked) {
      EXPECT_EQ(e.text(), std::string("Файл «") + kShownPath +
                              "» занят другой программой. Закройте игру (Drovnika.exe) и повторите.")
          << c.name;
    } else {
      ASSERT_NE(e.get<err::Io>(), nullptr) << c.name;
      EXPECT_EQ(e.get<err::Io>()->path, kShownPath) << c.name;
      EXPECT_EQ(e.get<err::Io>()->error, c.error) << c.name;
    }
  }
  // The texts of the two answers to access denied, whole.
  const auto denied = [](bool running) {
    return LauncherError::from_io(kOtherPath, platform::access_denied_error(), [=] { return running; }).text();
  };
  EXPECT_EQ(denied(true), std::string("Файл «") + kOtherPath +
                              "» занят другой программой. Закройте игру (Drovnika.exe) и повторите.");
#ifdef _WIN32
  // The system's own words, in the language of its installation.
  EXPECT_EQ(denied(false), std::string("Ошибка доступа к файлу «") + kOtherPath + "»: " +
                               platform::describe_error(platform::access_denied_error()));
  EXPECT_NE(denied(false).find("(os error 5)"), std::string::npos) << denied(false);
#else
  EXPECT_EQ(denied(false), "Ошибка доступа к файлу «/games/a.bin»: Permission denied (os error 13)");
#endif
}

TEST(NamesIncludeGame, OnlyTheExactFileNameWithAsciiCaseIgnored) {
  struct Case {
    std::vector<std::string> names;
    bool running;
  };
  const Case cases[] = {
      {{"Drovnika.exe"}, true},
      {{"DROVNIKA.EXE"}, true},
      {{"drovnika.exe"}, true},
      {{"dRoVnIkA.ExE"}, true},
      {{"bash", "Xorg", "Drovnika.exe", "sleep"}, true},
      {{}, false},
      {{"bash", "sleep"}, false},
      {{"Drovnika"}, false},
      {{"Drovnika.exe.bak"}, false},
      {{"Drovnika.exe "}, false},
      {{"Drovnika.ex"}, false},
      {{"xDrovnika.exe"}, false},
      {{"Drovnika-launcher.exe"}, false},
      {{"C:\\Games\\Drovnika.exe"}, false},  // a bare file name is what counts
      {{"Drovnikа.exe"}, false},             // Cyrillic "а": compared exactly
      {{"DROVNİKA.EXE"}, false},             // only ASCII letters fold
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& n : c.names) shown += "[" + n + "]";
    EXPECT_EQ(names_include_game(c.names), c.running) << shown;
  }
}

}  // namespace
}  // namespace velmora
