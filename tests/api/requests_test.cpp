/*
 * Checks the request functions at two levels. The first two tests call registration_message() and
 * reply_error() directly, with no network, to fix which text a server code or an error body turns
 * into. The others send real requests to one dev server shared by the suite, where the first part
 * of the path selects a prepared fault such as an error status or an endless body. Accounts
 * registered there last as long as that server, so an e-mail used by one test counts as taken for
 * later ones.
 */
#include "api/requests.h"

#include <gtest/gtest.h>

#include "api/server_fixture.h"

namespace velmora::api {
namespace {

using test::ApiServer;
using test::SharedServerTest;
using test::patient_options;
using test::timing_out_options;

// Codes match exactly, including case: "Invalid_Email" gets the same general text as an empty
// code.
TEST(RegistrationMessage, KnownCodesAndTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"invalid_email", "Некорректный e-mail"},
      {"email_taken", "Этот e-mail уже зарегистрирован"},
      {"nickname_taken", "Этот никнейм уже занят"},
      {"rate_limited", "Слишком много регистраций с вашего адреса. Попробуйте через час."},
      {"registration_closed", "Регистрация временно закрыта"},
      {"invalid_password", "Недопустимый пароль"},
      {"invalid_nickname", "Недопустимый никнейм"},
      {"Invalid_Email", "Не удалось зарегистрироваться"},
      {"", "Не удалось зарегистрироваться"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(registration_message(code), text) << code;
}

// A message that isn't blank wins, then the text of a known code, then the bare code after a
// general prefix. If the body gives none of these, only the HTTP status is reported. The kind
// follows the same split: Api when the body supplied the text, Http when it did not.
TEST(ReplyError, ChoosesTheTextFromTheBody) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string text;
    LauncherError::Kind kind;
  };
  // A no-break space counts as blank, so the odd_code case falls back to its code, yet the spaces
  // around a real message are kept. The last three bodies hold a usable code or message, but a
  // repeated key, a wrong type or trailing text makes the body invalid as a whole, and the status
  // decides.
  const Case cases[] = {
      {503, R"({"error":"rate_limited"})", "Слишком много регистраций с вашего адреса. Попробуйте через час.",
       LauncherError::Kind::Api},
      {400, R"({"error":"email_taken","message":""})", "Этот e-mail уже зарегистрирован", LauncherError::Kind::Api},
      {400, R"({"error":"odd_code","message":" \u00A0\t "})", "Ошибка сервера: odd_code", LauncherError::Kind::Api},
      {400, R"({"error":"Invalid_Email"})", "Ошибка сервера: Invalid_Email", LauncherError::Kind::Api},
      {403, R"({"message":"  Доступ закрыт  "})", "  Доступ закрыт  ", LauncherError::Kind::Api},
      {409, R"({"error":"email_taken","message":"Свой текст","extra":[1]})", "Свой текст", LauncherError::Kind::Api},
      {502, "<html><body>Bad gateway</body></html>", "Сервер вернул ошибку HTTP 502", LauncherError::Kind::Http},
      {500, "", "Сервер вернул ошибку HTTP 500", LauncherError::Kind::Http},
      {404, "{}", "Сервер вернул ошибку HTTP 404", LauncherError::Kind::Http},
      {400, R"({"error":"","message":""})", "Сервер вернул ошибку HTTP 400", LauncherError::Kind::Http},
      {409, R"({"error":"a","error":"b"})", "Сервер вернул ошибку HTTP 409", LauncherError::Kind::Http},
      {400, R"({"error":5,"message":"m"})", "Сервер вернул ошибку HTTP 400", LauncherError::Kind::Http},
      {400, R"({"message":"m"} trailing)", "Сервер вернул ошибку HTTP 400", LauncherError::Kind::Http},
  };
  for (const auto& c : cases) {
    LauncherError e = reply_error(c.status, c.body);
    EXPECT_EQ(e.text(), c.text) << c.body;
    EXPECT_EQ(e.kind(), c.kind) << c.body;
  }
  auto api = reply_error(503, R"({"error":"rate_limited"})");
  ASSERT_TRUE(api.get<err::Api>());
  // The raw code stays available next to the translated text, so a caller can tell errors apart
  // without comparing messages.
  EXPECT_EQ(api.get<err::Api>()->code, "rate_limited");
  EXPECT_EQ(api.get<err::Api>()->status, 503);
  EXPECT_EQ(reply_error(404, "{}").get<err::Http>()->status, 404);
}

class RequestsTest : public SharedServerTest {
 protected:
  static std::string base(std::string_view sub = "") { return server_->base() + std::string(sub); }
};

// The server holds 120 entries with ids falling from 1000, so the cut at 50 must keep ids 1000 to
// 951, the head of the list and not its tail.
TEST_F(RequestsTest, NewsKeepsTheFirstFiftyInOrder) {
  auto news = fetch_news(base(), patient_options());
  ASSERT_TRUE(news) << news.error().text();
  ASSERT_EQ(news->size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ((*news)[i].id, 1000 - i);
    EXPECT_EQ((*news)[i].title, "news " + std::to_string(i));
  }
}

TEST_F(RequestsTest, StatusAndManifest) {
  auto status = fetch_status(base(), patient_options());
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->game_version, "0.8.2");
  ASSERT_EQ(status->servers.size(), 1u);
  EXPECT_EQ(status->servers[0].players, 3u);

  auto client = ApiClient::create(base(), patient_options());
  ASSERT_TRUE(client);
  auto manifest = fetch_manifest(*client);
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->exe, "Drovnika.exe");
  ASSERT_FALSE(manifest->files.empty());
  // The manifest's link is resolved by the client that fetched it, and the result must lie below
  // the same base address.
  auto link = client->url(manifest->files[0].url);
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_TRUE(link->href().starts_with(base())) << link->href();
}

