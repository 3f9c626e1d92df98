/*
 * Checks sanitised HTML in two ways for tests. The static pass parses the HTML with Gumbo as body
 * content and lists comments, unlisted elements and attributes, foreign-namespace elements,
 * handlers and script URLs. The dynamic pass builds one page whose scripts trap dialogs and
 * errors, fire events at each mail element and write their findings onto the root element.
 * run_in_browser loads that page in headless Chromium and returns the dumped DOM, and root_tag
 * cuts out the start tag that carries the findings.
 */
#include "sanitize_oracle.hpp"

#include <gumbo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "quenrift/mail/utf8.hpp"

namespace quenrift_test {
namespace {

struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

std::unique_ptr<GumboOutput, GumboOutputDeleter> parse_fragment(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  // Parsing as the content of a body element matches where the sanitised mail sits in a page.
  options.fragment_context = GUMBO_TAG_BODY;
  options.max_errors = 0;
  return {gumbo_parse_with_options(&options, html.data(), html.size()), {}};
}

// A URL a browser would run: a script scheme anywhere, a document made of data only where it is followed.
bool dangerous_url(std::string_view attribute, std::string_view value) {
  // Every byte at or below 0x20 is dropped before matching, so "java<tab>script:x" or "
  // javascript:x" still starts with "javascript:".
  std::string squeezed;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) > 0x20) squeezed.push_back(c);
  }
  const std::string lower = quenrift_mail_core::utf8::ascii_lower(squeezed);
  // data:text counts only in href, where following the link opens a document; a data URL in src is
  // not reported.
  return lower.starts_with("javascript:") || lower.starts_with("vbscript:") ||
         (attribute == "href" && lower.starts_with("data:text"));
}

}  // namespace

std::vector<std::string> active_content(std::string_view html) {
  // An element whose normalised tag name is missing here is reported; unknown tags are named "?"
  // and never match.
  static const std::vector<std::string_view> inert = {
      "a", "abbr", "acronym", "area", "article", "aside", "b", "bdi", "bdo", "blockquote", "br", "caption",
      "center", "cite", "code", "col", "colgroup", "data", "dd", "del", "details", "dfn", "div", "dl", "dt",
      "em", "figcaption", "figure", "font", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup",
      "hr", "i", "img", "ins", "kbd", "li", "map", "mark", "nav", "ol", "p", "pre", "q", "rp", "rt", "rtc",
      "ruby", "s", "samp", "small", "span", "strike", "strong", "style", "sub", "summary", "sup", "table",
      "tbody", "td", "th", "thead", "time", "tr", "tt", "u", "ul", "var", "wbr"};
  // Every attribute any allowed element may carry, plus the two the sanitiser sets on links.
  static const std::vector<std::string_view> allowed_attributes = {
      "align", "alt", "background", "bgcolor", "border", "cellpadding", "cellspacing", "char", "charoff",
      "cite", "class", "color", "colspan", "datetime", "dir", "headers", "height", "hidden", "href",
      "hreflang", "id", "lang", "rel", "rowspan", "scope", "size", "span", "src", "start", "style", "summary",
      "target", "title", "valign", "width"};
  std::vector<std::string> problems;
  const auto parsed = parse_fragment(html);
  // Depth-first walk with an explicit stack, so the last child pushed is examined first. Every
  // occurrence is reported, duplicates included.
  std::vector<const GumboNode*> pending = {parsed->root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    // Comments are reported and then skipped with text and other non-element nodes, which have no
    // children to walk.
    if (node->type == GUMBO_NODE_COMMENT) problems.push_back("comment");
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    const std::string name = element.tag == GUMBO_TAG_UNKNOWN ? "?" : gumbo_normalized_tagname(element.tag);
    // The root element comes from the parser, not from the input, so its tag is exempt but its
    // attributes are still checked.
    if (node != parsed->root) {
      if (element.tag_namespace != GUMBO_NAMESPACE_HTML) problems.push_back("foreign " + name);
      if (std::ranges::find(inert, name) == inert.end()) problems.push_back("element " + name);
    }
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view attribute_name = attribute->name;
      // No allowed name starts with "on", so onclick yields both "handler onclick" and "attribute
      // onclick".
      if (attribute_name.starts_with("on")) problems.push_back("handler " + std::string(attribute_name));
      if (std::ranges::find(allowed_attributes, attribute_name) == allowed_attributes.end()) {
        problems.push_back("attribute " + std::string(attribute_name));
      }
      // Only these four URL names are checked for schemes; any other name already fails the
      // allow-list.
      const bool url = attribute_name == "href" || attribute_name == "src" || attribute_name == "background" ||
                       attribute_name == "cite";
      if (url && dangerous_url(attribute_name, attribute->value)) problems.push_back("url in " + std::string(attribute_name));
    }
    for (unsigned i = 0; i < element.children.length; ++i) {
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
  }
  // A plain, case-sensitive search of the raw input, so a paragraph reading "javascript:" is
  // reported even when the tree is otherwise acceptable.
  if (html.find("javascript:") != std::string_view::npos) problems.push_back("javascript: in output");
  return problems;
}

