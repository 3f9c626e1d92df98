/*
 * Reads and writes account rows, each call preparing and running one statement of its own. Both
 * read queries select the same eighteen columns in the same order, so `map_account` turns a row
 * from either into an `AccountRecord` by position. Both the INSERT and the UPDATE are fed by
 * `bind_new_account`, which shifts the later parameter numbers when there is no `created_at`.
 * Calls that must touch exactly one row report it through `run_changing_one`, which reads the
 * connection's change count straight after the statement runs.
 */
#include "db/accounts.hpp"

#include <initializer_list>
#include <utility>

namespace desktop_lib::db {

namespace {

// Column 10 is a correlated subquery counting the account's unread messages in the mailbox named
// exactly 'INBOX'. The column positions must stay in step with `map_account` and with
// `list_accounts_sql`.
constexpr std::string_view get_account_sql =
    R"(SELECT a.id, a.email, a.display_name, a.imap_host, a.imap_port, a.imap_security, a.username, a.avatar_color, a.avatar_icon, a.signature_html,
                (
                    SELECT COUNT(*) FROM messages m
                    WHERE m.account_id = a.id AND m.mailbox = 'INBOX' AND m.unread = 1
                ),
                a.auth_kind, a.smtp_host, a.smtp_port, a.smtp_security, a.smtp_username,
                a.icloud_sync, a.icloud_updated_at
         FROM accounts a
         WHERE a.id = ?1)";

// Sorts by display name and then by email, both case-insensitively under SQLite's NOCASE, so two
// accounts with the same name keep a fixed order.
constexpr std::string_view list_accounts_sql =
    R"(SELECT a.id, a.email, a.display_name, a.imap_host, a.imap_port, a.imap_security, a.username, a.avatar_color, a.avatar_icon, a.signature_html,
                    (
                        SELECT COUNT(*) FROM messages m
                        WHERE m.account_id = a.id AND m.mailbox = 'INBOX' AND m.unread = 1
                    ),
                    a.auth_kind, a.smtp_host, a.smtp_port, a.smtp_security, a.smtp_username,
                    a.icloud_sync, a.icloud_updated_at
             FROM accounts a
             ORDER BY a.display_name COLLATE NOCASE, a.email COLLATE NOCASE)";

// `signature_html`, `icloud_sync` and `icloud_updated_at` are not listed, so a row written by this
// statement takes the column defaults for them.
constexpr std::string_view insert_account_sql = R"(INSERT INTO accounts (
            id, email, display_name, imap_host, imap_port, imap_security, username, avatar_color, avatar_icon, created_at, auth_kind,
            smtp_host, smtp_port, smtp_security, smtp_username
        ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15))";

// The same row with its sharing state given rather than left at the column defaults.
constexpr std::string_view insert_account_shared_sql = R"(INSERT INTO accounts (
            id, email, display_name, imap_host, imap_port, imap_security, username, avatar_color, avatar_icon, created_at, auth_kind,
            smtp_host, smtp_port, smtp_security, smtp_username, icloud_sync, icloud_updated_at
        ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17))";

// ?1 is the id in the WHERE clause. Every other parameter keeps its INSERT number up to ?9, and
// the parameters after that follow without `created_at`.
constexpr std::string_view update_account_sql = R"(UPDATE accounts
             SET email = ?2, display_name = ?3, imap_host = ?4, imap_port = ?5,
                 imap_security = ?6, username = ?7, avatar_color = ?8, avatar_icon = ?9, auth_kind = ?10,
                 smtp_host = ?11, smtp_port = ?12, smtp_security = ?13, smtp_username = ?14
             WHERE id = ?1)";

constexpr std::string_view delete_account_sql = "DELETE FROM accounts WHERE id = ?1";
constexpr std::string_view set_icloud_sync_sql =
    "UPDATE accounts SET icloud_sync = ?2, icloud_updated_at = ?3 WHERE id = ?1";
// The sync key is bound as ?1 through `prepare_with_id`, like an account id.
constexpr std::string_view forget_dismissed_sql = "DELETE FROM icloud_dismissed WHERE sync_key = ?1";
// Besides writing the signature and timestamp, this statement forces `icloud_sync` back to 1.
constexpr std::string_view apply_icloud_extras_sql =
    "UPDATE accounts SET signature_html = ?2, icloud_sync = 1, icloud_updated_at = ?3 WHERE id = ?1";

