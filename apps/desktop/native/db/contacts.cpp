/*
 * Raises a per-address seen count in the contacts table, using one upsert per address on a single
 * prepared statement.
 */
#include "db/contacts.hpp"

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::db {

namespace {

constexpr std::string_view count_contact_sql = R"(INSERT INTO contacts (email, display_name, seen_count) VALUES (?1, '', 1)
             ON CONFLICT(email) DO UPDATE SET seen_count = seen_count + 1)";

}  // namespace

Result<void> remember_contacts(Connection& db, const std::vector<std::string>& addresses) {
  namespace utf8 = quenrift_mail_core::utf8;
  auto statement = db.prepare(count_contact_sql);
  if (!statement) return fail(statement.error());
  for (const auto& address : addresses) {
    const std::string_view trimmed = utf8::trim(address);
    if (trimmed.empty()) continue;
    if (auto bound = statement->bind(1, utf8::ascii_lower(trimmed)); !bound) return bound;
    if (auto counted = statement->run(); !counted) return counted;
  }
  return {};
}

}  // namespace desktop_lib::db
