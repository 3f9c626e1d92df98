#pragma once
// Whether a message holds a file, read from its BODYSTRUCTURE without fetching the body. A structure
// we cannot understand holds no file: one odd message never fails a folder.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imap/protocol.hpp"
#include "text/fragment_text.hpp"

namespace quenrift_mail_core::imap {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// What one body part says about itself.
struct PartDescription {
  std::string type;                        // "type/subtype" as sent
  std::optional<std::string> disposition;  // its type, as sent
  Parameters type_parameters;
  Parameters disposition_parameters;
  bool has_content_id = false;
  std::string encoding;        // the transfer encoding, as sent
  bool shown_as_body = false;  // the message's first text part, which the reader shows as its body
};

bool structure_part_is_file(const PartDescription& part);
bool structure_has_file(const protocol::Value& structure);

// The top-level body's type, charset, transfer encoding and boundary, as previews need them; none for
// a structure we cannot understand.
std::optional<text::BodyShape> body_shape(const protocol::Value& structure);

}  // namespace quenrift_mail_core::imap