// Status, manifest and news must treat a failed reply alike. "down/" answers 503 with a known
// code, "html/" answers 502 with a page that isn't JSON, and "blank/" answers 418 with a blank
// message, which leaves the code "teapot".
TEST_F(RequestsTest, ErrorRepliesGoThroughTheReplyCheck) {
  const std::string rate = "Слишком много регистраций с вашего адреса. Попробуйте через час.";
  auto status = fetch_status(base("down/"), patient_options());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), rate);
  auto client = ApiClient::create(base("down/"), patient_options());
  ASSERT_TRUE(client);
  auto manifest = fetch_manifest(*client);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().text(), rate);

  auto html = fetch_news(base("html/"), patient_options());
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().text(), "Сервер вернул ошибку HTTP 502");
  auto blank = fetch_news(base("blank/"), patient_options());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "Ошибка сервера: teapot");
  // This reply has status 200, so it passes the status check and fails only in decoding, because a
  // second object follows the first. That is why the kind is BadResponse and not Http.
  auto twice = fetch_status(base("twice/"), patient_options());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), LauncherError::Kind::BadResponse);
}

// Every body read whole stops at the limit, even one that never ends: the
// reader gives up at that point instead of holding more.
TEST_F(RequestsTest, WholeRepliesStopAtTheSizeLimit) {
  // 1 << 20 is 1048576, the number quoted in the expected text; change both together.
  ClientOptions small = patient_options();
  small.max_reply_size = 1 << 20;
  const std::string too_long = "Некорректный ответ сервера: ответ длиннее 1048576 байт";
  // The two paths cover both ways of going over: "endless/" sends chunks without stating a length,
  // while "announced/" declares 1000000000000 bytes up front.
  for (const char* sub : {"endless/", "announced/"}) {
    SCOPED_TRACE(sub);
    auto status = fetch_status(base(sub), small);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), LauncherError::Kind::BadResponse);
    EXPECT_EQ(status.error().text(), too_long);
    auto news = fetch_news(base(sub), small);
    ASSERT_FALSE(news);
    EXPECT_EQ(news.error().text(), too_long);
    auto client = ApiClient::create(base(sub), small);
    ASSERT_TRUE(client);
    auto manifest = fetch_manifest(*client);
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().text(), too_long);
    auto registered = register_account(base(sub), "a@example.com", "Nick", "password1", small);
    ASSERT_FALSE(registered);
    // register_account() gives its error as plain text, not as a LauncherError, so it is compared
    // directly and has no kind to check.
    EXPECT_EQ(registered.error(), too_long);
  }
  // An error reply too long to read is judged by its status alone.
  auto error_reply = fetch_status(base("endless-error/"), small);
  ASSERT_FALSE(error_reply);
  EXPECT_EQ(error_reply.error().text(), "Сервер вернул ошибку HTTP 500");

  // The product's limit takes a large manifest; a limit of exactly the
  // body's size still takes it.
  EXPECT_EQ(ClientOptions{}.max_reply_size, 128u << 20);
  auto status = fetch_status(base(), patient_options());
  ASSERT_TRUE(status) << status.error().text();
  ClientOptions exact = patient_options();
  // The limit is inclusive: 79 bytes pass at 79 and fail at 78. Any edit to the fixture's status
  // JSON that changes its length must be carried over to both numbers.
  exact.max_reply_size = 79;  // status.json of the fixture
  EXPECT_TRUE(fetch_status(base(), exact));
  exact.max_reply_size = 78;
  EXPECT_FALSE(fetch_status(base(), exact));
}

// The result is the nickname to use: the server's if the reply has one, otherwise the one
// submitted. "reg-empty/" shows that status 200 is not enough, since a body without "ok" counts as
// a refusal.
TEST_F(RequestsTest, RegistrationOutcomes) {
  auto ok = register_account(base("reg-ok/"), "a@example.com", "Submitted", "password1", patient_options());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Submitted");
  auto nick = register_account(base("reg-nick/"), "a@example.com", "Submitted", "password1", patient_options());
  ASSERT_TRUE(nick) << nick.error();
  EXPECT_EQ(*nick, "Server_Nick");
  auto refused = register_account(base("reg-empty/"), "a@example.com", "Submitted", "password1", patient_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Сервер отклонил регистрацию");

  // The dev server's own accounts: the second use of an e-mail is refused.
  auto first = register_account(base(), "player@example.com", "Player_One", "password1", patient_options());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "Player_One");
  auto again = register_account(base(), "player@example.com", "Player_Two", "password1", patient_options());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Этот e-mail уже зарегистрирован");

  // A base address with another scheme comes back as an ordinary error text through the same
  // result as a server refusal.
  auto bad_base = register_account("ftp://x", "a@example.com", "n", "p", patient_options());
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error(), "Адрес должен начинаться с http:// или https://");
  // The server never answers on "slow/", so this call has to run out the short limit of 2000 ms
  // before it fails.
  auto dead = register_account(base("slow/"), "b@example.com", "Nick", "password1", timing_out_options());
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error(), "Нет связи с сервером: сервер не отвечает (истекло время ожидания)");
}

}  // namespace
}  // namespace velmora::api
