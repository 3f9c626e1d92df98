#pragma once
// Messages whose header blocks end without the blank line: a part's headers followed directly by its body
// text or by the next boundary, or a message's headers followed directly by its first boundary. The MIME
// parser reads on through such lines looking for more headers (and drops them), so the part loses its
// body, or the whole structure is lost and the raw MIME shows as text. Readers agree that a line that is
// neither a header nor a continuation ends the header block; this pass writes the missing blank lines in
// so the parser sees that too. An enclosed message that starts with a mailbox file's "From " envelope
// line (no header; the parser would read the whole message as body text) loses that line.

#include <optional>
#include <string>
#include <string_view>

namespace quenrift_mail_core::text::mime {

// The message with a blank line put before every line that ends a header block without one; none when
// every header block already ends properly (or the message does not start with a header line, which the
// parser refuses anyway). Linear in the input.
std::optional<std::string> with_header_ends(std::string_view raw);

}  // namespace quenrift_mail_core::text::mime
