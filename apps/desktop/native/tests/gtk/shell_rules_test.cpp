// The GTK shell's display-free decisions: where a window may go, the title-bar style sheet, accelerators.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/shell_rules.hpp"

namespace {
using desktop_lib::shell::gtk::decide_navigation;
using desktop_lib::shell::gtk::Navigation;

struct NavigationCase {
  const char* url;
  bool new_window;
  bool user_link;
  Navigation expected;
};

// The table shows the rule. The program's own origin and about:srcdoc or about:blank stay in the
// window, and a different host or a user part is refused. The program's page never opens a second
// window. Web, mailto and tel addresses go outside only when user_link is set, and the scheme
// matches in any case. File, javascript, data and quenrift addresses are refused however they
// come.
TEST(ShellRules, WindowsStayOnTheProgramsOrigin) {
  const std::vector<NavigationCase> cases = {
      {"quenrift-app://localhost/index.html", false, false, Navigation::allow},
      {"quenrift-app://localhost/", false, true, Navigation::allow},
      {"about:srcdoc", false, false, Navigation::allow},
      {"about:blank", false, false, Navigation::allow},
      {"quenrift-app://elsewhere/index.html", false, false, Navigation::refuse},
      {"quenrift-app://user@localhost/index.html", false, false, Navigation::refuse},
      {"quenrift-app://localhost/index.html", true, true, Navigation::refuse},  // no second window of the page
      {"https://example.org/", false, false, Navigation::refuse},  // a script moving the window away
      {"https://example.org/", false, true, Navigation::open_outside},
      {"HTTP://example.org/", true, true, Navigation::open_outside},
      {"mailto:ann@example.org", true, true, Navigation::open_outside},
      {"tel:+123", false, true, Navigation::open_outside},
      {"file:///etc/passwd", false, true, Navigation::refuse},
      {"javascript:alert(1)", true, true, Navigation::refuse},
      {"quenrift://setup?email=a", false, true, Navigation::refuse},
      {"data:text/html,<b>x</b>", false, true, Navigation::refuse},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(decide_navigation(row.url, row.new_window, row.user_link), row.expected) << row.url;
  }
}

// 28/255 and 30/255 must come out as the integers 28 and 30, and the alpha with three decimals and
// a dot.
TEST(ShellRules, TitlebarColourIsWrittenTheSameInEveryLocale) {
  desktop_lib::shell::Rgba fill{28.0 / 255.0, 28.0 / 255.0, 30.0 / 255.0, 0.4};
  std::string expected = desktop_lib::shell::gtk::titlebar_css(fill, {0, 0, 0, 0});
  EXPECT_NE(expected.find("background: rgba(28,28,30,0.400);"), std::string::npos) << expected;
  EXPECT_NE(expected.find("headerbar.quenrift-titlebar:backdrop"), std::string::npos);

  // In these locales printf-style formatting writes 0,400. The first one installed is switched to,
  // and if none is installed, the comparison is skipped.
  const char* comma_locales[] = {"fr_FR.UTF-8", "de_DE.UTF-8", "nl_NL.UTF-8", "es_ES.UTF-8"};
  bool switched = false;
  for (const char* name : comma_locales) switched = switched || std::setlocale(LC_ALL, name) != nullptr;
  if (switched) {
    EXPECT_EQ(desktop_lib::shell::gtk::titlebar_css(fill, {0, 0, 0, 0}), expected);
  }
  // Restores the C locale so the tests that follow format numbers as before.
  std::setlocale(LC_ALL, "C");

  // Out-of-range parts are clamped: -1 to 0, 2 to 255, NaN to 0, and an infinite alpha to 1.000.
  std::string odd = desktop_lib::shell::gtk::titlebar_css(
      {-1.0, 2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}, {0, 0, 0, 0});
  EXPECT_NE(odd.find("rgba(0,255,0,1.000)"), std::string::npos) << odd;
}

// CmdOrCtrl becomes <Control> and Shift becomes <Shift>, the key is lowercased and Comma is spelt
// comma. An empty string, an unknown modifier or no key gives nullopt.
TEST(ShellRules, AcceleratorsAreSpeltForGtk) {
  using desktop_lib::shell::gtk::gtk_accelerator;
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+Comma"), "<Control>comma");
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+N"), "<Control>n");
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+Shift+N"), "<Control><Shift>n");
  EXPECT_EQ(gtk_accelerator(""), std::nullopt);
  EXPECT_EQ(gtk_accelerator("Hyper+N"), std::nullopt);
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+"), std::nullopt);
}

// The extension matches in any case, and an unknown one gets application/octet-stream.
TEST(ShellRules, ModulesAndStylesAreTypedForTheBrowser) {
  using desktop_lib::shell::gtk::content_type_for;
  EXPECT_EQ(content_type_for("assets/index-1a2b.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("sounds/new-mail.wav"), "audio/wav");
  EXPECT_EQ(content_type_for("unknown.bin"), "application/octet-stream");
}

// Names match in any case, and an empty or blank name counts as software. LLVM alone inside a
// GPU's name does not.
TEST(ShellRules, SoftwareRasterisersAreToldFromGpus) {
  using desktop_lib::shell::gtk::is_software_renderer;
  const std::vector<std::pair<const char*, bool>> cases = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa X11 swrast", true},
      {"Google SwiftShader", true},
      {"LLVMPIPE (LLVM 16.0.6, 128 bits)", true},
      {"", true},
      {"   ", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},  // LLVM, but a GPU
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"virgl (Intel(R) UHD Graphics 620)", false},
      {"Apple M1", false},
  };
  for (const auto& [name, software] : cases) EXPECT_EQ(is_software_renderer(name), software) << name;
}

}  // namespace
