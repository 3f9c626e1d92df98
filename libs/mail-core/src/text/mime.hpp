#pragma once
// The one adapter over the MIME parser (GMime). A raw message becomes a plain tree of nodes that owns its
// data, so walkers never touch GObjects. Every walker in the mail core agrees on the same shape:
// - parsing fails when the parser rejects the message (empty input, a first line starting with white space
//   or without a colon, once blank and white-space-only lines before a first field are left out) or when
//   multiparts nest deeper than `max_depth` levels;
// - a header block ends at a blank line, or at a boundary line written right after it; after a line in it
//   that is no field, the block goes on only when a field follows before the next empty line (the line is
//   left out), otherwise that line starts the body (see header_ends.hpp, applied where the parser reads);
// - a message/rfc822 or message/global part (a forwarded message, a digest entry) is a leaf whose bytes
//   (`bytes()`) are the enclosed message's, and it also carries the enclosed message's own tree in
//   `enclosed`, so the message can be listed as a file and read; walkers that look for a message's own
//   text or files do not go into it unless they mean to. Every other message/* part is a plain leaf;
// - enclosed messages count as a nesting level like multiparts. Their bytes are not copied level by level:
//   each one's bytes are its place in one buffer that every level shares, so reading a message costs what
//   its bytes cost however deeply messages are nested. Parts whose body must be parsed again (an enclosed
//   message sent with a transfer encoding, a mislabelled multipart) are read so only in the first few
//   levels;
// - a node's body is decoded from its transfer encoding by our own decoders (base64 skips characters
//   outside its alphabet, RFC 2045 6.8);
// - a Content-Type that is not "type/subtype" reads as text/plain with its parameters (RFC 2045 5.2);
// - a leaf in a transfer encoding the parser does not know ("x-gzip64") is application/octet-stream with
//   its bytes as they came (RFC 2045 6.4).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenrift_mail_core::text::mime {

inline constexpr std::size_t max_depth = 100;

struct Header {
  std::string name;       // as written
  std::string raw_value;  // bytes as they stand after the colon, folding kept, leading blanks removed
};

struct Param {
  std::string name;   // lower-cased
  std::string value;  // RFC 2231 continuations and charsets already resolved by the parser
};

// Bytes that lie in a buffer several nodes share.
struct SharedBytes {
  std::shared_ptr<const std::string> buffer;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// How a text type is read: text/plain, text/html, text/calendar and a delivery report's
// text/rfc822-headers as themselves, every other text subtype (text/enriched, text/x-anything) as
// text/plain (RFC 2046 4.1.4). `type` is lower-cased.
std::string_view text_type_read_as(std::string_view type);

struct Node {
  std::string content_type;               // lower-cased "type/subtype" without parameters, as it is read
  std::string written_type;               // the type as written, where reading it as text/plain replaced it
  std::vector<Param> content_type_params;  // of the node's Content-Type
  std::vector<Header> headers;             // in message order (the root: its Content-* headers last)
  std::string body;                        // transfer-decoded bytes; empty for multiparts and in_place nodes
  bool body_failed = false;                // the transfer decoding failed; `body` is then empty
  SharedBytes in_place;                    // an enclosed message's bytes where they lie, when read so
  std::vector<Node> children;              // sub-parts of a multipart, in document order
  std::vector<Node> enclosed;              // an enclosed message's root (at most one), when it could be read

  bool is_enclosed_message() const;  // content type message/rfc822 or message/global
  // The decoded bytes: `body`, or the enclosed message's bytes where they lie.
  std::string_view bytes() const;

  bool is_multipart() const;  // content type "multipart/*"
  // First header of that name, case-blind.
  const Header* header(std::string_view name) const;
  std::optional<std::string_view> raw_header(std::string_view name) const;
  // First header of that name, unfolded and RFC 2047 decoded; invalid input gives the raw value as lossy
  // UTF-8. Never cut.
  std::optional<std::string> decoded_header(std::string_view name) const;
  // Parameter of the Content-Type (name case-blind).
  std::optional<std::string_view> content_type_param(std::string_view name) const;
  // The body converted to UTF-8 from its declared charset (lossy); none when transfer decoding failed.
  std::optional<std::string> text() const;
  // The same text; a body that is UTF-8 already is moved out instead of copied (the body is empty then).
  std::optional<std::string> take_text();
};

// The first Content-Disposition header of a node, split by the parser (RFC 2231 parameters resolved).
struct Disposition {
  std::string raw_value;  // the header value as written (for "starts with inline" checks)
  std::string type;       // lower-cased text before the first ";", trimmed
  std::vector<Param> params;
  std::optional<std::string_view> param(std::string_view name) const;  // name case-blind
};
std::optional<Disposition> disposition(const Node& node);

// Initialises the MIME library once per process; every user of GMime calls it first.
void ensure_initialised();

// The root node of the message, or none when parsing fails.
std::optional<Node> parse(std::string_view raw);

// Whether a line of `body` is the delimiter "--" + `boundary` (or its closing form).
bool has_delimiter_line(std::string_view body, std::string_view boundary);

}  // namespace quenrift_mail_core::text::mime
