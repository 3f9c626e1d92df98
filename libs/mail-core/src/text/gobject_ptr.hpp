#pragma once
// Ownership of one reference to a GLib object (GMime's messages, streams, parsers, content types).

#include <glib-object.h>

#include <memory>

namespace quenrift_mail_core::text {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace quenrift_mail_core::text
