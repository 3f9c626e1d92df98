// Card bytes from another machine through the strict reader: refused or read, never a crash; a card that
// is read writes back to bytes that read as the same card.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quenrift/mail/icloud.hpp"
#include "oracle.hpp"

namespace icloud = quenrift_mail_core::icloud;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto card = icloud::IcloudAccountCard::from_bytes(bytes);
  if (!card) return 0;
  const auto written = card->to_bytes();
  if (!written) return 0;
  const auto again = icloud::IcloudAccountCard::from_bytes(*written);
  FUZZ_EXPECT(again && *again == *card);
  return 0;
}
