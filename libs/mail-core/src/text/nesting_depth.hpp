#pragma once
// A cheap pre-scan of HTML that estimates how deep the parser's stack of open elements will grow. The HTML
// parser's cost grows with the square of that depth, so hostile mail is refused before it is parsed.

#include <cstddef>
#include <string_view>

namespace quenrift_mail_core::text {

// Whether the open-element depth of `html` may exceed `limit`. The estimate follows the tree builder's
// rules closely enough that end tags the parser would ignore never lower it, so an attacker cannot hide
// depth from it; sloppy but ordinary markup (unclosed cells, paragraphs, list items) does not raise it.
bool nests_deeper_than(std::string_view html, std::size_t limit);

}  // namespace quenrift_mail_core::text
