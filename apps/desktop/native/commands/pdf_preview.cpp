/*
 * Draws the first page of a PDF as a PNG for a file preview. The PDF library is opened at run time
 * once per process, and five of its functions are looked up. The page's crop box is scaled to fit
 * within 840 by 1100 pixels, at no more than twice its size, and drawn with cairo onto white. The
 * resulting ARGB surface is then written as an RGBA PNG by a hand-built encoder using zlib. Any
 * failure along the way yields no preview rather than an error.
 */
#include "commands/pdf_preview.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <memory>

#include <cairo.h>
#include <dlfcn.h>
#include <poppler.h>
#include <zlib.h>

namespace desktop_lib::commands {
namespace {

// These are limits in pixels. The scale used is the smallest of the two fits and kMaxScale.
constexpr double kMaxWidth = 840;
constexpr double kMaxHeight = 1100;
constexpr double kMaxScale = 2;

// These deleters release each GLib and cairo object on every early return of first_page_png.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// The PDF library, and the security and image libraries it brings with it, are loaded on the first preview
// rather than with the program: most runs never draw a PDF. Only the functions below are used.
struct PdfLibrary {
  decltype(&poppler_document_new_from_bytes) document_from_bytes = nullptr;
  decltype(&poppler_document_get_n_pages) page_count = nullptr;
  decltype(&poppler_document_get_page) page = nullptr;
  decltype(&poppler_page_get_crop_box) crop_box = nullptr;
  decltype(&poppler_page_render) render = nullptr;
};

template <typename Function>
bool find_function(void* library, const char* name, Function& function) {
  // A missing symbol leaves the member null; the && chain in pdf_library then stops at the first
  // failure.
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Null when the library cannot be loaded; previews are then left out, as for a PDF that does not draw.
const PdfLibrary* pdf_library() {
  // A function-local static is initialised once even under concurrent first calls, so the library
  // is opened at most once per process.
  static const std::optional<PdfLibrary> loaded = []() -> std::optional<PdfLibrary> {
    // RTLD_NOW resolves every symbol at load time, so an incomplete library fails here rather than
    // partway through drawing.
    void* library = dlopen(QUENRIFT_POPPLER_GLIB_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    PdfLibrary found;
    if (find_function(library, "poppler_document_new_from_bytes", found.document_from_bytes) &&
        find_function(library, "poppler_document_get_n_pages", found.page_count) &&
        find_function(library, "poppler_document_get_page", found.page) &&
        find_function(library, "poppler_page_get_crop_box", found.crop_box) &&
        find_function(library, "poppler_page_render", found.render))
      return found;
    // The failure is cached in the static as well, so a process that cannot load the library never
    // tries again.
    dlclose(library);
    return std::nullopt;
  }();
  return loaded ? &*loaded : nullptr;
}

using Document = std::unique_ptr<PopplerDocument, GObjectUnref>;
using Page = std::unique_ptr<PopplerPage, GObjectUnref>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
using Context = std::unique_ptr<cairo_t, ContextDestroy>;

void append_u32(std::string& out, std::uint32_t value) {
  // Big-endian, as PNG stores integers: 840 is written as the bytes 00 00 03 48.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xff);
}

void append_chunk(std::string& png, std::string_view type, std::string_view data) {
  append_u32(png, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the chunk type and data but not the length.
  std::string body(type);
  body += data;
  png += body;
  append_u32(png, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// The image as a PNG of 8-bit RGBA, not interlaced. Cairo's own writer drops the alpha channel of an opaque
// image, and previews are always RGBA.
std::optional<std::string> encode_png(cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  if (pixels == nullptr) return std::nullopt;
  std::string rows;
  rows.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 4 + 1));
  for (int y = 0; y < height; ++y) {
    rows += '\0';  // no filter
    // Each row starts at a multiple of the stride, which may be wider than width times 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t argb = row[x];  // premultiplied, native byte order
      const std::uint32_t alpha = argb >> 24;
      auto straight = [alpha](std::uint32_t premultiplied) {
        // Undoes premultiplication, rounding to the nearest value: alpha 128 with premultiplied 64
        // gives (64*255+64)/128 = 128. Fully transparent pixels become 0.
        return static_cast<char>(alpha == 0 ? 0 : (premultiplied * 255 + alpha / 2) / alpha);
      };
      // The channels sit at bits 16, 8 and 0 of the native-order word and are written as bytes in
      // the order PNG RGBA expects.
      rows += straight(argb >> 16 & 0xff);
      rows += straight(argb >> 8 & 0xff);
      rows += straight(argb & 0xff);
      rows += static_cast<char>(alpha);
    }
  }
  // compressBound gives the worst-case size; compress2 writes the real size back into packed_size,
  // and the buffer is then trimmed to it.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                static_cast<uLong>(rows.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return std::nullopt;
  packed.resize(packed_size);

  std::string header;
  append_u32(header, static_cast<std::uint32_t>(width));
  append_u32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  append_chunk(png, "IHDR", header);
  // The whole image goes into a single IDAT chunk.
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", "");
  return png;
}

// Rounded and never below 1. For example, a page of 1000000 by 1 points gets scale 0.00084, so its
// height rounds to 0 and is raised to 1.
int pixels(double points, double scale) { return std::max(1, static_cast<int>(std::lround(points * scale))); }

Document open_document(const PdfLibrary& library, std::string_view pdf) {
  // The document reads from the bytes as long as it lives; the GBytes copy keeps them with it.
  std::unique_ptr<GBytes, BytesUnref> bytes(g_bytes_new(pdf.data(), pdf.size()));
  GError* raw_error = nullptr;
  // No password is passed. On failure the document is null, and the error is only freed, not
  // reported.
  Document document(library.document_from_bytes(bytes.get(), nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  return document;
}

}  // namespace

std::optional<PageRaster> page_raster(double width, double height) {
  // Written with negation so that NaN sizes are rejected too.
  if (!(width >= 1) || !(height >= 1)) return std::nullopt;
  // Example: an A4 page of 595 by 842 points gives 840/595 = 1.41, 1100/842 = 1.31 and 2, so the
  // scale is 1.31 and the image is 777 by 1100 pixels.
  const double scale = std::min({kMaxWidth / width, kMaxHeight / height, kMaxScale});
  return PageRaster{pixels(width, scale), pixels(height, scale), scale};
}

std::optional<std::string> first_page_png(std::string_view pdf) {
  const PdfLibrary* library = pdf_library();
  if (library == nullptr) return std::nullopt;
  Document document = open_document(*library, pdf);
  if (!document || library->page_count(document.get()) < 1) return std::nullopt;
  Page page(library->page(document.get(), 0));
  if (!page) return std::nullopt;
  PopplerRectangle crop{};
  library->crop_box(page.get(), &crop);
  // abs makes the size come out positive whichever corner each pair of coordinates names.
  auto raster = page_raster(std::abs(crop.x2 - crop.x1), std::abs(crop.y2 - crop.y1));
  if (!raster) return std::nullopt;

  // Cairo reports a failed creation through the surface's status rather than a null pointer.
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, raster->width, raster->height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  Context context(cairo_create(surface.get()));
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // White is painted first so that transparent parts of the page show on white rather than clear.
  cairo_set_source_rgba(context.get(), 1, 1, 1, 1);
  cairo_paint(context.get());
  // The renderer places the crop box's corner at the origin itself.
  cairo_scale(context.get(), raster->scale, raster->scale);
  library->render(page.get(), context.get());
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // The flush makes cairo's pending drawing reach the pixel data, which encode_png reads directly.
  cairo_surface_flush(surface.get());

  return encode_png(surface.get());
}

}  // namespace desktop_lib::commands
