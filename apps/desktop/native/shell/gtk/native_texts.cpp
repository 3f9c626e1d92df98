/*
 * Resolves the shell's own texts from a JSON bundle read once from the page resources, in a
 * language chosen once from the desktop's preferences. A lookup tries that language, then English,
 * then returns the key itself. native_text_or treats that key echo as "missing" and returns the
 * caller's fallback instead.
 */
#include "shell/gtk/native_texts.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "quenrift/mail/json.hpp"
#include "shell/gtk/page_assets.hpp"

namespace desktop_lib::shell::gtk {
namespace {

namespace json = quenrift_mail_core::json;

// Only membership is checked, so the order has no effect.
constexpr std::array<std::string_view, 4> kLanguages{"en", "es", "fr", "nl"};

// Loaded on first use and kept; a missing bundle file yields "{}", so every lookup then returns
// its key.
const std::string& bundle_document() {
  static const std::string document = [] {
    GBytes* bytes = page_file("native-texts.json");
    if (bytes == nullptr) return std::string("{}");
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    return text;
  }();
  return document;
}

}  // namespace

std::string pick_language(const std::vector<std::string>& preferred) {
  // Only the first preference counts: "fr_FR" becomes "fr-fr", which is not listed, so it falls
  // back to "fr"; "de_DE" gives "en".
  if (preferred.empty()) return "en";
  std::string tag = preferred.front();
  if (const auto underscore = tag.find('_'); underscore != std::string::npos) tag[underscore] = '-';
  std::ranges::transform(tag, tag.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::ranges::find(kLanguages, tag) != kLanguages.end()) return tag;
  const std::string primary = tag.substr(0, tag.find('-'));
  if (std::ranges::find(kLanguages, primary) != kLanguages.end()) return primary;
  return "en";
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> kept;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string_view language = *name;
    // Drops variants carrying an encoding or modifier, such as "fr_FR.UTF-8" or "sr@latin",
    // keeping "fr_FR" and "fr".
    if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string_view::npos) continue;
    kept.emplace_back(language);
  }
  return kept;
}

std::string native_text_in(std::string_view document, std::string_view language, std::string_view key) {
  // The document is parsed again on every call; a document that is not a JSON object gives back
  // the key.
  auto tables = json::parse(document);
  if (!tables || !tables->is_object()) return std::string(key);
  for (std::string_view in : {language, std::string_view("en")}) {
    auto table = tables->find(std::string(in));
    if (table == tables->end() || !table->is_object()) continue;
    auto text = table->find(std::string(key));
    if (text != table->end() && text->is_string()) return text->get<std::string>();
  }
  return std::string(key);
}

std::string native_text(std::string_view key) {
  // Fixed for the life of the process on the first lookup.
  static const std::string language = pick_language(preferred_languages());
  return native_text_in(bundle_document(), language, key);
}

std::string native_text_or(std::string_view key, std::string_view fallback) {
  std::string text = native_text(key);
  // A text equal to its key counts as absent.
  return text == key ? std::string(fallback) : text;
}

std::string window_title(std::string_view label, std::string_view title) {
  if (label == "main") return native_text_or("title.main", title);
  if (label == "settings") return native_text_or("title.settings", title);
  if (label.starts_with("compose-")) return native_text_or("title.compose", title);
  return std::string(title);
}

}  // namespace desktop_lib::shell::gtk