std::string browser_page(const std::vector<std::string>& bodies) {
  // The head script runs before any body markup, so dialog calls and uncaught errors from the
  // bodies reach fired and set data-fired.
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><script>\n"
      "function fired() { document.documentElement.setAttribute('data-fired', '1'); }\n"
      "window.alert = window.confirm = window.prompt = window.print = fired; window.onerror = fired;\n"
      "</script></head><body><div id=\"mail\">\n";
  for (const std::string& body : bodies) page += "<div>" + body + "</div>\n";
  // 500 ms after load, each element under #mail gets every listed event. The tree is then
  // rechecked with the script's own lists, and fetches not started by img or css are reported.
  // Findings are joined with '|' into data-report, or it reads 'clean'.
  page += R"~(</div><script>
window.addEventListener('load', () => setTimeout(() => {
  const found = [];
  const events = ['click', 'dblclick', 'mouseover', 'mouseenter', 'mousedown', 'focus', 'blur', 'error',
                  'load', 'toggle', 'input', 'change', 'submit', 'keydown', 'pointerdown', 'animationstart',
                  'transitionend', 'scroll', 'beforetoggle', 'auxclick', 'contextmenu'];
  for (const element of document.querySelectorAll('#mail *')) {
    for (const type of events) element.dispatchEvent(new Event(type));
    if (element.namespaceURI !== 'http://www.w3.org/1999/xhtml') found.push('foreign ' + element.localName);
    if (['script', 'iframe', 'frame', 'object', 'embed', 'base', 'meta', 'link', 'form'].includes(element.localName))
      found.push('element ' + element.localName);
    for (const attribute of element.attributes) {
      if (/^on/i.test(attribute.name)) found.push('handler ' + attribute.name);
      const url = ['href', 'src', 'background', 'cite', 'action', 'formaction', 'xlink:href', 'data', 'poster'];
      const value = attribute.value.replace(/[\x00-\x20]/g, '');
      if (url.includes(attribute.name) &&
          (/^(javascript|vbscript):/i.test(value) || (attribute.name === 'href' && /^data:text/i.test(value))))
        found.push('url in ' + attribute.name);
    }
  }
  // Only images and style sheets may ask for anything; frames, scripts, plug-ins and beacons may not.
  for (const entry of performance.getEntriesByType('resource')) {
    if (!['img', 'css'].includes(entry.initiatorType)) found.push('request by ' + entry.initiatorType);
  }
  document.documentElement.setAttribute('data-report', found.length ? found.join('|') : 'clean');
}, 500));
</script></body></html>)~";
  return page;
}

std::string run_in_browser(const std::string& page) {
  // The process id plus this counter gives each call a fresh directory, so no two runs share a
  // page file or browser profile.
  static std::atomic<int> runs = 0;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("sanitize-browser-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "page.html";
  std::ofstream(file, std::ios::binary) << page;
  // Port 9 on loopback: nothing answers there, so every request through the proxy fails on this machine.
  const std::string command = std::string(kChromium) +
                              " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
                              (dir / "profile").string() +
                              " --host-resolver-rules='MAP * ~NOTFOUND' --proxy-server=http://127.0.0.1:9"
                              " --virtual-time-budget=5000"
                              " --dump-dom file://" + file.string() + " 2>/dev/null";
  std::string dom;
  // If the command cannot be started, the result is empty; pclose waits for Chromium to exit
  // before the directory is removed.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) dom.append(buffer, read);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  return dom;
}

std::string root_tag(const std::string& dom) {
  const std::size_t start = dom.find("<html");
  // Returns from "<html" through the next '>', attributes included, e.g. <html
  // data-report="clean">; a DOM without "<html" gives an empty string.
  return start == std::string::npos ? "" : dom.substr(start, dom.find('>', start) - start + 1);
}

}  // namespace quenrift_test
