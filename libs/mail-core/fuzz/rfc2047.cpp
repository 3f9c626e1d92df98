// Header bytes through the RFC 2047 decoder and the header decoding built on it: either a decoded text
// or an error, never a crash, and whatever is shown is valid UTF-8 within the header cap.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/codec.hpp"
#include "oracle.hpp"

namespace text = quenrift_mail_core::text;
namespace utf8 = quenrift_mail_core::utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = text::codec::decode_rfc2047(raw)) FUZZ_EXPECT(utf8::valid(*decoded));
  const std::string shown = text::decode_header(raw);
  FUZZ_EXPECT(utf8::valid(shown));
  FUZZ_EXPECT(utf8::count_chars(shown) <= text::header_max_chars + 3);
  return 0;
}
