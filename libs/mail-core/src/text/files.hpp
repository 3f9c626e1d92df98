#pragma once
// The MIME-tree side of message parties and attachment lists, for the mail core's own callers (message
// fetch, attachment download). Public types are in quenrift/mail/parties.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenrift/mail/parties.hpp"
#include "text/mime.hpp"

namespace quenrift_mail_core::text {

// Addresses of the first header called `name` (case-blind); empty when it is missing or not an address
// list.
std::vector<std::string> header_addresses(const std::vector<mime::Header>& headers, std::string_view name);

// Appends the files of the subtree in depth-first document order; an enclosed message is listed as a
// file, followed by its own files.
void collect_files(const mime::Node& part, std::vector<MailFile>& files);

// The file a MIME leaf stands for, or none when it is body text, an inline part or a container.
std::optional<MailFile> file_part(const mime::Node& part);

// The bytes of the first leaf (enclosed messages' leaves included) listed as `name` (and of `size` unless 0) whose body decodes to that size,
// 1 byte to max_file_bytes. Leaves `result` alone once it holds bytes. `too_large`, when given, is set
// when a leaf listed so was passed over for a body over max_file_bytes.
void find_file_bytes(const mime::Node& part, std::string_view name, std::uint64_t size,
                     std::optional<std::string>& result, bool* too_large = nullptr);

}  // namespace quenrift_mail_core::text
