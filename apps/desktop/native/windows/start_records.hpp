#pragma once
// The start records a settings or composer window receives before the page's own script runs. They are
// data written by the JSON writer; every "<" becomes "\u003c" so that no text inside can end a script
// element or open a comment, whatever the page later does with the record.

#include <optional>
#include <string>

#include "setup/account_setup.hpp"

namespace desktop_lib {

struct ComposePrefill {
  std::optional<std::string> account_id;
  std::string to;
  std::string cc;
  std::string subject;
  std::string body;
};

// "window.__QUENRIFT_COMPOSE__ = {…};" with the keys in alphabetical order.
std::string compose_start_script(const ComposePrefill& prefill);

// "window.__QUENRIFT_SETTINGS__ = { accountId: … }; window.__QUENRIFT_SETUP__ = …;"
std::string settings_start_script(const std::optional<std::string>& account_id,
                                  const std::optional<setup::AccountSetup>& setup);

// JSON text with every "<" written as "\u003c".
std::string escape_less_than(const std::string& json_text);

}  // namespace desktop_lib
