/*
 * Holds the GTK shell's string and colour rules. Colours are clamped to 0..1 and written as CSS
 * bytes with a locale-independent alpha, and the title-bar ink is chosen by contrast ratio.
 * Accelerators and file suffixes are mapped through small fixed tables, and URLs are judged by
 * scheme through GLib's URI parsers. Nothing here touches a display, so each function gives the
 * same answer for the same input.
 */
#include "shell/gtk/shell_rules.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

namespace desktop_lib::shell::gtk {
namespace {

double unit(double value) {
  if (!std::isfinite(value)) return value > 0 ? 1.0 : 0.0;  // NaN and -inf: 0; +inf: 1
  return std::clamp(value, 0.0, 1.0);
}

// Rounds to the nearest byte: 0.5 gives lround(127.5) = 128.
std::string byte_of(double value) { return std::to_string(static_cast<int>(std::lround(unit(value) * 255.0))); }

std::string alpha_of(double value) {
  char buffer[32];
  // Writes fixed notation with three places, without regard to locale, so 0.5 becomes "0.500" even
  // where the decimal separator is a comma.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, unit(value), std::chars_format::fixed, 3);
  if (error != std::errc()) return "1";
  return std::string(buffer, end);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

std::optional<std::string> scheme_of(std::string_view url) {
  std::string text(url);
  // The result is null when the text does not begin with a valid scheme, as in "example.com" with
  // no colon.
  char* scheme = g_uri_parse_scheme(text.c_str());
  if (scheme == nullptr) return std::nullopt;
  std::string result = lower(scheme);
  g_free(scheme);
  return result;
}

struct FreeGUri {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool is_own_page(std::string_view url) {
  std::string text(url);
  std::unique_ptr<GUri, FreeGUri> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return false;
  const char* host = g_uri_get_host(uri.get());
  return std::string_view(g_uri_get_scheme(uri.get())) == kPageScheme && host != nullptr &&
         std::string_view(host) == kPageHost && g_uri_get_userinfo(uri.get()) == nullptr &&
         g_uri_get_port(uri.get()) == -1;
}

}  // namespace

std::string page_url(std::string_view entry) {
  return std::string(kPageScheme) + "://" + kPageHost + "/" + std::string(entry);
}

namespace {

std::string css_colour(Rgba colour) {
  // For example, {1, 0.5, 0, 0.25} gives "rgba(255,128,0,0.250)".
  return "rgba(" + byte_of(colour.red) + "," + byte_of(colour.green) + "," + byte_of(colour.blue) + "," +
         alpha_of(colour.alpha) + ")";
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(Rgba colour) {
  auto channel = [](double value) {
    // Each channel is first rounded to its byte, so the luminance is that of the colour css_colour
    // writes; the sRGB curve is then undone.
    value = std::lround(unit(value) * 255.0) / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red) + 0.7152 * channel(colour.green) + 0.0722 * channel(colour.blue);
}

double contrast(Rgba a, Rgba b) {
  const double la = luminance(a), lb = luminance(b);
  // The ratio runs from 1 (equal luminance) to 21: white on black gives 1.05 / 0.05.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The page's ink in its light theme (near black) and its dark one (white).
constexpr Rgba kDarkInk{22.0 / 255.0, 22.0 / 255.0, 24.0 / 255.0, 1.0};
constexpr Rgba kLightInk{1.0, 1.0, 1.0, 1.0};
// The mixed theme's side-column grey; page_canvas maps this fill to kMixedCanvas.
constexpr Rgba kMixedFill{58.0 / 255.0, 58.0 / 255.0, 60.0 / 255.0, 1.0};
constexpr Rgba kMixedCanvas{247.0 / 255.0, 247.0 / 255.0, 248.0 / 255.0, 1.0};

}  // namespace

std::string titlebar_css(Rgba fill, Rgba window) {
  const std::string colour = css_colour(fill);
  // The ink with the higher ratio wins, and a tie goes to the light ink. For the kMixedFill grey,
  // white gives about 11.4 against about 1.6 for the dark ink.
  const Rgba ink = contrast(kLightInk, fill) >= contrast(kDarkInk, fill) ? kLightInk : kDarkInk;
  const std::string text = css_colour(ink);
  // The theme dims an unfocused window's title and buttons, and paints its own colours on the menu bar;
  // here they keep the ink, which reads on the fill.
  return "headerbar.quenrift-titlebar, headerbar.quenrift-titlebar:backdrop { background: " + colour +
         "; color: " + text + "; box-shadow: none; border-bottom: none; }\n"
         "headerbar.quenrift-titlebar .title, headerbar.quenrift-titlebar:backdrop .title { color: " + text +
         "; filter: none; }\n"
         "headerbar.quenrift-titlebar windowcontrols button, headerbar.quenrift-titlebar windowcontrols "
         "button:backdrop { color: " + text + "; background: none; border-color: transparent; box-shadow: none; }\n"
         "headerbar.quenrift-titlebar windowcontrols button:hover { background: alpha(" + text + ", 0.15); }\n"
         "headerbar.quenrift-titlebar windowcontrols button:active { background: alpha(" + text + ", 0.3); }\n"
         "window.quenrift { background: " + css_colour(window) + "; }\n"
         "window.quenrift menubar, window.quenrift menubar:backdrop { background: " + colour + "; color: " + text +
         "; box-shadow: none; }\n"
         "window.quenrift menubar > item, window.quenrift menubar > item:backdrop, window.quenrift menubar > "
         "item:selected { color: " + text + "; }\n"
         "window.quenrift menubar > item:selected { box-shadow: inset 0 -3px alpha(" + text + ", 0.6); }\n"
         // The menus that open from the bar keep the theme's own colours.
         "window.quenrift menubar popover { color: @theme_fg_color; }\n";
}

// Compares the written CSS, so red 1.0 and 0.999 (both byte 255) count as the same.
bool same_colour(Rgba a, Rgba b) { return css_colour(a) == css_colour(b); }

Rgba page_canvas(Rgba fill) {
  Rgba canvas{unit(fill.red), unit(fill.green), unit(fill.blue), 1.0};
  // Compared as bytes, so a fill within half a byte of the grey still counts as the mixed theme.
  const bool mixed = std::lround(canvas.red * 255) == std::lround(kMixedFill.red * 255) &&
                     std::lround(canvas.green * 255) == std::lround(kMixedFill.green * 255) &&
                     std::lround(canvas.blue * 255) == std::lround(kMixedFill.blue * 255);
  return mixed ? kMixedCanvas : canvas;
}

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kModifiers{{
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"}, {"ctrl", "<Control>"},
      {"control", "<Control>"},   {"shift", "<Shift>"},              {"alt", "<Alt>"},
  }};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kKeys{{
      {"comma", "comma"}, {"period", "period"}, {"plus", "plus"}, {"minus", "minus"},
  }};
  std::string result;
  std::string_view rest = accelerator;
  // Splits on '+' from the left. Every part before the last must be a modifier, and the last part
  // is the key: "Ctrl+Shift+K" gives "<Control><Shift>k".
  while (!rest.empty()) {
    std::size_t plus = rest.find('+');
    std::string part = lower(rest.substr(0, plus));
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
    if (rest.empty()) {  // the key itself
      for (auto [name, key] : kKeys) {
        if (part == name) return result + std::string(key);
      }
      // A single letter or digit stands for itself in lower case; other names, such as F5 or
      // Space, are refused.
      if (part.size() == 1 && g_ascii_isalnum(part[0])) return result + part;
      return std::nullopt;
    }
    auto modifier = std::find_if(kModifiers.begin(), kModifiers.end(), [&](auto& m) { return m.first == part; });
    if (modifier == kModifiers.end()) return std::nullopt;
    result += modifier->second;
  }
  // Reached only for an empty accelerator: once a part is read, the loop ends by returning at the
  // key, so "Ctrl+" fails above with an empty key.
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},        {".svg", "image/svg+xml"},
      {".png", "image/png"},                {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},             {".woff2", "font/woff2"},
      {".woff", "font/woff"},               {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},               {".ogg", "audio/ogg"},
      {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"},
  }};
  for (auto [suffix, type] : kTypes) {
    // Suffixes match case-insensitively, so "LOGO.PNG" gives image/png; a name with no listed
    // suffix falls through to application/octet-stream.
    if (path.size() >= suffix.size() && lower(path.substr(path.size() - suffix.size())) == suffix) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

bool opener_allows(std::string_view url) {
  auto scheme = scheme_of(url);
  // The scheme is lowered first, so "HTTPS:" and "MailTo:" links are allowed too.
  return scheme && (*scheme == "http" || *scheme == "https" || *scheme == "mailto" || *scheme == "tel");
}

Navigation decide_navigation(std::string_view url, bool new_window, bool user_link) {
  // A new-window request is never allowed inside, even for the program's own page; about:blank and
  // about:srcdoc pass only in the same window.
  if (!new_window && (is_own_page(url) || url == "about:blank" || url == "about:srcdoc")) return Navigation::allow;
  // Everything else leaves only when the user clicked it and its scheme is listed, so a new window
  // for the program's own page is refused.
  if (user_link && opener_allows(url)) return Navigation::open_outside;
  return Navigation::refuse;
}

// Mesa's rasterisers (llvmpipe, softpipe, the classic swrast and its "Software Rasterizer") and the other
// CPU implementations a desktop may carry.
bool is_software_renderer(std::string_view gl_renderer) {
  std::string name = lower(gl_renderer);
  // A name that is empty, or holds only spaces and tabs, counts as software.
  if (name.find_first_not_of(" \t") == std::string::npos) return true;
  // Markers match as substrings of the lowered name, so any renderer string that contains
  // "llvmpipe", in any case, counts.
  for (std::string_view marker : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
    if (name.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace desktop_lib::shell::gtk
