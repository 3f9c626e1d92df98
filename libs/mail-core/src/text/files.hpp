#pragma once
// The MIME-tree side of message parties and attachment lists, for the mail core's own callers (message
// fetch, attachment download). Public types are in quenrift/mail/parties.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quenrift/mail/parties.hpp"
#include "text/mime.hpp"

namespace quenrift_mail_core::text {

// Addresses of the first header called `name` (case-blind); empty when it is missing or not an address
// list.
std::vector<std::string> header_addresses(const std::vector<mime::Header>& headers, std::string_view name);

// Appends the files of a message in depth-first document order; an enclosed message is listed as a
// file, followed by its own files.
void collect_files(const mime::Node& message, std::vector<MailFile>& files);

// What the reader shows of one message (see shown_parts.hpp), which decides whether a part is a file.
struct ShownBody {
  std::unordered_set<const mime::Node*> parts;  // the text parts of its HTML, or of its text when it has no HTML
  std::unordered_set<std::string> cid_ids;      // the Content-IDs its HTML shows
};
ShownBody shown_body(const mime::Node& message);

// The file a MIME leaf of a message stands for, or none when it is a container, a part the reader shows
// (the body, an image its HTML shows, an unnamed inline part), or no file by its type. Without the
// message's shown body, the part is taken to be none of the body.
std::optional<MailFile> file_part(const mime::Node& part, const ShownBody& shown = {});

// The part's file name: the disposition's "filename" parameter when it has one (even one that cleans to
// nothing), else the Content-Type's "name"; decoded and cleaned by `file_name`, empty when none.
std::string part_file_name(const mime::Node& part, const std::optional<mime::Disposition>& disposition);

// The bytes of the first leaf of a message (enclosed messages' leaves included) listed as `name` (and of
// `size` unless 0) whose body decodes to that size, 1 byte to max_file_bytes. Leaves `result` alone once
// it holds bytes. `too_large`, when given, is set when a leaf listed so was passed over for a body over
// max_file_bytes.
void find_file_bytes(const mime::Node& message, std::string_view name, std::uint64_t size,
                     std::optional<std::string>& result, bool* too_large = nullptr);

}  // namespace quenrift_mail_core::text
