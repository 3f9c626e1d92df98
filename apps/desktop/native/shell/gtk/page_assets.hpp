#pragma once
// The page's built files and the bridge shim, compiled into the binary as one resource bundle.

#include <optional>
#include <string>
#include <string_view>

typedef struct _GBytes GBytes;

namespace desktop_lib::shell::gtk {

// A page file by its path under the page root ("index.html", "assets/x.js"); none when absent.
// The caller owns the returned reference.
GBytes* page_file(std::string_view path);

// The bridge shim's source text.
std::string shim_source();

}  // namespace desktop_lib::shell::gtk
