/*
 * Checks the settings form as an editable copy of the configuration. Building the form copies the
 * values; saving validates and normalises them, then writes them back and tells whether the server
 * data must be reloaded. An invalid form changes nothing in the configuration and leaves its
 * message in the form. Several tests save more than once, and each save is compared with the
 * configuration the previous one left.
 */
#include "ui/app/settings.h"

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

const std::string kDefault(kDefaultApiBase);

// Row 1 is selected, so tests can move the selection to another valid row (2 or 3) or past the end
// (9). Row 0 has the default address, and all addresses are already canonical, so an untouched
// form saves without a change.
Config four_servers() {
  Config c;
  c.servers = {{"Германия", kDefault},
               {"Альфа", "https://alpha.example.net/"},
               {"Бета", "http://10.0.0.5:8080/api/"},
               {"Гамма", "https://gamma.example.net/"}};
  c.selected = 1;
  c.after_launch = AfterLaunch::Close;
  c.download_threads = 8;
  c.client_dir = "/games/drovnika";
  c.skipped_update = "1.5.0";
  return c;
}

TEST(SettingsForm, StartsAsACopyOfTheConfiguration) {
  const Config c = four_servers();
  const SettingsForm form = make_settings_form(c, true);
  EXPECT_EQ(form.servers, c.servers);
  EXPECT_EQ(form.client_dir, c.client_dir);
  EXPECT_EQ(form.selected, 1u);
  EXPECT_EQ(form.download_threads, 8u);
  EXPECT_EQ(form.after_launch, AfterLaunch::Close);
  EXPECT_TRUE(form.launcher_in_game_folder);
  EXPECT_FALSE(form.error);
  // This flag comes from the argument, not from the configuration.
  EXPECT_FALSE(make_settings_form(c, false).launcher_in_game_folder);
}

TEST(SettingsForm, DefaultServersClampTheSelection) {
  SettingsForm form = make_settings_form(four_servers(), false);
  // Index 3 is valid among four servers but not in the shorter default list, so the reset pulls it
  // down to the last entry. An index that still fits, such as 0, is kept.
  form.selected = 3;
  reset_servers_to_default(form);
  EXPECT_EQ(form.servers, Config::defaults().servers);
  EXPECT_EQ(form.selected, form.servers.size() - 1) << "the last entry of the default list";
  form.selected = 0;
  reset_servers_to_default(form);
  EXPECT_EQ(form.selected, 0u);
}

class SaveSettings : public ::testing::Test {
 protected:
  // config must be declared before form: members are initialised in declaration order, and form's
  // initialiser reads config.
  Config config = four_servers();
  SettingsForm form = make_settings_form(config, false);
};

TEST_F(SaveSettings, UnchangedFormSavesWithoutReload) {
  const Config before = config;
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Saved);
  EXPECT_EQ(config, before);
}

TEST_F(SaveSettings, OnlyAfterLaunchOrThreadsSavesWithoutReload) {
  form.after_launch = AfterLaunch::Nothing;
  form.download_threads = 2;
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Saved);
  EXPECT_EQ(config.after_launch, AfterLaunch::Nothing);
  EXPECT_EQ(config.download_threads, 2u);
}

TEST_F(SaveSettings, TheSpeedLimitIsShownAndStoredWithoutReload) {
  // Changes the configuration directly, so a second form is built to see the value; the fixture's
  // form was copied earlier. Unlike the thread count, a limit of 0 is stored as it is.
  config.download_speed_limit = 300;
  EXPECT_EQ(make_settings_form(config, false).download_speed_limit, 300u);
  form.download_speed_limit = 2048;
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Saved);
  EXPECT_EQ(config.download_speed_limit, 2048u);
  form.download_speed_limit = 0;
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Saved);
  EXPECT_EQ(config.download_speed_limit, 0u);
}

TEST_F(SaveSettings, ThreadCountIsClampedTo1Through16) {
  // Values out of range are corrected, not rejected: 0 becomes 1 and 17 becomes 16. UINT64_MAX
  // guards against a conversion to a narrower or signed type before the clamp.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1}, {1, 1}, {16, 16}, {17, 16}, {UINT64_MAX, 16}};
  for (auto [typed, stored] : cases) {
    form.download_threads = typed;
    ASSERT_NE(save_settings(form, config), SaveOutcome::Invalid);
    EXPECT_EQ(config.download_threads, stored) << typed;
  }
}

