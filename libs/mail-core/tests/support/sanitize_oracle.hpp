#pragma once
// Oracles for the HTML sanitiser's output, shared by its tests:
//   - active_content(): what an HTML parser reading the output finds that must not be there;
//   - the browser check: cleaned bodies in one page of headless Chromium, with every event fired at them.

#include <string>
#include <string_view>
#include <vector>

namespace quenrift_test {

// Problems in the tree a parser builds from `html`: comments, elements or attributes outside the
// sanitiser's allow-lists, foreign (SVG, MathML) elements, event handlers, script URLs, and the word
// "javascript:" anywhere in the text.
std::vector<std::string> active_content(std::string_view html);

inline constexpr char kChromium[] = "/usr/bin/chromium";

// A page holding each body in a div of its own. Its scripts replace alert and friends, catch script
// errors, fire the usual events at every element of the mail part and then write into the root element
// either data-report="clean" or what they found; data-fired is set when anything of the bodies ran.
std::string browser_page(const std::vector<std::string>& bodies);

// The page's DOM after its scripts and timers ran, as headless Chromium dumps it. Nothing leaves the
// machine: host names do not resolve and every request goes through a proxy on 127.0.0.1 that answers
// nothing.
std::string run_in_browser(const std::string& page);

// The root element's start tag in a dumped DOM, where the page writes its findings.
std::string root_tag(const std::string& dom);

}  // namespace quenrift_test
