// The account's signature appended to an outgoing message's bodies.

#include <string>
#include <string_view>

#include "quenrift/mail/smtp.hpp"
#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::text {
namespace {

// The plain-text body shown as HTML: escaped, line breaks kept.
std::string text_as_html(std::string_view text) {
  // '&' is escaped first; otherwise the "&lt;" made next would turn into "&amp;lt;".
  std::string escaped = utf8::replace_all(text, "&", "&amp;");
  escaped = utf8::replace_all(escaped, "<", "&lt;");
  escaped = utf8::replace_all(escaped, ">", "&gt;");
  // A CR before the newline stays in place, so "\r\n" becomes "\r<br>".
  escaped = utf8::replace_all(escaped, "\n", "<br>");
  return "<div>" + escaped + "</div>";
}

}  // namespace

// The separator is used only when both blocks are non-blank. Otherwise the filled one is returned,
// first preferred, and when both are blank the second is returned unchanged.
std::string join_blocks(std::string_view first, std::string_view second, std::string_view separator) {
  bool first_filled = !utf8::is_blank(first);
  if (first_filled && !utf8::is_blank(second)) {
    std::string joined(first);
    joined.append(separator);
    joined.append(second);
    return joined;
  }
  return std::string(first_filled ? first : second);
}

SignedBodies with_signature(std::string_view text, std::string_view html, std::string_view signature) {
  std::string_view trimmed_signature = utf8::trim(signature);
  std::string_view trimmed_html = utf8::trim(html);
  // Without a signature, a blank text body becomes empty and the HTML is only trimmed.
  if (trimmed_signature.empty())
    return {utf8::is_blank(text) ? std::string() : std::string(text), std::string(trimmed_html)};

  // The signature is HTML; its plain-text form is what the text body receives.
  std::string signature_text(utf8::trim(html_to_text(trimmed_signature)));
  SignedBodies bodies;
  bodies.text = join_blocks(text, signature_text, "\n\n");
  // If the HTML is empty, escaped plain text stands in for it. If the text is blank too, the HTML
  // body is the signature alone.
  if (!trimmed_html.empty())
    bodies.html = join_blocks(trimmed_html, trimmed_signature, "<br><br>");
  else if (!utf8::is_blank(text))
    bodies.html = join_blocks(text_as_html(text), trimmed_signature, "<br><br>");
  else
    bodies.html = std::string(trimmed_signature);
  return bodies;
}

}  // namespace quenrift_mail_core::text
