#pragma once
// Who a message is addressed to and which files it carries, read from the raw message. Every function is
// pure and never fails: what cannot be parsed gives empty lists. Results are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenrift_mail_core::text {

// One attachment of a message.
struct MailFile {
  std::string filename;      // shown, and used to find the file again; never empty
  std::string content_type;  // lower-cased type/subtype without parameters
  std::uint64_t size = 0;    // bytes after transfer decoding; 0 when that decoding fails
  bool operator==(const MailFile&) const = default;
};

// Lower-cased addresses with an "@", each list without duplicates, in first-seen order of its own header.
struct MessageParties {
  std::vector<std::string> reply_to;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  bool operator==(const MessageParties&) const = default;
};

// The longest attachment body `find_file_bytes` hands out: as much as the program itself sends in one
// message, so that every file it sends can be opened again.
inline constexpr std::uint64_t max_file_bytes = 20'971'520;

// Reply-To, To and Cc of the top-level header; three empty lists when the message cannot be parsed.
MessageParties message_parties(std::string_view raw);

// A cleaned file name: white space and double quotes trimmed, the last path component, control
// characters dropped, at most 120 characters (cut as `cut_file_name` cuts). May be empty.
std::string file_name(std::string_view text);

// A file name cut to at most `max_chars` characters and `max_bytes` bytes. A longer name is cut from its
// stem, so that its extension (a dot and up to 15 more characters without white space), which decides how
// the file opens, survives; a name without one is cut at its end.
std::string cut_file_name(std::string_view name, std::size_t max_chars, std::size_t max_bytes);

// The compact JSON array [{"filename":…,"contentType":…,"size":…},…] that the store keeps; "[]" when
// empty.
std::string files_json(const std::vector<MailFile>& files);

}  // namespace quenrift_mail_core::text
