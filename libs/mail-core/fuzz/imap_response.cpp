// Server bytes through the framer in pieces whose size the first byte picks, every frame through the parser,
// and the raw input through the parser directly (which must refuse or read it, never crash).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imap/protocol.hpp"
#include "oracle.hpp"

namespace protocol = quenrift_mail_core::imap::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const protocol::Limits limits{.max_line = 1u << 20, .max_literal = 1u << 20, .max_depth = 100};
  const std::size_t chunk = std::size_t{data[0]} + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  protocol::Framer framer(limits);
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    framer.feed(input.substr(at, chunk));
    for (;;) {
      auto frame = framer.next();
      if (!frame || !*frame) break;
      (void)protocol::parse_response(**frame, limits);
    }
    FUZZ_EXPECT(framer.buffered() <= input.size());
  }

  (void)protocol::parse_response(input, limits);
  return 0;
}
