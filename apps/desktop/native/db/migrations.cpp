/*
 * Keeps the sixteen schema versions as fixed SQL batches with notes and applies them in order.
 * `migrate` switches foreign keys on and creates schema_migrations. It then reads the highest
 * recorded version before each step and applies only the versions above it, so a database already
 * at some version resumes from the next one. Each version's batch commits in one transaction
 * together with its schema_migrations row, so the recorded maximum matches the batches that took
 * effect. Versions 2 and 14 rebuild the accounts table; foreign keys are switched off around their
 * transaction and on again after it.
 */
#include "db/migrations.hpp"

#include <array>
#include <string>

namespace desktop_lib::db {

namespace {

// One schema step; `version` must equal the entry's position in `versions` plus one, because
// `apply_schema_version` indexes by `version - 1`.
struct SchemaVersion {
  int version;
  // Written into schema_migrations.note beside the version number when the step commits.
  const char* note;
  // May hold several statements separated by semicolons; `exec_batch` runs them all inside the
  // step's transaction.
  const char* sql;
  // The accounts table is rebuilt: dropping it must not cascade into the tables that refer to it.
  bool rebuilds_accounts;
};

// IF NOT EXISTS lets `migrate` run this on every call, before the first query of the recorded
// version needs the table.
constexpr const char* migrations_table = R"(CREATE TABLE IF NOT EXISTS schema_migrations (
            version INTEGER PRIMARY KEY,
            note TEXT NOT NULL
        );)";

// uid_validity is part of the messages key, so a row of an old validity and a row of a new one
// with the same UID can both exist until a snapshot removes the old one.
constexpr const char* version_1 = R"(CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  display_name TEXT NOT NULL,
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  imap_security TEXT NOT NULL CHECK (imap_security IN ('tls', 'starttls', 'plain')),
  username TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE sync_cursors (
  account_id TEXT NOT NULL,
  mailbox TEXT NOT NULL,
  uid_validity INTEGER NOT NULL,
  highest_uid INTEGER NOT NULL,
  PRIMARY KEY (account_id, mailbox),
  FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);

CREATE TABLE messages (
  account_id TEXT NOT NULL,
  mailbox TEXT NOT NULL,
  uid INTEGER NOT NULL,
  uid_validity INTEGER NOT NULL,
  message_id TEXT,
  subject TEXT NOT NULL,
  sender_name TEXT,
  sender_email TEXT NOT NULL,
  received_at TEXT NOT NULL,
  unread INTEGER NOT NULL CHECK (unread IN (0, 1)),
  PRIMARY KEY (account_id, mailbox, uid_validity, uid),
  FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);

CREATE INDEX messages_by_date ON messages (account_id, mailbox, received_at DESC);
)";

// SQLite cannot alter a CHECK constraint in place, so the rows are copied into a new table that
// also accepts 'ssl', the old table is dropped and the new one is renamed.
constexpr const char* version_2 = R"(CREATE TABLE accounts_new (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  display_name TEXT NOT NULL,
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  imap_security TEXT NOT NULL CHECK (imap_security IN ('ssl', 'tls', 'starttls', 'plain')),
  username TEXT NOT NULL,
  created_at TEXT NOT NULL
);

INSERT INTO accounts_new (
  id, email, display_name, imap_host, imap_port, imap_security, username, created_at
)
SELECT id, email, display_name, imap_host, imap_port, imap_security, username, created_at
FROM accounts;

DROP TABLE accounts;
ALTER TABLE accounts_new RENAME TO accounts;
)";

// Existing accounts get a colour by creation order, with ties broken by id. Position 1 takes the
// first swatch and position 7 the last. Position 8 wraps to the first again, because (8 - 1) % 7
// is 0. Rows added later take the column default.
constexpr const char* version_3 = R"(ALTER TABLE accounts ADD COLUMN avatar_color TEXT NOT NULL DEFAULT '#2563eb'
  CHECK (avatar_color IN (
    '#2563eb',
    '#7c3aed',
    '#0f766e',
    '#b45309',
    '#be123c',
    '#0369a1',
    '#4d7c0f'
  ));

