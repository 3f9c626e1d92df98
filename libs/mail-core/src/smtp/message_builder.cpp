// The outgoing message, built with the MIME library. Its defaults need three corrections: it labels ASCII
// text "us-ascii" (we always say utf-8), it adds MIME-Version to every message (a single-part message
// carries none), and Bcc must never reach the written headers. Text goes out with CRLF line ends in a
// 7-bit-safe transfer encoding, so the server needs neither 8BITMIME nor SMTPUTF8; attachments always go
// out in Base64 so that their bytes arrive unchanged.

#include "smtp/message_builder.hpp"

#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quenrift/mail/render.hpp"
#include "quenrift/mail/smtp.hpp"
#include "quenrift/mail/utf8.hpp"
#include "smtp/mailbox.hpp"
#include "text/gobject_ptr.hpp"
#include "text/mime.hpp"

namespace quenrift_mail_core::smtp {
namespace {

using text::GPtr;

// Deleter for the format options that written() creates, so they are freed on every return path,
// the early failure return included.
struct FormatOptionsFree {
  void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};
// Deleter for the timestamp that add_date() creates; the timestamp is released once it has been
// set on the message.
struct DateTimeUnref {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};

// Maps a recipient kind to the message's address list of the same kind. add_mailboxes uses it to
// pick the header its addresses go into.
GMimeAddressType address_type(RecipientKind kind) {
  switch (kind) {
    case RecipientKind::To:
      return GMIME_ADDRESS_TYPE_TO;
    case RecipientKind::Cc:
      return GMIME_ADDRESS_TYPE_CC;
    case RecipientKind::Bcc:
      return GMIME_ADDRESS_TYPE_BCC;
  }
  // Reached only if kind holds a value outside the three enumerators; such a value is treated as
  // To.
  return GMIME_ADDRESS_TYPE_TO;
}

// Lone LF becomes CR LF; existing CR LF pairs stay.
std::string with_crlf(std::string_view text) {
  std::string out;
  // Guesses one inserted CR per 32 input bytes: a 320-byte body reserves 330 bytes. More line
  // breaks only cause a regrowth.
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks back one byte, so "a\nb" becomes "a\r\nb" while "a\r\nb" stays as it is. A lone CR is
    // left untouched.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

// Wraps raw bytes as a part's content. DEFAULT marks them as not yet transfer-encoded; the
// encoding set on the part afterwards decides how they are written.
GPtr<GMimeDataWrapper> content_of(std::string_view bytes) {
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  return GPtr<GMimeDataWrapper>(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

// A "text/<subtype>; charset=utf-8" part in the 7-bit-safe encoding that suits its content.
GPtr<GMimePart> text_part(const char* subtype, std::string_view body) {
  // The body is made valid UTF-8 before line ends are fixed, so the charset=utf-8 label always
  // holds.
  GPtr<GMimePart> part(GMIME_PART(g_mime_text_part_new_with_subtype(subtype)));
  std::string crlf = with_crlf(utf8::to_lossy(body));
  g_mime_part_set_content(part.get(), content_of(crlf).get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
  // The encoding is chosen only after the content is set, because it depends on the CRLF text. A
  // DEFAULT answer is written out explicitly as 7bit.
  GMimeContentEncoding encoding = g_mime_part_get_best_content_encoding(part.get(), GMIME_ENCODING_CONSTRAINT_7BIT);
  g_mime_part_set_content_encoding(part.get(),
                                   encoding == GMIME_CONTENT_ENCODING_DEFAULT ? GMIME_CONTENT_ENCODING_7BIT : encoding);
  return part;
}

GPtr<GMimePart> attachment_part(const OutgoingAttachment& attachment) {
  // A type the library cannot parse yields a null part. message_body then drops the whole body,
  // and build_message reports message_not_prepared.
  GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, attachment_type(attachment.content_type).c_str()));
  if (!type) return nullptr;
  GPtr<GMimePart> part(g_mime_part_new());
  g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type.get());
  GPtr<GMimeContentDisposition> disposition(g_mime_content_disposition_new());
  g_mime_content_disposition_set_disposition(disposition.get(), GMIME_DISPOSITION_ATTACHMENT);
  g_mime_content_disposition_set_parameter(disposition.get(), "filename", attachment_name(attachment.filename).c_str());
  g_mime_object_set_content_disposition(GMIME_OBJECT(part.get()), disposition.get());
  g_mime_part_set_content(part.get(), content_of(attachment.data).get());
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  return part;
}

// Returns false on an address that is not a strict mailbox; build_message turns that into
// InvalidEmail before anything else is added.
bool add_sender(GMimeMessage* message, const Sender& sender) {
  if (!is_mailbox(sender.email)) return false;
  std::string name = utf8::to_lossy(sender.name);
  // An empty display name is passed as null, so From carries the bare address.
  GPtr<InternetAddress> mailbox(
      internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), sender.email.c_str()));
  // Lets a non-ASCII display name be encoded as UTF-8 in the header.
  internet_address_set_charset(mailbox.get(), "utf-8");
  internet_address_list_add(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_FROM), mailbox.get());
  return true;
}

