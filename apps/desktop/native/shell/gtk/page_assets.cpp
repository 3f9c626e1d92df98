#include "shell/gtk/page_assets.hpp"

#include <gio/gio.h>

// The bundle made at build time by glib-compile-resources, linked in as raw bytes.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global quenrift_page_bundle\n"
    "quenrift_page_bundle:\n"
    ".incbin \"" QUENRIFT_PAGE_BUNDLE "\"\n"
    ".global quenrift_page_bundle_end\n"
    "quenrift_page_bundle_end:\n"
    ".byte 0\n"
    ".previous\n");
extern "C" const char quenrift_page_bundle[];
extern "C" const char quenrift_page_bundle_end[];

namespace desktop_lib::shell::gtk {
namespace {

GResource* bundle() {
  // Registered once and kept for the life of the process.
  static GResource* resource = [] {
    GBytes* bytes = g_bytes_new_static(quenrift_page_bundle,
                                       static_cast<gsize>(quenrift_page_bundle_end - quenrift_page_bundle));
    GResource* loaded = g_resource_new_from_data(bytes, nullptr);
    g_bytes_unref(bytes);
    return loaded;
  }();
  return resource;
}

GBytes* lookup(const std::string& path) {
  if (bundle() == nullptr) return nullptr;
  return g_resource_lookup_data(bundle(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace

GBytes* page_file(std::string_view path) {
  // Resource paths have no "." or ".." segments and no empty ones: anything else is simply not found.
  std::string clean(path);
  if (clean.find("..") != std::string::npos || clean.find("//") != std::string::npos) return nullptr;
  return lookup("/page/" + clean);
}

std::string shim_source() {
  GBytes* bytes = lookup("/shim/quenrift-ipc.js");
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string source(data, size);
  g_bytes_unref(bytes);
  return source;
}

}  // namespace desktop_lib::shell::gtk
