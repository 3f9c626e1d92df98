// Outside JSON through both readers, the record reader and the card reader. Every accepted document must
// write back as text that parses to the same value, and an accepted card must survive its own round trip.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quenrift/mail/icloud.hpp"
#include "quenrift/mail/json.hpp"
#include "oracle.hpp"

namespace json = quenrift_mail_core::json;
namespace icloud = quenrift_mail_core::icloud;

namespace {

void read_as_record(const json::Value& value) {
  auto record = json::Record::open(value, {"name", "size", "seen", "list", "note"}, 2);
  if (!record) return;
  (void)record->text("name");
  (void)record->integer("size", 65535);
  (void)record->optional_boolean("seen", json::Null::absent);
  (void)record->array("list");
  (void)record->optional_number("note");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto strict = json::parse(input)) {
    const auto again = json::parse(json::dump(*strict));
    FUZZ_EXPECT(again && *again == *strict);
    read_as_record(*strict);
  }
  if (auto marked = json::parse_records(input)) read_as_record(*marked);

  if (auto card = icloud::IcloudAccountCard::from_bytes(input)) {
    auto bytes = card->to_bytes();
    FUZZ_EXPECT(bytes);
    auto back = icloud::IcloudAccountCard::from_bytes(*bytes);
    FUZZ_EXPECT(back && *back == *card);
  }
  return 0;
}
