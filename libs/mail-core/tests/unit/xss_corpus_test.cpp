// Public XSS and sanitiser-bypass vectors (tests/xss, see its README) through the e-mail HTML sanitiser:
// every cleaned vector must read back inert and stable, and nothing of the whole corpus may run in a browser.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "quenrift/mail/render.hpp"
#include "quenrift/mail/utf8.hpp"
#include "sanitize_oracle.hpp"

namespace {

using quenrift_mail_core::text::sanitize_email_html;

const std::filesystem::path corpus_root = std::filesystem::path(QUENRIFT_SOURCE_DIR) / "libs/mail-core/tests/xss";

struct Vector {
  std::string origin;  // file and line
  std::string html;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

unsigned hex_value(std::string_view digits) { return static_cast<unsigned>(std::stoul(std::string(digits), nullptr, 16)); }

// The double-quoted script string literal starting at `pos` (on its quote), decoded as a script engine
// does; `pos` ends after the closing quote.
std::string script_string(std::string_view text, std::size_t& pos) {
  std::string out;
  for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
    if (text[pos] != '\\') {
      out += text[pos];
      continue;
    }
    const char escaped = text[++pos];
    switch (escaped) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '0': out += '\0'; break;
      case 'x':
        append_utf8(out, hex_value(text.substr(pos + 1, 2)));
        pos += 2;
        break;
      case 'u': {
        unsigned code = hex_value(text.substr(pos + 1, 4));
        pos += 4;
        if (code >= 0xD800 && code < 0xDC00 && text.substr(pos + 1, 2) == "\\u") {
          const unsigned low = hex_value(text.substr(pos + 3, 4));
          if (low >= 0xDC00 && low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            pos += 6;
          }
        }
        append_utf8(out, code);
        break;
      }
      default: out += escaped;  // a quote, a backslash, or a letter that stands for itself
    }
  }
  ++pos;
  return out;
}

// The "payload" strings of a sanitiser test suite's fixture module (an array of records in script syntax).
std::vector<Vector> fixture_payloads(const std::string& name) {
  const std::string text = read_file(corpus_root / name);
  std::vector<Vector> vectors;
  constexpr std::string_view key = "\"payload\"";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    const std::size_t line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    at = text.find_first_not_of(" \t\r\n:", at + key.size());
    if (at == std::string::npos || text[at] != '"') {
      ADD_FAILURE() << name << ":" << line << ": payload is not a string";
      break;
    }
    vectors.push_back({name + ":" + std::to_string(line), script_string(text, at)});
  }
  return vectors;
}

// One vector per non-empty line (line ends, LF or CRLF, are not part of it).
std::vector<Vector> line_vectors(const std::string& name) {
  const std::string text = read_file(corpus_root / name);
  std::vector<Vector> vectors;
  std::size_t line = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string vector = text.substr(start, end - start);
    if (vector.ends_with('\r')) vector.pop_back();
    ++line;
    if (!vector.empty()) vectors.push_back({name + ":" + std::to_string(line), std::move(vector)});
    start = end + 1;
  }
  return vectors;
}

const std::vector<Vector>& corpus() {
  static const std::vector<Vector> all = [] {
    std::vector<Vector> vectors = fixture_payloads("dompurify/expect.mjs");
    for (const auto& entry : std::filesystem::directory_iterator(corpus_root / "payloads-all-the-things")) {
      if (entry.path().extension() != ".txt") continue;
      auto lines = line_vectors("payloads-all-the-things/" + entry.path().filename().string());
      vectors.insert(vectors.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    return vectors;
  }();
  return all;
}

TEST(XssCorpus, IsComplete) {
  // The fixture module's records all load, and every list file gives its lines.
  EXPECT_EQ(fixture_payloads("dompurify/expect.mjs").size(), 223u);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_root / "payloads-all-the-things")) {
    if (entry.path().extension() != ".txt") continue;
    ++files;
    EXPECT_FALSE(line_vectors("payloads-all-the-things/" + entry.path().filename().string()).empty()) << entry.path();
  }
  EXPECT_EQ(files, 11u);
  EXPECT_GT(corpus().size(), 2000u);
}

TEST(XssCorpus, EveryVectorCleansToInertStableUtf8) {
  for (const Vector& vector : corpus()) {
    SCOPED_TRACE(vector.origin + ": " + vector.html);
    const std::string once = sanitize_email_html(vector.html);
    EXPECT_TRUE(quenrift_mail_core::utf8::valid(once));
    EXPECT_EQ(quenrift_test::active_content(once), std::vector<std::string>{}) << once;
    EXPECT_EQ(sanitize_email_html(once), once);
  }
}

// The same vectors where a message puts them: inside a table, a list, a link, an attribute value, a comment,
// or elements the sanitiser removes but whose parsing rules still shape what follows.
TEST(XssCorpus, VectorsInsideOtherMarkupCleanToInertStableUtf8) {
  const std::vector<std::pair<std::string, std::string>> contexts = {
      {"<table><tr>", ""}, {"<select>", ""}, {"<svg>", ""}, {"<math><mtext>", ""}, {"<p>", ""},
      {"<a href=\"https://e.example/\">", ""}, {"<noscript>", ""}, {"<style>", ""}, {"<template>", ""},
      {"<textarea>", ""}, {"<noembed>", ""}, {"<object>", ""}, {"<form>", ""}, {"<li>", ""},
      {"<div title=\"", "\">"}, {"<!--", "-->"}, {"<frameset>", ""}};
  for (const auto& [before, after] : contexts) {
    for (const Vector& vector : corpus()) {
      const std::string input = before + vector.html + after;
      SCOPED_TRACE(vector.origin + ": " + input);
      const std::string once = sanitize_email_html(input);
      EXPECT_TRUE(quenrift_mail_core::utf8::valid(once));
      EXPECT_EQ(quenrift_test::active_content(once), std::vector<std::string>{}) << once;
      EXPECT_EQ(sanitize_email_html(once), once);
    }
  }
}

// The whole cleaned corpus in one page (without any content-security policy): nothing may run, no handler,
// timer, frame, script or navigation, and only images and style sheets may ask for anything.
TEST(XssCorpus, NothingRunsInABrowser) {
  if (!std::filesystem::exists(quenrift_test::kChromium)) GTEST_SKIP() << "chromium is not installed";
  // The page notices a handler that runs and a frame that loads, so a clean result below means something.
  const std::string control = quenrift_test::root_tag(quenrift_test::run_in_browser(
      quenrift_test::browser_page({"<img src=x onerror=alert(1)>", "<iframe src=\"http://a.example/\"></iframe>"})));
  EXPECT_NE(control.find("data-fired"), std::string::npos) << control;
  EXPECT_NE(control.find("request by iframe"), std::string::npos) << control;

  std::vector<std::string> cleaned;
  for (const Vector& vector : corpus()) cleaned.push_back(sanitize_email_html(vector.html));
  const std::string root = quenrift_test::root_tag(quenrift_test::run_in_browser(quenrift_test::browser_page(cleaned)));
  EXPECT_NE(root.find("data-report=\"clean\""), std::string::npos) << root;
  EXPECT_EQ(root.find("data-fired"), std::string::npos) << root;
}

}  // namespace
