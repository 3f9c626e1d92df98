#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding) for attachment data crossing the bridge. The decoder is
// written here because the mail core's decoders accept line breaks, stray characters and non-canonical
// padding, and data from the page must be read strictly and whole; encoding is the mail core's.

#include <optional>
#include <string>
#include <string_view>

namespace desktop_lib::commands {

// Padded, no line breaks.
std::string base64_encode(std::string_view bytes);
// Canonical input only: length a multiple of four, padding only at the end, unused bits zero.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace desktop_lib::commands
