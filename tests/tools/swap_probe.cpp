// Test helper for the restart test: stands in for the running launcher.
// Copied to a folder of its own and started there as
//
//   swap-probe swap
//
// it puts the "{exe}.update" that the test left beside it in place of its
// own file with the self-update's swap (the system's method), then asks the
// window's restart service to start the launcher again, as "Перезапустить
// сейчас" does, and ends. Exit 0 when both worked, 1 with the error on
// standard error when one failed. Any other command line does nothing and
// exits 2, so that a start of this very file again (the fault the test
// looks for) ends at once.
#include <iostream>
#include <string_view>

#include "platform/platform.h"
#include "selfupdate/selfupdate.h"
#include "ui/app/app.h"

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc != 2 || std::string_view(argv[1]) != "swap") return 2;
  auto exe = platform::current_exe_path();
  if (!exe) {
    std::cerr << "swap-probe: " << platform::describe_error(exe.error()) << "\n";
    return 1;
  }
  if (auto swapped = selfupdate::swap_in(*exe, selfupdate::native_swap_method()); !swapped) {
    std::cerr << "swap-probe: " << swapped.error().text() << "\n";
    return 1;
  }
  if (auto restarted = ui::default_services().restart_launcher(); !restarted) {
    std::cerr << "swap-probe: " << restarted.error() << "\n";
    return 1;
  }
  return 0;
}
