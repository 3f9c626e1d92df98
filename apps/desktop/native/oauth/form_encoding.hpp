#pragma once
// Query strings and application/x-www-form-urlencoded bodies.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop_lib::oauth {

// Every byte but ASCII letters, digits, '-', '.', '_' and '~' as "%XX" (upper-case hex); never '+'.
std::string percent_encode(std::string_view text);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// name=value pairs, both sides percent-encoded, joined by '&'.
std::string form_encode(const FormFields& fields);

}  // namespace desktop_lib::oauth
