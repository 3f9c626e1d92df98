#pragma once
// Header blocks as a mail server reads them, put in a form the MIME parser reads the same way. The parser
// ends a block at the first line that is not a well-formed field, and loses every field after it (the
// MIME-Version, Content-Type and addresses that follow a folded line that lost its leading blank, or a field
// whose name holds a blank or an 8-bit byte). Only a blank line ends a block: such lines are left out
// together with their continuations. The one other end is a boundary line written right after a block
// (a part's headers followed directly by the next boundary, a message's headers by its first one), where
// a blank line is put in; when the boundary is that of an enclosing multipart and the block held lines
// that are no field, the part's headers ran straight into its body, which starts at the first of them.
// Blank and white-space-only lines before a message's first field go, and an enclosed message that
// starts with a mailbox file's envelope line ("From ..." or ">From ...", no header) loses that line.

#include <optional>
#include <string>
#include <string_view>

namespace quenrift_mail_core::text::mime {

// The message with those repairs; none when no block needs one (or the message does not start with a
// header line, which the parser refuses anyway). Linear in the input.
std::optional<std::string> with_header_ends(std::string_view raw);

}  // namespace quenrift_mail_core::text::mime
