#pragma once
// The text at the start of a message body that arrives without its headers: the first bytes of the body
// a folder listing fetches for previews. The body's own structure (type, transfer encoding, charset,
// boundary) comes from the server's description of the message, so the bytes are decoded as what they
// are instead of being guessed at.

#include <optional>
#include <string>
#include <string_view>

namespace quenrift_mail_core::text {

// What the server says of a message's top-level body.
struct BodyShape {
  std::string type;      // lower-cased "type/subtype"
  std::string charset;   // charset parameter of a single part; empty when none
  std::string encoding;  // transfer encoding of a single part, as written or reported; empty when none
  std::string boundary;  // boundary parameter (of a multipart, or one a single part declares); empty when not given
};

// The readable text of the fragment: a single text part decoded with its transfer encoding and charset
// (HTML as text); of a multipart, the text of its parts as the reader would take it (text/plain first,
// else HTML, else the first enclosed message's text, without the reader's heading), each part ending at
// its boundary, a truncated last part included; an enclosed message's own text. A text part is read as
// a multipart only when a delimiter line of the boundary it declares is in it. Empty for a body that
// holds no text (an image, a file, a part in an unknown transfer encoding). None when a multipart's
// boundary is neither given nor found in the fragment.
std::optional<std::string> fragment_text(std::string_view fragment, const BodyShape& shape);

}  // namespace quenrift_mail_core::text
