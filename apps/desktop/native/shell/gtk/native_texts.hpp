#pragma once
// The shell's own texts (window titles, the menu bar, the sentences it shows over a page or instead of the
// program) in the language the page shows. The texts come from the page's build ("native-texts.json", made
// from the page's translations), so that the page and the shell say the same words; English stands in for
// a text the chosen language lacks, and the key itself for one the bundle lacks.

#include <string>
#include <string_view>
#include <vector>

namespace desktop_lib::shell::gtk {

// The language the page picks from the desktop's first preferred language ("fr_FR", "nl-BE", "es"): an
// exact match among en, es, fr and nl, else its part before the first "-", else English.
std::string pick_language(const std::vector<std::string>& preferred);

// The desktop's preferred languages as the web views get them: g_get_language_names() without encodings,
// modifiers, "C" or "POSIX".
std::vector<std::string> preferred_languages();

// `key` in `language`, from the `document` (the bundle's JSON: {"en": {key: text}, "fr": {...}, ...}).
std::string native_text_in(std::string_view document, std::string_view language, std::string_view key);

// `key` in the page's language, from the program's bundle.
std::string native_text(std::string_view key);
// The same, or `fallback` when the bundle has no text for `key`.
std::string native_text_or(std::string_view key, std::string_view fallback);

// The title of the window labelled `label` in the page's language ("main", "settings", "compose-<n>"), or
// `title` for any other window.
std::string window_title(std::string_view label, std::string_view title);

}  // namespace desktop_lib::shell::gtk