// A port is read at full width first, so that a stored 70000 or -1 falls back instead of wrapping into range.
std::uint16_t port_or(std::int64_t stored, std::uint16_t fallback) {
  // Both ends are inclusive: a stored 0 reads back as 0 rather than the fallback, and 65535 is
  // kept.
  if (stored < 0 || stored > 65535) return fallback;
  return static_cast<std::uint16_t>(stored);
}

using TextParameter = std::pair<int, std::string_view>;
using IntegerParameter = std::pair<int, std::int64_t>;

// Binds all text parameters first and then all integers, in list order, and returns the first
// failure. Parameters bound before that failure stay bound.
Result<void> bind_parameters(Statement& statement, std::initializer_list<TextParameter> texts,
                             std::initializer_list<IntegerParameter> integers = {}) {
  for (const auto& [index, value] : texts) {
    if (auto bound = statement.bind(index, value); !bound) return bound;
  }
  for (const auto& [index, value] : integers) {
    if (auto bound = statement.bind(index, value); !bound) return bound;
  }
  return {};
}

// Binds `id` to ?1 only. Callers bind any further parameters themselves.
Result<Statement> prepare_with_id(Connection& db, std::string_view sql, std::string_view id) {
  auto statement = db.prepare(sql);
  if (!statement) return statement;
  if (auto bound = statement->bind(1, id); !bound) return fail(bound.error());
  return statement;
}

// The UPDATE has no created_at parameter, so every parameter after ?9 sits one lower than in the INSERT.
Result<void> bind_new_account(Statement& statement, const NewAccount& account, bool with_created_at) {
  // With `with_created_at` false, `auth_kind` goes to 11 - 1 = 10 and `smtp_port` to 13 - 1 = 12,
  // which are the UPDATE's ?10 and ?12.
  const int shift = with_created_at ? 0 : 1;
  if (with_created_at) {
    // `created_at` is bound only for the INSERT. The UPDATE never touches that column.
    if (auto bound = statement.bind(10, std::string_view(account.created_at)); !bound) return bound;
  }
  return bind_parameters(statement,
                         {{1, account.id},
                          {2, account.email},
                          {3, account.display_name},
                          {4, account.imap_host},
                          {6, account.imap_security},
                          {7, account.username},
                          {8, account.avatar_color},
                          {9, account.avatar_icon},
                          {11 - shift, account.auth_kind},
                          {12 - shift, account.smtp_host},
                          {14 - shift, account.smtp_security},
                          {15 - shift, account.smtp_username}},
                         {{5, account.imap_port}, {13 - shift, account.smtp_port}});
}

// The change count is read right after `run` on the same connection. A missing id gives 0 changes
// and so false, not an error.
Result<bool> run_changing_one(Connection& db, Statement& statement) {
  if (auto ran = statement.run(); !ran) return fail(ran.error());
  return db.changes() == 1;
}

}  // namespace

// Text columns are read from a table of (column, field) pairs, then the four integer columns. The
// first failing column returns its error and the partly filled record is dropped.
Result<AccountRecord> map_account(const Statement& row) {
  AccountRecord record;
  auto read_text = [&](int column, std::string& field) -> Result<void> {
    auto value = row.text(column);
    if (!value) return fail(value.error());
    field = std::move(*value);
    return {};
  };
  for (auto [column, field] : {std::pair{0, &record.id}, {1, &record.email}, {2, &record.display_name},
                               {3, &record.imap_host}, {5, &record.imap_security}, {6, &record.username},
                               {7, &record.avatar_color}, {8, &record.avatar_icon}, {9, &record.signature_html},
                               {11, &record.auth_kind}, {12, &record.smtp_host}, {14, &record.smtp_security},
                               {15, &record.smtp_username}, {17, &record.icloud_updated_at}}) {
    if (auto read = read_text(column, *field); !read) return fail(read.error());
  }
  auto imap_port = row.integer(4);
  if (!imap_port) return fail(imap_port.error());
  auto unread_count = row.integer(10);
  if (!unread_count) return fail(unread_count.error());
  auto smtp_port = row.integer(13);
  if (!smtp_port) return fail(smtp_port.error());
  auto icloud_sync = row.integer(16);
  if (!icloud_sync) return fail(icloud_sync.error());
  // An IMAP port outside 0 to 65535 reads as 993, and an SMTP port outside that range reads as 0.
  record.imap_port = port_or(*imap_port, 993);
  record.unread_count = *unread_count;
  record.smtp_port = port_or(*smtp_port, 0);
  // Any nonzero stored value counts as sharing on, so a stored 2 reads as true.
  record.icloud_sync = *icloud_sync != 0;
  return record;
}

