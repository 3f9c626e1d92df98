#pragma once
// The sanitiser's last stage on its own, so that a test can hand it what only a misbehaving parser would
// make of the input (`sanitize_email_html` in render.hpp is the one entry point of the program).

#include <string>
#include <string_view>

namespace quenrift_mail_core::text {

// Cleans HTML that `sanitize_email_html` has made ready (UTF-8, numeric references in range, nesting within
// bounds): parses it, writes it out from the allow-lists until it settles, and lets nothing but UTF-8
// leave, whatever the parser handed back.
std::string clean_prepared_html(std::string_view html);

}  // namespace quenrift_mail_core::text
