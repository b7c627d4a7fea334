// The real services of App against the dev server: what the status, news
// and registration workers send back.
#include "ui/app/app.h"

#include <gtest/gtest.h>

#include "api/requests.h"
#include "support/devserver.h"
#include "support/fixtures.h"

namespace velmora::ui {
namespace {

class RealServices : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one server process and whatever it
  // remembers. The files are written before the server starts on their directory.
  static void SetUpTestSuite() {
    root_ = new fixtures::TempDir();
    fixtures::write_file(root_->path() / "status.json",
                         R"({"project":"VELMORA","gameVersion":"0.9.3","motd":"Привет",)"
                         R"("servers":[{"id":"eu","name":"Европа","online":true,"players":12,"inBattle":3}]})");
    // The second item has neither date nor body, and the list must still load with both items.
    fixtures::write_file(root_->path() / "news.json",
                         R"([{"id":2,"title":"Второй","date":"2024-03-07","body":"b"},{"id":1,"title":"Первый"}])");
    auto server = testsupport::DevServer::start(testsupport::devserver_binary(), {"--root", root_->path().string()});
    ASSERT_TRUE(server) << server.error();
    // The started server is local to this function, so it is moved to the heap to live until
    // TearDownTestSuite.
    server_ = new testsupport::DevServer(std::move(*server));
  }
  // The server goes first, because it serves files from the directory that root_ removes.
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }

  // Static, since the suite hooks are static functions and each test has its own fixture object.
  static fixtures::TempDir* root_;
  static testsupport::DevServer* server_;
  const AppServices services = default_services();
};

// Static data members that are not inline need a definition outside the class, or the link fails.
fixtures::TempDir* RealServices::root_ = nullptr;
testsupport::DevServer* RealServices::server_ = nullptr;

TEST_F(RealServices, StatusAndNewsArriveWithTheirGeneration) {
  // The number passed in must come back in the message. Status and news get different ones, 7 and
  // 8, so a swapped or fixed value would show.
  const WorkerMessage status = services.status_job(server_->base_url(), 7);
  // get_if returns a null pointer for another alternative, which the ASSERT catches before the
  // first access. The pointer refers into status, so status has to outlive it.
  const auto* loaded = std::get_if<message::StatusLoaded>(&status);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->generation, 7u);
  ASSERT_TRUE(loaded->result) << loaded->result.error();
  EXPECT_EQ(loaded->result->game_version, "0.9.3");
  ASSERT_EQ(loaded->result->servers.size(), 1u);
  EXPECT_EQ(loaded->result->servers[0].in_battle, 3u);

  const WorkerMessage news = services.news_job(server_->base_url(), 8);
  const auto* items = std::get_if<message::NewsLoaded>(&news);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->generation, 8u);
  ASSERT_TRUE(items->result) << items->result.error();
  ASSERT_EQ(items->result->size(), 2u);
  EXPECT_EQ((*items->result)[0].title, "Второй");
}

TEST_F(RealServices, AFailedRequestBringsTheTextForTheUser) {
  // Nothing is served below this path.
  const std::string missing = server_->base_url() + "nowhere/";
  const WorkerMessage status = services.status_job(missing, 3);
  const auto* loaded = std::get_if<message::StatusLoaded>(&status);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->generation, 3u);
  ASSERT_FALSE(loaded->result);
  // A failure arrives in the same message type, with its generation intact and the user's text on
  // the error side of the result.
  EXPECT_EQ(loaded->result.error(), "Ошибка сервера: not_found");

  const WorkerMessage news = services.news_job(missing, 4);
  const auto* items = std::get_if<message::NewsLoaded>(&news);
  ASSERT_TRUE(items);
  ASSERT_FALSE(items->result);
  EXPECT_EQ(items->result.error(), "Ошибка сервера: not_found");
}

// The log's form of a failed status says why the connection failed; the
// window's text does not.
TEST_F(RealServices, AFailedStatusCarriesTheReasonForTheLog) {
  // A second server is started just to be stopped; stopping the shared one would break the other
  // tests. Its address is copied before the stop and then has no listener.
  auto closed = testsupport::DevServer::start(testsupport::devserver_binary(), {"--root", root_->path().string()});
  ASSERT_TRUE(closed) << closed.error();
  const std::string base = closed->base_url();
  closed->stop();
  const WorkerMessage status = services.status_job(base, 5);
  const auto* loaded = std::get_if<message::StatusLoaded>(&status);
  ASSERT_TRUE(loaded);
  ASSERT_FALSE(loaded->result);
  const std::string text = "Нет связи с сервером: не удалось подключиться к серверу";
  EXPECT_EQ(loaded->result.error(), text);
  // Only the opening parenthesis is pinned, not the reason after it, which can differ between
  // platforms.
  EXPECT_TRUE(loaded->log_text.starts_with(text + " (")) << loaded->log_text;
}

TEST_F(RealServices, RegistrationSucceedsOnceAndThenIsRefused) {
  // The same form is sent twice, and the second answer depends on the server remembering the
  // first. No other test of this suite may register this address, or the first call would be
  // refused too.
  const action::Register form{"hero@example.com", "Hero_1", "secret_1"};
  const WorkerMessage first = services.register_job(server_->base_url(), form);
  const auto* ok = std::get_if<message::RegisterFinished>(&first);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->result, std::string("Hero_1"));

  const WorkerMessage again = services.register_job(server_->base_url(), form);
  const auto* refused = std::get_if<message::RegisterFinished>(&again);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(refused->result);
  EXPECT_EQ(refused->result.error(), api::registration_message("email_taken"));
}

}  // namespace
}  // namespace velmora::ui
