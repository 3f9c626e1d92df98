#pragma once
// Account-setup links: "quenrift://setup?email=…&imap=…&smtp=…". A link only fills in the new-account
// form; it never carries a password and never saves anything. The rules are pure functions: a link that
// breaks any of them is ignored without a word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quenrift/mail/json.hpp>

namespace desktop_lib::setup {

// One decoded application/x-www-form-urlencoded pair, in link order.
using QueryPair = std::pair<std::string, std::string>;
using Query = std::vector<QueryPair>;

struct AccountSetup {
  std::string email;
  std::string name;
  std::string username;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string imap_security = "tls";
  std::string smtp_host;
  std::uint16_t smtp_port = 465;
  std::string smtp_security = "ssl";

  // The record as the settings page reads it, keys in the page's order, ports as numbers.
  quenrift_mail_core::json::Value serialize() const;
  bool operator==(const AccountSetup&) const = default;
};

// The value (untrimmed) of the first pair whose key is one of the names (ASCII case-blind); none when there
// is no such pair or that pair's value is blank. Later pairs with the same key are never consulted.
std::optional<std::string> field(const Query& query, std::string_view name, std::string_view other_name = {});

bool email_ok(std::string_view address);
bool host_ok(std::string_view host);
std::optional<std::string> host_field(const Query& query, std::string_view name, std::string_view other_name);

struct PortField {
  bool valid;
  std::uint16_t port;
};
PortField port_field(const Query& query, std::string_view name, std::uint16_t fallback);

std::optional<std::string> security_field(const Query& query, std::string_view name, std::string_view fallback);
std::string clean_name(std::string_view text);
std::optional<std::string> username_ok(std::optional<std::string> value);

// The fields of a query in their fixed order, stopping at the first that makes the link unusable.
std::optional<AccountSetup> account_setup(const Query& query);

// The whole link: scheme "quenrift" (any case), host exactly "setup", at most 2048 bytes, no user name or
// password; its query read as a form, which never fails. None for anything else.
std::optional<AccountSetup> read_setup_link(std::string_view url);

}  // namespace desktop_lib::setup
