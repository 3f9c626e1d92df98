// Header text through the address-list reader (which must read or refuse it, never crash), and a raw
// message through the party lists built on it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "quenrift/mail/parties.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/addr.hpp"
#include "oracle.hpp"

namespace addr = quenrift_mail_core::addr;
namespace text = quenrift_mail_core::text;
namespace utf8 = quenrift_mail_core::utf8;

namespace {

void check_mailbox(const addr::Mailbox& mailbox, std::size_t input_size) {
  // Addresses are rebuilt from pieces of the input; only quoting can make them longer.
  FUZZ_EXPECT(mailbox.address.size() <= 2 * input_size + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto list = addr::parse_address_list(input)) {
    for (const auto& entry : *list) {
      if (const auto* mailbox = std::get_if<addr::Mailbox>(&entry)) {
        check_mailbox(*mailbox, size);
      } else {
        for (const auto& member : std::get<addr::Group>(entry).members) check_mailbox(member, size);
      }
    }
  } else {
    FUZZ_EXPECT(list.error().offset <= size);
  }

  const std::string message = "From: a@x.org\nTo: " + std::string(input) + "\n\nbody";
  const auto parties = text::message_parties(message);
  for (const auto* lists : {&parties.reply_to, &parties.to, &parties.cc})
    for (const auto& address : *lists) FUZZ_EXPECT(utf8::valid(address) && address.find('@') != std::string::npos);
  return 0;
}