TEST_F(SaveSettings, TheFormsFolderIsStoredAndAloneNeedsNoReload) {
  form.client_dir = "/elsewhere";
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Saved);
  EXPECT_EQ(config.client_dir, std::filesystem::path("/elsewhere"));
  // An empty folder in the form overwrites the stored one; it does not mean "keep the old value".
  form.client_dir.reset();
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Saved);
  EXPECT_EQ(config.client_dir, std::nullopt);
}

TEST_F(SaveSettings, AnotherRowOrAnotherAddressOfTheSelectedServerReloads) {
  form.selected = 2;
  EXPECT_EQ(save_settings(form, config), SaveOutcome::ServerChanged);
  EXPECT_EQ(config.selected, 2u);

  // The first save already stored row 2 as selected, so this time the address is the only
  // difference and must cause the reload by itself.
  form.servers[2].api_base = "http://10.0.0.6:8080/api/";
  EXPECT_EQ(save_settings(form, config), SaveOutcome::ServerChanged);
  EXPECT_EQ(config.servers[2].api_base, "http://10.0.0.6:8080/api/");
}

TEST_F(SaveSettings, NamesAreTrimmedAndAddressesMadeCanonical) {
  // The address gets a lower-case host and a closing slash, which makes it equal to the stored
  // one. ServerChanged therefore comes from the new name of the selected server.
  form.servers[1] = {"  Альфа-2 \t", "  https://Alpha.Example.net  "};
  EXPECT_EQ(save_settings(form, config), SaveOutcome::ServerChanged);
  EXPECT_EQ(config.servers[1], (ServerPreset{"Альфа-2", "https://alpha.example.net/"}));
  EXPECT_EQ(form.servers[1].name, "  Альфа-2 \t") << "the form keeps what was typed";
}

TEST_F(SaveSettings, ACanonicalAddressTypedDifferentlyIsNoChange) {
  form.servers[1].api_base = " https://alpha.example.net ";
  form.servers[1].name = " Альфа ";
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Saved);
  EXPECT_EQ(config.servers, four_servers().servers);
}

TEST_F(SaveSettings, AnEmptyNameIsReportedOnceAndNothingChanges) {
  const Config before = config;
  // Two rows are wrong but one message is expected. The after_launch change is valid and must
  // still not be stored: a save takes over everything or nothing.
  form.servers[1].name = "   ";
  form.servers[3].name = "";
  form.after_launch = AfterLaunch::Minimize;
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Invalid);
  EXPECT_EQ(form.error, "У каждого сервера должно быть название");
  EXPECT_EQ(config, before);
  EXPECT_EQ(form.servers[1].name, "   ");
}

TEST_F(SaveSettings, ABadAddressNamesItsServer) {
  const Config before = config;
  // Row 3 is wrong as well, but row 2 is reported, so rows are checked one after the other; a
  // first pass over all names would have stopped at row 3. The message uses the trimmed name.
  form.servers[2] = {"  Бета ", "ftp://beta.example.net/"};
  form.servers[3] = {"", "also bad"};
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Invalid);
  EXPECT_EQ(form.error, "Бета: Адрес должен начинаться с http:// или https://");
  EXPECT_EQ(config, before);
}

TEST_F(SaveSettings, AValidSaveClearsAnEarlierError) {
  form.servers[0].name = "";
  ASSERT_EQ(save_settings(form, config), SaveOutcome::Invalid);
  form.servers[0].name = "Германия";
  EXPECT_EQ(save_settings(form, config), SaveOutcome::Saved);
  EXPECT_FALSE(form.error);
}

TEST_F(SaveSettings, DefaultListWithTheFourthSelectedSelectsItsLastEntry) {
  form.selected = 3;
  reset_servers_to_default(form);
  // The stored selection was row 1 with another address, so ending on the default server counts as
  // a change.
  EXPECT_EQ(save_settings(form, config), SaveOutcome::ServerChanged);
  EXPECT_EQ(config.servers, Config::defaults().servers);
  EXPECT_EQ(config.selected, 0u);
}

TEST_F(SaveSettings, AStaleSelectionIsClampedToTheLastEntry) {
  // With four rows, 9 becomes 3. The clamped index is compared with the stored 1, hence
  // ServerChanged.
  form.selected = 9;
  EXPECT_EQ(save_settings(form, config), SaveOutcome::ServerChanged);
  EXPECT_EQ(config.selected, 3u);
}

}  // namespace
}  // namespace velmora::ui
