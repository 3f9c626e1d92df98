#pragma once
// A picture of the first page of a PDF, for showing an attachment inline. The page is drawn on opaque
// white, fits in 840 × 1100 pixels and is never drawn above twice its size in points.

#include <optional>
#include <string>
#include <string_view>

namespace desktop_lib::commands {

struct PageRaster {
  int width = 0;   // pixels
  int height = 0;  // pixels
  double scale = 0;
};

// The raster of a page box of `width` × `height` points; none for a box under one point either way.
std::optional<PageRaster> page_raster(double width, double height);

// The first page as a PNG (8-bit RGBA, not interlaced); none when the PDF has no page or cannot be drawn.
std::optional<std::string> first_page_png(std::string_view pdf);

}  // namespace desktop_lib::commands