void add_date(GMimeMessage* message) {
  std::unique_ptr<GDateTime, DateTimeUnref> now(g_date_time_new_now_local());
  g_mime_message_set_date(message, now.get());
}

// The body table: attachments or not, HTML present or not.
GPtr<GMimeObject> message_body(std::string_view text, std::string_view html,
                               const std::vector<OutgoingAttachment>& attachments) {
  // Blankness is judged after sanitising, so HTML that sanitises to nothing adds no HTML part.
  std::string sanitised = text::sanitize_email_html(html);
  bool html_present = !utf8::is_blank(sanitised);
  GPtr<GMimeObject> first;
  if (html_present)
    first.reset(GMIME_OBJECT(alternative_part(text, sanitised).release()));
  else
    first.reset(GMIME_OBJECT(text_part("plain", text).release()));
  // Without attachments the body is the alternative or plain part itself, with no multipart/mixed
  // wrapper.
  if (attachments.empty()) return first;

  // The text or alternative body comes first, then the attachments in their given order.
  GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  g_mime_multipart_add(mixed.get(), first.get());
  for (const OutgoingAttachment& attachment : attachments) {
    GPtr<GMimePart> part = attachment_part(attachment);
    // A single unusable attachment abandons the whole body rather than sending without it.
    if (!part) return nullptr;
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
  }
  return GPtr<GMimeObject>(GMIME_OBJECT(mixed.release()));
}

std::string written(GMimeMessage* message) {
  std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
  // DOS newlines make the headers end in CRLF, matching the CRLF already put into the text parts.
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  // A failed write gives an empty string, which build_message reports as message_not_prepared.
  if (g_mime_object_write_to_stream(GMIME_OBJECT(message), options.get(), stream.get()) < 0) return {};
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  // Copies the bytes out before the stream, which owns them, is released at return.
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace

void MultipartRelease::operator()(GMimeMultipart* part) const {
  if (part != nullptr) g_object_unref(part);
}

MailResult<void> add_mailboxes(GMimeMessage* message, const std::vector<std::string>& addresses, RecipientKind kind) {
  // The list is fetched once. Addresses added before an invalid one stay on it, but build_message
  // discards the message on any failure.
  InternetAddressList* list = g_mime_message_get_addresses(message, address_type(kind));
  for (const std::string& address : addresses) {
    if (!is_mailbox(address)) return fail(MailError::InvalidEmail);
    GPtr<InternetAddress> mailbox(internet_address_mailbox_new(nullptr, address.c_str()));
    internet_address_list_add(list, mailbox.get());
  }
  return {};
}

MultipartPtr alternative_part(std::string_view text, std::string_view sanitised_html) {
  // Initialises the library here too, because tests call this directly, not only through
  // build_message.
  text::mime::ensure_initialised();
  MultipartPtr alternative(g_mime_multipart_new_with_subtype("alternative"));
  // Plain text goes before HTML: in multipart/alternative the last part is the preferred one.
  g_mime_multipart_add(alternative.get(), GMIME_OBJECT(text_part("plain", text).get()));
  g_mime_multipart_add(alternative.get(), GMIME_OBJECT(text_part("html", sanitised_html).get()));
  return alternative;
}

MailResult<std::string> build_message(const Sender& sender, std::string_view subject,
                                      const std::vector<std::string>& to, const std::vector<std::string>& cc,
                                      const std::vector<std::string>& bcc, std::string_view text,
                                      std::string_view html, const std::vector<OutgoingAttachment>& attachments) {
  text::mime::ensure_initialised();
  GPtr<GMimeMessage> message(g_mime_message_new(FALSE));
  // The sender is checked before any recipient, so a bad From is reported even when recipients are
  // bad too.
  if (!add_sender(message.get(), sender)) return fail(MailError::InvalidEmail);
  g_mime_message_set_subject(message.get(), utf8::to_lossy(subject).c_str(), "utf-8");
  // Lists are added in To, Cc, Bcc order. The first invalid address in any of them ends the build.
  for (auto [addresses, kind] : {std::pair{&to, RecipientKind::To}, std::pair{&cc, RecipientKind::Cc},
                                 std::pair{&bcc, RecipientKind::Bcc}}) {
    if (auto added = add_mailboxes(message.get(), *addresses, kind); !added) return fail(added.error());
  }
  add_date(message.get());
  // Bcc addresses travel in the envelope only.
  g_mime_object_remove_header(GMIME_OBJECT(message.get()), "Bcc");

  GPtr<GMimeObject> body = message_body(text, html, attachments);
  if (!body) return fail(MailError::other(message_not_prepared));
  g_mime_message_set_mime_part(message.get(), body.get());
  // The header is settled only after the body is set, since whether it is needed depends on the
  // body's kind.
  if (GMIME_IS_MULTIPART(body.get()))
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "MIME-Version", "1.0", nullptr);
  else
    g_mime_object_remove_header(GMIME_OBJECT(message.get()), "MIME-Version");

  std::string raw = written(message.get());
  if (raw.empty()) return fail(MailError::other(message_not_prepared));
  return raw;
}

}  // namespace quenrift_mail_core::smtp
