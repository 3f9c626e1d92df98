// The shell's own texts: the language picked from the desktop's languages as the page picks it, and the
// texts read from the page's build, with English for a text a language lacks.
#include <gtest/gtest.h>

#include "shell/gtk/native_texts.hpp"

namespace {
using desktop_lib::shell::gtk::native_text_in;
using desktop_lib::shell::gtk::pick_language;

TEST(NativeTexts, TheLanguageIsThePagesPickFromTheFirstPreferredLanguage) {
  struct Row {
    std::vector<std::string> preferred;
    const char* language;
  };
  for (const Row& row : std::vector<Row>{
           {{"fr_FR", "fr"}, "fr"},
           {{"nl_BE"}, "nl"},
           {{"ES"}, "es"},
           {{"de_DE", "fr"}, "en"},  // only the first counts, as navigator.language is the first
           {{"en_GB"}, "en"},
           {{}, "en"},
       }) {
    EXPECT_EQ(pick_language(row.preferred), row.language) << (row.preferred.empty() ? "none" : row.preferred[0]);
  }
}

TEST(NativeTexts, TextsComeFromTheBundleWithEnglishForAMissingOne) {
  const std::string document =
      R"({"en":{"title.settings":"Settings","menubar.file":"File"},"fr":{"title.settings":"Réglages"}})";
  EXPECT_EQ(native_text_in(document, "fr", "title.settings"), "Réglages");
  EXPECT_EQ(native_text_in(document, "fr", "menubar.file"), "File");
  EXPECT_EQ(native_text_in(document, "nl", "title.settings"), "Settings");
  EXPECT_EQ(native_text_in(document, "fr", "menubar.none"), "menubar.none");
  EXPECT_EQ(native_text_in("not json", "fr", "menubar.file"), "menubar.file");
}

}  // namespace