UPDATE accounts
SET avatar_color = (
  SELECT CASE ((ranked.position - 1) % 7)
    WHEN 0 THEN '#2563eb'
    WHEN 1 THEN '#7c3aed'
    WHEN 2 THEN '#0f766e'
    WHEN 3 THEN '#b45309'
    WHEN 4 THEN '#be123c'
    WHEN 5 THEN '#0369a1'
    ELSE '#4d7c0f'
  END
  FROM (
    SELECT id, ROW_NUMBER() OVER (ORDER BY created_at, id) AS position
    FROM accounts
  ) AS ranked
  WHERE ranked.id = accounts.id
);
)";

constexpr const char* version_4 = "ALTER TABLE messages ADD COLUMN preview TEXT NOT NULL DEFAULT '';";

constexpr const char* version_5 = "ALTER TABLE accounts ADD COLUMN signature_html TEXT NOT NULL DEFAULT '';";

constexpr const char* version_6 = R"(CREATE TABLE contacts (
  email TEXT PRIMARY KEY,
  display_name TEXT NOT NULL DEFAULT '',
  seen_count INTEGER NOT NULL DEFAULT 0
);
)";

constexpr const char* version_7 = "ALTER TABLE accounts ADD COLUMN avatar_icon TEXT NOT NULL DEFAULT '';";

// mailboxes is keyed by account and role, so an account stores at most one server name for each
// special-folder role.
constexpr const char* version_8 =
    R"(ALTER TABLE messages ADD COLUMN flagged INTEGER NOT NULL DEFAULT 0 CHECK (flagged IN (0, 1));

CREATE TABLE mailboxes (
  account_id TEXT NOT NULL,
  role TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (account_id, role),
  FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
)";

constexpr const char* version_9 =
    "ALTER TABLE accounts ADD COLUMN auth_kind TEXT NOT NULL DEFAULT 'password' CHECK (auth_kind IN "
    "('password', 'google', 'microsoft'));";

constexpr const char* version_10 =
    "ALTER TABLE accounts ADD COLUMN smtp_host TEXT NOT NULL DEFAULT '';\n"
    "ALTER TABLE accounts ADD COLUMN smtp_port INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE accounts ADD COLUMN smtp_security TEXT NOT NULL DEFAULT '';\n"
    "ALTER TABLE accounts ADD COLUMN smtp_username TEXT NOT NULL DEFAULT '';";

// The composite foreign key deletes a cached body together with its messages row, provided foreign
// keys are on.
constexpr const char* version_11 = R"(CREATE TABLE message_bodies (
  account_id TEXT NOT NULL,
  mailbox TEXT NOT NULL,
  uid_validity INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  text_body TEXT NOT NULL,
  html_body TEXT NOT NULL,
  cached_at TEXT NOT NULL,
  PRIMARY KEY (account_id, mailbox, uid_validity, uid),
  FOREIGN KEY (account_id, mailbox, uid_validity, uid)
    REFERENCES messages(account_id, mailbox, uid_validity, uid)
    ON DELETE CASCADE
);
)";

constexpr const char* version_12 = R"(ALTER TABLE accounts ADD COLUMN icloud_sync INTEGER NOT NULL DEFAULT 1;
ALTER TABLE accounts ADD COLUMN icloud_updated_at TEXT NOT NULL DEFAULT '';
CREATE TABLE IF NOT EXISTS icloud_dismissed (
    sync_key TEXT PRIMARY KEY
);
)";

constexpr const char* version_13 = R"(ALTER TABLE message_bodies ADD COLUMN reply_to TEXT;
ALTER TABLE message_bodies ADD COLUMN mail_to TEXT;
ALTER TABLE message_bodies ADD COLUMN mail_cc TEXT;
)";

