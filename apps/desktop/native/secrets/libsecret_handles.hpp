#pragma once
// Ownership of libsecret's and GLib's handles, and the rule for attribute values, shared by the password
// store and the card store over the Secret Service.

#include <libsecret/secret.h>

#include <memory>
#include <string_view>

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::secrets::libsecret {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using GObjectPtr = std::unique_ptr<void, ObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Attribute values travel as D-Bus strings: UTF-8 without NUL.
inline bool attribute_ok(std::string_view text) {
  return quenrift_mail_core::utf8::valid(text) && text.find('\0') == std::string_view::npos;
}

}  // namespace desktop_lib::secrets::libsecret
