// Sanitiser throughput on generated newsletters (nested layout tables, inline styles, tracking pixels,
// 1 KB to 500 KB) against the floor of the HTML parser reading the same input alone.

#include <gumbo.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "quenrift/mail/render.hpp"

namespace {

// Appends rows until the size reaches target_bytes, so a document exceeds the target by up to one
// row plus the footer. The colour and tracking id come from random, so each call's rows differ.
std::string newsletter(std::mt19937& random, std::size_t target_bytes) {
  std::string html =
      "<html><head><meta charset=\"utf-8\"><title>Weekly news</title><style>td{font-family:Arial,sans-serif}"
      ".btn{background:#0066cc;color:#fff;padding:8px 16px}</style></head><body bgcolor=\"#f4f4f4\">"
      "<center><table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" align=\"center\">";
  int item = 0;
  while (html.size() < target_bytes) {
    ++item;
    // Gives 0 to 0xFFFFFE, printed with %06x as six hex digits.
    const int colour = static_cast<int>(random() % 0xFFFFFF);
    char row[2048];
    std::snprintf(row, sizeof row,
                  "<tr><td style=\"padding:12px 24px;background-color:#%06x\" valign=\"top\">"
                  "<table width=\"100%%\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
                  "<td width=\"120\"><a href=\"https://news.example.com/r/%d?utm_source=mail&amp;utm_id=%u\">"
                  "<img src=\"https://cdn.example.com/img/%d.jpg\" width=\"120\" height=\"80\" alt=\"Item %d\" "
                  "style=\"display:block;border:0\"></a></td>"
                  "<td style=\"font-size:14px;line-height:20px;color:#333333\"><h2 style=\"margin:0\">Story %d</h2>"
                  "<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit &amp; sed do eiusmod tempor "
                  "<span class=\"x%d\">incididunt</span> ut labore et dolore magna aliqua.&nbsp;</p>"
                  "<a class=\"btn\" href=\"https://news.example.com/a/%d\" onclick=\"track(%d)\">Read more</a>"
                  "<!-- item %d --></td></tr></table></td></tr>",
                  colour, item, static_cast<unsigned>(random()), item, item, item, item, item, item, item);
    html += row;
  }
  html +=
      "<tr><td><font face=\"Verdana\" size=\"1\" color=\"#999\">Unsubscribe</font>"
      "<img src=\"https://t.example.com/open.gif?u=1\" width=\"1\" height=\"1\"></td></tr>"
      "</table></center></body></html>";
  return html;
}

// Runs work once and returns its wall time on the steady clock.
template <typename Work>
double seconds(const Work& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  // A fixed seed makes the corpus the same in every run.
  std::mt19937 random(42);
  std::vector<std::string> corpus;
  std::size_t total = 0;
  // Sizes grow by half with integer division: 1024, 1536, 2304, ... up to 448398, and the next
  // (672597) passes 500 KB. That gives 16 sizes with three documents each, 48 in all.
  for (std::size_t size = 1024; size <= 500 * 1024; size = size * 3 / 2) {
    for (int copy = 0; copy < 3; ++copy) {
      corpus.push_back(newsletter(random, size));
      total += corpus.back().size();
    }
  }
  constexpr int rounds = 5;
  // Parse and sanitiser results are summed here and printed, so their work is used.
  std::size_t sink = 0;
  const double parse_only = seconds([&] {
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& html : corpus) {
        GumboOptions options = kGumboDefaultOptions;
        // The parser reads each document as a fragment in a body context, and a max_errors of 0
        // keeps it from recording parse errors.
        options.fragment_context = GUMBO_TAG_BODY;
        options.max_errors = 0;
        GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
        // Reading the root's child count touches the output before it is freed.
        sink += output->root->v.element.children.length;
        gumbo_destroy_output(&kGumboDefaultOptions, output);
      }
    }
  });
  const double sanitise = seconds([&] {
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& html : corpus) sink += quenrift_mail_core::text::sanitize_email_html(html).size();
    }
  });
  // Counts the MiB processed per timed loop: each of the two runs reads the whole corpus five
  // times.
  const double megabytes = static_cast<double>(total) * rounds / (1024.0 * 1024.0);
  std::printf("corpus=%zu documents, %.1f MB per round (sink %zu)\n", corpus.size(),
              static_cast<double>(total) / (1024.0 * 1024.0), sink % 10);
  std::printf("parse_only=%.1f MB/s sanitize=%.1f MB/s\n", megabytes / parse_only, megabytes / sanitise);
  // Divides the sanitiser's time by the time of parsing alone, so 2.0 s against 0.5 s prints 4.00.
  std::printf("ratio=%.2f\n", sanitise / parse_only);
  return 0;
}