// Replaces the preset-list CHECK on avatar_color with a GLOB pattern: '#' followed by six
// characters from 0-9 and a-f. So '#1a2b3c' passes, while '#1A2B3C' fails because GLOB is
// case-sensitive. Each column added by versions 3 to 12 is declared and copied; otherwise its data
// would be lost in the DROP.
constexpr const char* version_14 = R"(CREATE TABLE accounts_new (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  display_name TEXT NOT NULL,
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  imap_security TEXT NOT NULL CHECK (imap_security IN ('ssl', 'tls', 'starttls', 'plain')),
  username TEXT NOT NULL,
  created_at TEXT NOT NULL,
  avatar_color TEXT NOT NULL DEFAULT '#2563eb' CHECK (
    avatar_color GLOB '#[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]'
  ),
  signature_html TEXT NOT NULL DEFAULT '',
  avatar_icon TEXT NOT NULL DEFAULT '',
  auth_kind TEXT NOT NULL DEFAULT 'password' CHECK (auth_kind IN ('password', 'google', 'microsoft')),
  smtp_host TEXT NOT NULL DEFAULT '',
  smtp_port INTEGER NOT NULL DEFAULT 0,
  smtp_security TEXT NOT NULL DEFAULT '',
  smtp_username TEXT NOT NULL DEFAULT '',
  icloud_sync INTEGER NOT NULL DEFAULT 1,
  icloud_updated_at TEXT NOT NULL DEFAULT ''
);

INSERT INTO accounts_new (
  id, email, display_name, imap_host, imap_port, imap_security, username, created_at,
  avatar_color, signature_html, avatar_icon, auth_kind,
  smtp_host, smtp_port, smtp_security, smtp_username,
  icloud_sync, icloud_updated_at
)
SELECT
  id, email, display_name, imap_host, imap_port, imap_security, username, created_at,
  avatar_color, signature_html, avatar_icon, auth_kind,
  smtp_host, smtp_port, smtp_security, smtp_username,
  icloud_sync, icloud_updated_at
FROM accounts;

DROP TABLE accounts;
ALTER TABLE accounts_new RENAME TO accounts;
)";

constexpr const char* version_15 = R"(ALTER TABLE messages ADD COLUMN has_attachments INTEGER NOT NULL DEFAULT 0;
ALTER TABLE message_bodies ADD COLUMN attachments TEXT;
)";

// A kept mark cascades from its messages row, so deleting that row also discards the mark.
constexpr const char* version_16 = R"(CREATE TABLE pending_seen (
  account_id TEXT NOT NULL,
  mailbox TEXT NOT NULL,
  uid_validity INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  PRIMARY KEY (account_id, mailbox, uid_validity, uid),
  FOREIGN KEY (account_id, mailbox, uid_validity, uid)
    REFERENCES messages(account_id, mailbox, uid_validity, uid)
    ON DELETE CASCADE
);
)";

// Entry i holds version i + 1; the length matches current_schema_version in migrations.hpp.
constexpr std::array<SchemaVersion, 16> versions{{
    {1, "accounts, inbox summaries, and IMAP cursors", version_1, false},
    {2, "allow SSL as an IMAP security mode", version_2, true},
    {3, "store a chosen avatar color on each account", version_3, false},
    {4, "store a short preview of each cached message", version_4, false},
    {5, "store an HTML signature on each account", version_5, false},
    {6, "remember people you write to, alongside people who write to you", version_6, false},
    {7, "store an optional icon on each account", version_7, false},
    {8, "remember starred mail and the server names of Sent, Drafts, Archive, Spam, and Trash", version_8, false},
    {9, "remember whether an account signs in with a password, Google, or Microsoft", version_9, false},
    {10, "store independent outgoing mail server settings", version_10, false},
    {11, "cache sanitized message bodies for offline reading", version_11, false},
    {12, "remember which accounts are copied into iCloud Keychain", version_12, false},
    {13, "keep reply addresses with a cached message so opening it does not wait on the server", version_13, false},
    {14, "let an account keep any hex color, not only the preset swatches", version_14, true},
    {15, "remember which messages have files, without storing the file bytes", version_15, false},
    {16, "remember messages read while their server could not be reached, until the server has them read too",
     version_16, false},
}};

