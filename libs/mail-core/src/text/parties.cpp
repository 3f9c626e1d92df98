// Message parties: the Reply-To, To and Cc addresses a reply is built from.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <variant>

#include "quenrift/mail/utf8.hpp"
#include "text/addr.hpp"
#include "text/files.hpp"

namespace quenrift_mail_core::text {
namespace {

// Header bytes that are not UTF-8 are taken as Latin-1, so an 8-bit address still reads as an address.
std::string bytes_as_text(std::string_view raw) {
  if (utf8::valid(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (const char c : raw) utf8::append(out, static_cast<unsigned char>(c));
  return out;
}

std::string unfold(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}


// Lists keep first-seen order; the set keeps long headers (mailing-list blasts) linear.
struct AddressList {
  std::vector<std::string> list;
  std::unordered_set<std::string> seen;

  void add(const addr::Mailbox& mailbox) {
    const std::string_view trimmed = utf8::trim(mailbox.address);
    if (trimmed.empty()) return;
    std::string address = utf8::ascii_lower(trimmed);
    if (address.find('@') == std::string::npos) return;
    if (!seen.insert(address).second) return;
    list.push_back(std::move(address));
  }
};

}  // namespace

std::vector<std::string> header_addresses(const std::vector<mime::Header>& headers, std::string_view name) {
  const auto header = std::find_if(headers.begin(), headers.end(), [&](const mime::Header& h) {
    return h.name.size() == name.size() && utf8::find_case_blind(h.name, name) == 0;
  });
  if (header == headers.end()) return {};
  // Parsed before any encoded word is decoded: an address spelled inside an encoded display name
  // ("=?utf-8?Q?Team_<evil@attacker.example>=2C?= <me@example.com>") stays part of the name. Only the
  // addresses are kept, so no name needs decoding.
  // A broken element costs only itself: every well-formed mailbox of the list is kept.
  const auto parsed = addr::read_address_list(unfold(bytes_as_text(header->raw_value)));

  AddressList addresses;
  for (const auto& entry : parsed) {
    if (const auto* mailbox = std::get_if<addr::Mailbox>(&entry)) {
      addresses.add(*mailbox);
    } else {
      for (const auto& member : std::get<addr::Group>(entry).members) addresses.add(member);
    }
  }
  return std::move(addresses.list);
}

MessageParties message_parties(std::string_view raw) {
  const auto root = mime::parse(raw);
  if (!root) return {};
  return MessageParties{
      .reply_to = header_addresses(root->headers, "Reply-To"),
      .to = header_addresses(root->headers, "To"),
      .cc = header_addresses(root->headers, "Cc"),
  };
}

}  // namespace quenrift_mail_core::text
