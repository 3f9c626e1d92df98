/*
 * Caches one message's body, keyed by account, mailbox, UID validity and UID. A write is an upsert
 * into `message_bodies` followed by setting the message row's `has_attachments` from whether the
 * stored file-list JSON names any file. A read returns the body with flags telling which optional
 * columns were stored. Address lists go into a single text column each through `pack_addresses`
 * and come back through `unpack_addresses`.
 */
#include "db/bodies.hpp"

#include <quenrift/mail/date.hpp>
#include <quenrift/mail/utf8.hpp>

#include <chrono>

namespace desktop_lib::db {

namespace {

namespace utf8 = quenrift_mail_core::utf8;

// An upsert keeps the row in place and rewrites every cached column, including `cached_at`, on
// each store.
constexpr std::string_view upsert_body_sql = R"(INSERT INTO message_bodies (
            account_id, mailbox, uid_validity, uid, text_body, html_body, cached_at,
            reply_to, mail_to, mail_cc, attachments
         ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)
         ON CONFLICT(account_id, mailbox, uid_validity, uid) DO UPDATE SET
            text_body = excluded.text_body,
            html_body = excluded.html_body,
            cached_at = excluded.cached_at,
            reply_to = excluded.reply_to,
            mail_to = excluded.mail_to,
            mail_cc = excluded.mail_cc,
            attachments = excluded.attachments)";

// An UPDATE that matches no message row changes nothing, and the result is not checked for that.
constexpr std::string_view record_files_sql = R"(UPDATE messages SET has_attachments = ?1
         WHERE account_id = ?2 AND mailbox = ?3 AND uid_validity = ?4 AND uid = ?5)";

constexpr std::string_view cached_body_sql =
    R"(SELECT text_body, html_body, reply_to, mail_to, mail_cc, attachments FROM message_bodies
         WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3 AND uid = ?4)";

// The list counts as having files unless it is blank or exactly "[]" after trimming: "  [] " gives
// false, and a list holding one object gives true.
bool lists_files(std::string_view file_list) {
  const std::string_view trimmed = utf8::trim(file_list);
  return !trimmed.empty() && trimmed != "[]";
}

// The system clock, cast to nanoseconds, is formatted as RFC 3339 in UTC for `cached_at`.
std::string now_rfc3339() {
  return quenrift_mail_core::date::format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

Result<void> store_body(Connection& db, std::string_view account_id, std::string_view mailbox,
                        std::int64_t uid_validity, std::int64_t uid, const BodyToCache& body) {
  auto upsert = db.prepare(upsert_body_sql);
  if (!upsert) return fail(upsert.error());
  // Every bind is run while the array is built, and only afterwards is the first failure returned.
  // The statement then runs only if all eleven succeeded.
  const Result<void> steps[] = {
      upsert->bind(1, account_id),
      upsert->bind(2, mailbox),
      upsert->bind(3, uid_validity),
      upsert->bind(4, uid),
      upsert->bind(5, body.text_body),
      upsert->bind(6, body.html_body),
      upsert->bind(7, now_rfc3339()),
      upsert->bind(8, pack_addresses(body.reply_to)),
      upsert->bind(9, pack_addresses(body.mail_to)),
      upsert->bind(10, pack_addresses(body.mail_cc)),
      upsert->bind(11, body.attachments),
  };
  for (const auto& step : steps) {
    if (!step) return step;
  }
  return upsert->run();
}

Result<void> record_files(Connection& db, std::string_view account_id, std::string_view mailbox,
                          std::int64_t uid_validity, std::int64_t uid, bool has_files) {
  auto update = db.prepare(record_files_sql);
  if (!update) return fail(update.error());
  // `has_files` goes to ?1, ahead of the four key columns in ?2 to ?5.
  const Result<void> steps[] = {update->bind(1, has_files), update->bind(2, account_id), update->bind(3, mailbox),
                                update->bind(4, uid_validity), update->bind(5, uid)};
  for (const auto& step : steps) {
    if (!step) return step;
  }
  return update->run();
}

}  // namespace

// Example: {"a@x", "b\r\n@y"} packs to "a@x\nb  @y". An empty vector packs to "".
std::string pack_addresses(const std::vector<std::string>& addresses) {
  std::string packed;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) packed += '\n';
    // Each CR or LF becomes one space, so "\r\n" becomes two spaces rather than one.
    for (const char c : addresses[i]) packed += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return packed;
}

std::vector<std::string> unpack_addresses(std::string_view packed) {
  std::vector<std::string> addresses;
  std::size_t start = 0;
  // Empty pieces are skipped: "a\n\nb" gives {"a", "b"}, "" gives {}, and {"", "b"} packed as
  // "\nb" comes back as {"b"}.
  while (start <= packed.size()) {
    std::size_t end = packed.find('\n', start);
    if (end == std::string_view::npos) end = packed.size();
    if (end > start) addresses.emplace_back(packed.substr(start, end - start));
    start = end + 1;
  }
  return addresses;
}

Result<void> cache_message_body(Connection& db, std::string_view account_id, std::string_view mailbox,
                                std::int64_t uid_validity, std::int64_t uid, const BodyToCache& body) {
  if (auto stored = store_body(db, account_id, mailbox, uid_validity, uid, body); !stored) return stored;
  // Runs only after the body is stored, so a stored body can exist with the message row's file
  // flag not yet updated.
  return record_files(db, account_id, mailbox, uid_validity, uid, lists_files(body.attachments));
}

Result<std::optional<CachedBody>> cached_message_body(Connection& db, std::string_view account_id,
                                                      std::string_view mailbox, std::int64_t uid_validity,
                                                      std::int64_t uid) {
  auto query = db.prepare(cached_body_sql);
  if (!query) return fail(query.error());
  const Result<void> steps[] = {query->bind(1, account_id), query->bind(2, mailbox), query->bind(3, uid_validity),
                                query->bind(4, uid)};
  for (const auto& step : steps) {
    if (!step) return fail(step.error());
  }
  auto row = query->step();
  if (!row) return fail(row.error());
  // No cached row gives an empty optional, which is not an error.
  if (!*row) return std::optional<CachedBody>{};

  CachedBody body;
  auto text_body = query->text(0);
  if (!text_body) return fail(text_body.error());
  auto html_body = query->text(1);
  if (!html_body) return fail(html_body.error());
  body.text_body = std::move(*text_body);
  body.html_body = std::move(*html_body);
  // A NULL address column leaves its vector empty. Only `reply_to` records whether the column was
  // NULL, so NULL and empty look the same for `mail_to` and `mail_cc`.
  for (auto [column, field] : {std::pair{2, &body.reply_to}, {3, &body.mail_to}, {4, &body.mail_cc}}) {
    auto packed = query->optional_text(column);
    if (!packed) return fail(packed.error());
    if (column == 2) body.reply_to_present = packed->has_value();
    if (*packed) *field = unpack_addresses(**packed);
  }
  auto attachments = query->optional_text(5);
  if (!attachments) return fail(attachments.error());
  body.attachments_present = attachments->has_value();
  // A NULL file list reads as "", with `attachments_present` telling it apart from a stored "".
  body.attachments = attachments->value_or("");
  return std::optional<CachedBody>(std::move(body));
}

}  // namespace desktop_lib::db