// The version's batch and its note, committed together or not at all.
Result<void> run_version(Connection& db, const SchemaVersion& version) {
  // Any early return below destroys the transaction, which rolls it back, so neither the batch nor
  // the note stays.
  auto transaction = Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  if (auto applied = db.exec_batch(version.sql); !applied) return fail(applied.error());
  // The version number goes into the SQL as decimal digits; only the note goes through a bound
  // parameter.
  const std::string record =
      "INSERT INTO schema_migrations (version, note) VALUES (" + std::to_string(version.version) + ", ?1)";
  auto insert = db.prepare(record);
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind(1, version.note); !bound) return fail(bound.error());
  if (auto inserted = insert->run(); !inserted) return fail(inserted.error());
  return transaction->commit();
}

// The pragma is silently ignored inside a transaction, so it is set before BEGIN and read back: a rebuild with
// foreign keys still on would cascade the DROP of the accounts table into every message and cached body.
Result<void> switch_foreign_keys_off(Connection& db) {
  if (auto off = db.exec_batch("PRAGMA foreign_keys = OFF"); !off) return fail(off.error());
  auto state = query_integer(db, "PRAGMA foreign_keys");
  if (!state) return fail(state.error());
  if (!*state || **state != 0) return fail("foreign keys could not be switched off");
  return {};
}

Result<void> run_rebuild(Connection& db, const SchemaVersion& version) {
  if (auto off = switch_foreign_keys_off(db); !off) return off;
  auto applied = run_version(db, version);
  // Switched on again whether the version committed or failed; a failure here wins over the version's own.
  if (auto on = db.exec_batch("PRAGMA foreign_keys = ON"); !on) return fail(on.error());
  return applied;
}

// Reads the recorded version on every call, so a version already recorded is skipped. At version
// 13, for example, the calls for 1 to 13 all return without work.
Result<void> apply_if_below(Connection& db, int version) {
  auto current = schema_version(db);
  if (!current) return fail(current.error());
  if (*current >= version) return {};
  return apply_schema_version(db, version);
}

}  // namespace

Result<std::int64_t> schema_version(Connection& db) {
  // COALESCE turns an empty table into 0, and `value_or` covers a query that yields no row.
  auto version = query_integer(db, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  if (!version) return fail(version.error());
  return version->value_or(0);
}

Result<void> apply_schema_version(Connection& db, int version) {
  // Only versions 1 to 16 are known; 0 or 17 fail before any SQL runs. The recorded version is not
  // consulted here, so the caller decides whether the step is due.
  if (version < 1 || version > static_cast<int>(versions.size())) return fail("unknown schema version");
  const SchemaVersion& entry = versions[static_cast<std::size_t>(version - 1)];
  return entry.rebuilds_accounts ? run_rebuild(db, entry) : run_version(db, entry);
}

// Applies version 14 without reading the recorded version; `migrate` checks it first.
Result<void> allow_custom_avatar_color(Connection& db) { return apply_schema_version(db, 14); }

Result<void> remember_message_files(Connection& db) { return apply_if_below(db, 15); }

Result<void> migrate(Connection& db) {
  if (auto on = db.exec_batch("PRAGMA foreign_keys = ON"); !on) return on;
  if (auto created = db.exec_batch(migrations_table); !created) return created;
  // Versions 1 to 13 go through the generic check; versions 14, 15 and 16 follow in the same order
  // through their own entry points.
  for (int version = 1; version <= 13; ++version) {
    if (auto applied = apply_if_below(db, version); !applied) return applied;
  }
  auto current = schema_version(db);
  if (!current) return fail(current.error());
  // Version 14 runs only when the recorded version is below it, because
  // `allow_custom_avatar_color` does not check.
  if (*current < 14) {
    if (auto applied = allow_custom_avatar_color(db); !applied) return applied;
  }
  if (auto applied = remember_message_files(db); !applied) return applied;
  return apply_if_below(db, 16);
}

}  // namespace desktop_lib::db