// Only the first result row is read. When no row matches, the result is an empty optional rather
// than an error.
Result<std::optional<AccountRecord>> get_account(Connection& db, std::string_view id) {
  auto statement = prepare_with_id(db, get_account_sql, id);
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<AccountRecord>{};
  auto record = map_account(*statement);
  if (!record) return fail(record.error());
  return std::optional<AccountRecord>(std::move(*record));
}

// Steps until no row is left. An error on any row discards the accounts already gathered.
Result<std::vector<AccountRecord>> list_accounts(Connection& db) {
  auto statement = db.prepare(list_accounts_sql);
  if (!statement) return fail(statement.error());
  std::vector<AccountRecord> accounts;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return accounts;
    auto record = map_account(*statement);
    if (!record) return fail(record.error());
    accounts.push_back(std::move(*record));
  }
}

// Binds `created_at` with the fifteen settings. The sharing columns get their table defaults.
Result<void> insert_account(Connection& db, const NewAccount& account) {
  auto statement = db.prepare(insert_account_sql);
  if (!statement) return fail(statement.error());
  if (auto bound = bind_new_account(*statement, account, true); !bound) return bound;
  return statement->run();
}

Result<void> insert_account(Connection& db, const NewAccount& account, bool icloud_sync,
                            std::string_view icloud_updated_at) {
  auto statement = db.prepare(insert_account_shared_sql);
  if (!statement) return fail(statement.error());
  if (auto bound = bind_new_account(*statement, account, true); !bound) return bound;
  // `icloud_sync` is stored as the integer 1 or 0, which `map_account` reads back as nonzero or
  // zero.
  if (auto bound = statement->bind(16, std::int64_t{icloud_sync ? 1 : 0}); !bound) return fail(bound.error());
  if (auto bound = statement->bind(17, icloud_updated_at); !bound) return fail(bound.error());
  return statement->run();
}

// Returns false when no account has `account.id`.
Result<bool> update_account(Connection& db, const NewAccount& account) {
  auto statement = db.prepare(update_account_sql);
  if (!statement) return fail(statement.error());
  if (auto bound = bind_new_account(*statement, account, false); !bound) return fail(bound.error());
  return run_changing_one(db, *statement);
}

// False when no row had that id.
Result<bool> delete_account(Connection& db, std::string_view id) {
  auto statement = prepare_with_id(db, delete_account_sql, id);
  if (!statement) return fail(statement.error());
  return run_changing_one(db, *statement);
}

// ?2 takes 1 or 0 and ?3 the timestamp. False when the id matches no row.
Result<bool> set_icloud_sync(Connection& db, std::string_view id, bool enabled, std::string_view updated_at) {
  auto statement = prepare_with_id(db, set_icloud_sync_sql, id);
  if (!statement) return fail(statement.error());
  if (auto bound = bind_parameters(*statement, {{3, updated_at}}, {{2, enabled ? 1 : 0}}); !bound) {
    return fail(bound.error());
  }
  return run_changing_one(db, *statement);
}

Result<void> forget_dismissed(Connection& db, std::string_view sync_key) {
  auto statement = prepare_with_id(db, forget_dismissed_sql, sync_key);
  if (!statement) return fail(statement.error());
  return statement->run();
}

// The settings are written first, so a missing account fails before the signature or sharing
// columns are touched.
Result<void> apply_icloud_account(Connection& db, const NewAccount& account, std::string_view signature_html,
                                  std::string_view updated_at) {
  auto updated = update_account(db, account);
  if (!updated) return fail(updated.error());
  // An UPDATE that changed no row is turned into the "not_found" error.
  if (!*updated) return fail("not_found");
  auto statement = prepare_with_id(db, apply_icloud_extras_sql, account.id);
  if (!statement) return fail(statement.error());
  // The change count of this second statement is not checked; only a failed bind or run is
  // reported.
  if (auto bound = bind_parameters(*statement, {{2, signature_html}, {3, updated_at}}); !bound) return bound;
  return statement->run();
}

}  // namespace desktop_lib::db
