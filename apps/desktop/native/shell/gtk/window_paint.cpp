/*
 * Keeps the header bar's fill colour across runs in a one-line cache file and paints each web
 * view's backdrop from it. starting_fill reads the line remember_fill wrote and falls back to a
 * light or dark default chosen by the theme setting.
 */
#include "shell/gtk/window_paint.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/gtk/shell_rules.hpp"

namespace desktop_lib::shell::gtk {
namespace {

std::filesystem::path fill_file() {
  return std::filesystem::path(g_get_user_cache_dir()) / "app.vostrale.quenrift" / "titlebar-fill";
}

// "red green blue alpha", each 0..1 with a full stop for the decimal point whatever the locale.
std::optional<Rgba> read_fill(const std::string& text) {
  // Exactly four values are read in order, with spaces skipped before each; anything after the
  // fourth is ignored. One unparsable, infinite or out-of-range value rejects the whole line.
  std::array<double, 4> values{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (double& value : values) {
    while (at < end && *at == ' ') ++at;
    auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || !std::isfinite(value) || value < 0 || value > 1) return std::nullopt;
    at = next;
  }
  return Rgba{values[0], values[1], values[2], values[3]};
}

std::string write_fill(Rgba fill) {
  std::string text;
  for (double value : {fill.red, fill.green, fill.blue, fill.alpha}) {
    char buffer[32];
    // Fixed with six decimals, e.g. 0.4 becomes "0.400000"; to_chars and from_chars ignore the
    // locale, so read_fill always reads back what is written here.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    // An empty text tells remember_fill to write nothing.
    if (error != std::errc()) return {};
    if (!text.empty()) text += ' ';
    text.append(buffer, end);
  }
  return text + "\n";
}

}  // namespace

Rgba starting_fill() {
  std::ifstream in(fill_file());
  std::string line;
  if (in && std::getline(in, line)) {
    if (auto fill = read_fill(line)) return *fill;
  }
  gboolean dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  // Used when the file is missing or unreadable: near-black or near-white, both at alpha 0.4.
  return dark ? Rgba{28.0 / 255.0, 28.0 / 255.0, 30.0 / 255.0, 0.4} : Rgba{244.0 / 255.0, 244.0 / 255.0, 246.0 / 255.0, 0.4};
}

void remember_fill(Rgba fill) {
  const std::string text = write_fill(fill);
  if (text.empty()) return;
  std::error_code error;
  const std::filesystem::path file = fill_file();
  std::filesystem::create_directories(file.parent_path(), error);
  // The line goes to a ".part" file that is renamed over the old one. A failed write or rename
  // leaves the old file as it was.
  const std::filesystem::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    if (!(out << text)) return;
  }
  std::filesystem::rename(part, file, error);
}

void paint_canvas_opaque(WebKitUserContentManager* content) {
  // User-level and important: above the page's own rules and the opacity it writes on its root element.
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      ":root { --bg-alpha: 1 !important; background: var(--canvas) !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

void paint_backdrop(WebKitWebView* view, Rgba fill, bool opaque) {
  const Rgba canvas = page_canvas(fill);
  GdkRGBA backdrop{static_cast<float>(canvas.red), static_cast<float>(canvas.green), static_cast<float>(canvas.blue),
                   1.0F};
  // Without an opaque window the view's backdrop is fully transparent. Otherwise it is the page's
  // canvas colour at full alpha.
  if (!opaque) backdrop = GdkRGBA{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &backdrop);
}

}  // namespace desktop_lib::shell::gtk
