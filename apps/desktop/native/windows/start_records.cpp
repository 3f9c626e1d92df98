#include "windows/start_records.hpp"

#include <quenrift/mail/json.hpp>
#include <quenrift/mail/utf8.hpp>

namespace desktop_lib {
namespace json = quenrift_mail_core::json;

namespace {

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

std::string escape_less_than(const std::string& json_text) {
  // Inside JSON text a "<" can only stand inside a string, where the escape means the same character.
  return quenrift_mail_core::utf8::replace_all(json_text, "<", "\\u003c");
}

std::string compose_start_script(const ComposePrefill& prefill) {
  json::Value record = json::Value::object();
  record["accountId"] = optional_text(prefill.account_id);
  record["body"] = prefill.body;
  record["cc"] = prefill.cc;
  record["subject"] = prefill.subject;
  record["to"] = prefill.to;
  // The writer never throws (invalid UTF-8 becomes U+FFFD), so the "{}" fallback is never needed.
  return "window.__QUENRIFT_COMPOSE__ = " + escape_less_than(json::dump(record)) + ";";
}

std::string settings_start_script(const std::optional<std::string>& account_id,
                                  const std::optional<setup::AccountSetup>& setup) {
  std::string id = escape_less_than(json::dump(optional_text(account_id)));
  std::string record = setup ? escape_less_than(json::dump(setup->serialize())) : "null";
  return "window.__QUENRIFT_SETTINGS__ = { accountId: " + id + " }; window.__QUENRIFT_SETUP__ = " + record + ";";
}

}  // namespace desktop_lib
