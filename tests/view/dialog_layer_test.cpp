// The dialog layer on a window-less Dear ImGui context: the modal takes
// clicks outside it and Escape as Close (not while a registration is being
// sent), a click in the frame a dialog opens belongs to its opener, the
// edited dialog goes back into App, and the registration fields keep their
// character limits while typing and pasting.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ui/app/app.h"
#include "ui/view/dialogs.h"

namespace velmora::ui {
namespace {

// Key indices the test's "keyboard" uses.
enum Key { kEscape = 1, kTab, kV, kHome };

std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string repeated(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

class DialogLayer : public ::testing::Test {
 protected:
  DialogLayer() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1000.0f, 640.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    io.KeyMap[ImGuiKey_Tab] = kTab;
    io.KeyMap[ImGuiKey_V] = kV;
    io.KeyMap[ImGuiKey_Home] = kHome;
    fonts_.load(io, fonts::UiFonts{});  // the toolkit's built-in font at every size
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    install_style(ImGui::GetStyle());
  }
  ~DialogLayer() override { ImGui::DestroyContext(context_); }

  // One frame; the action the layer returned.
  DialogAction frame() {
    ImGui::NewFrame();
    DialogAction action = draw_dialog_layer(app_, fonts_, placement_);
    ImGui::Render();
    return action;
  }

  // Frames until the dialog has been laid out at its size.
  void settle() {
    for (int i = 0; i < 4; ++i) frame();
  }

  ImRect dialog_rect() const {
    ImGuiWindow* window = ImGui::FindWindowByName("##dialog");
    return window ? window->Rect() : ImRect();
  }

  // A press and a release at `at`; the first action that is not None.
  DialogAction click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = true;
    DialogAction first = frame();
    io.MouseDown[0] = false;
    DialogAction second = frame();
    return std::holds_alternative<action::None>(first) ? second : first;
  }

  DialogAction press(Key key, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeysDown[key] = true;
    DialogAction first = frame();
    io.KeysDown[key] = false;
    io.KeyCtrl = false;
    DialogAction second = frame();
    return std::holds_alternative<action::None>(first) ? second : first;
  }

  void type(const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    frame();
    frame();
  }

  RegistrationDialog& registration() { return std::get<RegistrationDialog>(*app_.dialog); }

  ImGuiContext* context_;
  Fonts fonts_;
  DialogPlacement placement_;
  // Without a game folder App opens the folder prompt.
  App app_{Config{}, std::nullopt, AppServices{}, WindowHooks{}};
};

TEST_F(DialogLayer, ClickOutsideAndEscapeClose) {
  RegistrationDialog sending;
  sending.sending = true;
  struct Case {
    const char* name;
    Dialog dialog;
    bool closes;
  };
  const Case cases[] = {
      {"notice", info_notice("Отменено", "Операция отменена."), true},
      {"folder prompt", dialog::FolderPrompt{}, true},
      {"settings", SettingsForm{}, true},
      {"registration", RegistrationDialog{}, true},
      {"registration being sent", sending, false},
  };
  for (const Case& c : cases) {
    for (const char* how : {"outside click", "escape", "inside click"}) {
      app_.dialog = c.dialog;
      settle();
      const ImRect rect = dialog_rect();
      ASSERT_GT(rect.GetWidth(), 100.0f) << c.name;
      DialogAction action;
      if (std::string_view(how) == "outside click")
        action = click(ImVec2(rect.Min.x - 20.0f, rect.Min.y - 20.0f));
      else if (std::string_view(how) == "escape")
        action = press(kEscape);
      else
        action = click(ImVec2(rect.Min.x + 4.0f, rect.Min.y + 4.0f));  // the frame's margin, no widget
      const bool closes = c.closes && std::string_view(how) != "inside click";
      EXPECT_EQ(std::holds_alternative<action::Close>(action), closes) << c.name << ", " << how;
      if (!closes) EXPECT_TRUE(std::holds_alternative<action::None>(action)) << c.name << ", " << how;
      ASSERT_TRUE(app_.dialog) << c.name << ": the dialog goes back into App";
      EXPECT_EQ(app_.dialog->index(), c.dialog.index()) << c.name;
    }
  }
}

TEST_F(DialogLayer, ClickInTheFrameADialogOpensIsNotADismissal) {
  app_.dialog.reset();
  settle();
  EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
  app_.dialog = dialog::Notice{"Игра запущена", "Закройте Drovnika.exe, чтобы проверить файлы.", false};
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(5.0f, 5.0f);
  io.MouseDown[0] = true;
  EXPECT_TRUE(std::holds_alternative<action::None>(frame()));
  io.MouseDown[0] = false;
  EXPECT_TRUE(std::holds_alternative<action::None>(frame()));
  EXPECT_NE(ImGui::GetTopMostPopupModal(), nullptr);
}

TEST_F(DialogLayer, WithoutADialogTheModalGoesAndTheWindowTakesThePointerAgain) {
  settle();
  ASSERT_NE(ImGui::GetTopMostPopupModal(), nullptr);
  app_.dialog.reset();
  EXPECT_TRUE(std::holds_alternative<action::None>(frame()));
  EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
  EXPECT_FALSE(app_.dialog);
}

TEST_F(DialogLayer, RegistrationFieldsKeepTheirCharacterLimitsWhenTypingAndPasting) {
  app_.dialog = RegistrationDialog{};
  settle();
  press(kTab);  // the e-mail field
  type(repeated("a", 70).c_str());
  EXPECT_EQ(registration().email, repeated("a", kEmailLimit));

  press(kTab);  // the nickname field: characters, not bytes
  type(repeated("Ж", 30).c_str());
  EXPECT_EQ(registration().nickname, repeated("Ж", kNicknameLimit));
  EXPECT_EQ(characters(registration().nickname), kNicknameLimit);
  press(kHome);  // typed at the start of a full field: the typed letter goes, not the last one
  type("Q");
  EXPECT_EQ(registration().nickname, repeated("Ж", kNicknameLimit));

  press(kTab);  // the password field: a paste is cut at the limit
  type("ab");
  ImGui::SetClipboardText(repeated("0123456789", 4).c_str());
  press(kV, /*ctrl=*/true);
  EXPECT_EQ(registration().password, "ab" + repeated("0123456789", 3));
  type("x");  // full: nothing more goes in
  EXPECT_EQ(characters(registration().password), kPasswordLimit);
  EXPECT_EQ(registration().password, "ab" + repeated("0123456789", 3));
}

}  // namespace
}  // namespace velmora::ui
