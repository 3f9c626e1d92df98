#pragma once
// Header blocks read by one rule, inside the parser's own reading of them. The parser (GMime) reports each
// line of a header block that is no well-formed field (a fold that lost its blank, a field name with a blank
// or an 8-bit byte, a body that follows the headers without its blank line, a mailbox file's envelope line
// before an enclosed message's fields). The rule is applied at each reported line, and nowhere else:
// - after a line that is no well-formed field, the block goes on only when a well-formed field follows
//   before the next empty line (or a boundary line): that line and those up to the field (its
//   continuations) are left out, so a continuation of a skipped line is never joined to the field before it;
// - otherwise the block ended before that line (and before a line of blanks right above it), which is the
//   body's first line: a blank line is put in before it;
// - a boundary line right after a block's fields ends the block the same way;
// - a block's first field indented by blanks is read as a field.
// The corrected copy is read again, until the parser reports no such line or `kMaxHeaderReadings` readings
// were made. Blank and white-space-only lines before a message's first field go before the first reading.
// A message whose first line is no field is still refused.

#include <gmime/gmime.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenrift_mail_core::text::mime {

inline constexpr int kMaxHeaderReadings = 8;

// The parser's reading of a message: the bytes it read (the caller's, or a corrected copy) and the message
// it built from them, which reads from those bytes in place.
class ParsedMessage {
 public:
  ParsedMessage();
  ParsedMessage(ParsedMessage&&) noexcept;
  ParsedMessage& operator=(ParsedMessage&&) noexcept;
  ~ParsedMessage();

  std::string_view bytes() const { return bytes_; }
  // The corrected copy, when a header block needed a correction; null otherwise.
  const std::shared_ptr<const std::string>& corrected() const { return corrected_; }
  // Null when the parser refused the bytes.
  GMimeMessage* message() const;

  struct Parts;

 private:
  friend ParsedMessage parse_with_header_ends(std::string_view raw);
  std::shared_ptr<const std::string> corrected_;
  std::string_view bytes_;
  std::unique_ptr<Parts> parts_;
};

// Reads the message by the rule above. Each reading is linear in the input.
ParsedMessage parse_with_header_ends(std::string_view raw);

}  // namespace quenrift_mail_core::text::mime
