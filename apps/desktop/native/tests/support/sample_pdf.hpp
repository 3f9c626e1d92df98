#pragma once
// A small, valid PDF for the attachment tests.

#include <string>

namespace desktop_test {

// One page of `width` × `height` points with a black square; offsets computed for a valid
// cross-reference table.
std::string pdf_page(int width, int height);

}  // namespace desktop_test
