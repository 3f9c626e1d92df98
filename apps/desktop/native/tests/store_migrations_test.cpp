// Schema upgrades: every earlier version reaches the current one without losing or changing a row, failures
// keep what was committed and report the database's own text, and a current database is left alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "store_fixture.hpp"

namespace {

using desktop_lib::db::Connection;
using desktop_lib::db::migrate;
using desktop_lib::db::schema_version;
using store_test::exec;
using store_test::Row;
using store_test::rows;
using store_test::single;

struct TableKey {
  const char* table;
  std::vector<std::string> key;
  int since;
};

// since is the first version at which the table exists. schema_migrations has 0, so dump reads it
// at every version, version 0 included.
const std::vector<TableKey> stored_tables = {
    {"schema_migrations", {"version"}, 0},
    {"accounts", {"id"}, 1},
    {"sync_cursors", {"account_id", "mailbox"}, 1},
    {"messages", {"account_id", "mailbox", "uid_validity", "uid"}, 1},
    {"contacts", {"email"}, 6},
    {"mailboxes", {"account_id", "role"}, 8},
    {"message_bodies", {"account_id", "mailbox", "uid_validity", "uid"}, 11},
    {"icloud_dismissed", {"sync_key"}, 12},
    {"pending_seen", {"account_id", "mailbox", "uid_validity", "uid"}, 16},
};

using Dump = std::map<std::string, std::map<std::string, Row>>;

// Each row is keyed by its key column values, each followed by "|". For example, messages row
// a1/INBOX/7/11 becomes "t:a1|t:INBOX|i:7|i:11|". Two rows with the same key would collapse into
// one, so the key lists must identify rows uniquely.
Dump dump(Connection& db, int version) {
  Dump out;
  for (const auto& table : stored_tables) {
    // Tables that arrive later are skipped, so an old build is never queried for a table it lacks.
    if (version < table.since) continue;
    for (auto& row : rows(db, std::string("SELECT * FROM ") + table.table)) {
      std::string key;
      for (const auto& column : table.key) key += row.at(column) + "|";
      out[table.table][key] = row;
    }
  }
  return out;
}

// Accounts, messages, cursors and whatever later versions can hold, with values away from the defaults.
void fill(Connection& db, int version) {
  // At version 0 the accounts table does not exist yet, so nothing is filled.
  if (version < 1) return;
  exec(db, R"(
    INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username, created_at)
    VALUES ('a1', 'ann@example.org', 'Ann', 'imap.example.org', 993, 'tls', 'ann', '2024-01-02T03:04:05+00:00'),
           ('a2', 'bob@example.org', 'Bob', 'mail.example.org', 143, 'starttls', 'bob', '2023-05-06T07:08:09+00:00');
    INSERT INTO sync_cursors VALUES ('a1', 'INBOX', 7, 12), ('a2', 'Archive', 9, 3);
    INSERT INTO messages (account_id, mailbox, uid, uid_validity, message_id, subject, sender_name, sender_email,
                          received_at, unread)
    VALUES ('a1', 'INBOX', 11, 7, '<m11@x>', 'Hello', 'Carol', 'carol@example.org', '2024-02-01T00:00:00+00:00', 1),
           ('a1', 'INBOX', 12, 7, NULL, 'Ünïcode ✓', NULL, 'dave@example.org', '2024-02-02T00:00:00+00:00', 0),
           ('a2', 'Archive', 3, 9, '<m3@x>', 'Old', 'Eve', 'eve@example.org', '2020-01-01T00:00:00+00:00', 0);
  )");
  // Each step below runs only once the build has reached that version, so a dump taken at version
  // v holds every value set by the steps up to v.
  if (version >= 2) exec(db, "UPDATE accounts SET imap_security = 'ssl' WHERE id = 'a2'");
  if (version >= 3) exec(db, "UPDATE accounts SET avatar_color = '#be123c' WHERE id = 'a1'");
  if (version >= 4) exec(db, "UPDATE messages SET preview = 'preview of ' || subject");
  if (version >= 5) exec(db, "UPDATE accounts SET signature_html = '<p>Ann</p>' WHERE id = 'a1'");
  if (version >= 6) exec(db, "INSERT INTO contacts VALUES ('frank@example.org', 'Frank', 4), ('gina@example.org', '', 1)");
  if (version >= 7) exec(db, "UPDATE accounts SET avatar_icon = 'star' WHERE id = 'a2'");
  if (version >= 8) {
    exec(db, "UPDATE messages SET flagged = 1 WHERE uid = 12");
    exec(db, "INSERT INTO mailboxes VALUES ('a1', 'sent', 'Sent Items'), ('a2', 'archive', 'Archive')");
  }
  if (version >= 9) exec(db, "UPDATE accounts SET auth_kind = 'google' WHERE id = 'a2'");
  if (version >= 10) {
    exec(db, "UPDATE accounts SET smtp_host = 'smtp.example.org', smtp_port = 465, smtp_security = 'ssl', "
             "smtp_username = 'ann-out' WHERE id = 'a1'");
  }
  if (version >= 11) {
    exec(db, R"(INSERT INTO message_bodies (account_id, mailbox, uid_validity, uid, text_body, html_body, cached_at)
                VALUES ('a1', 'INBOX', 7, 11, 'text 11', '<p>11</p>', '2024-03-01T00:00:00+00:00'),
                       ('a2', 'Archive', 9, 3, 'text 3', '<p>3</p>', '2024-03-02T00:00:00.5+00:00'))");
  }
  if (version >= 12) {
    exec(db, "UPDATE accounts SET icloud_sync = 0, icloud_updated_at = '2024-04-01T00:00:00.000Z' WHERE id = 'a2'");
    exec(db, "INSERT INTO icloud_dismissed VALUES ('card-key-1')");
  }
  if (version >= 13) {
    // mail_to holds two packed addresses separated by a newline, and mail_cc is an empty string
    // rather than NULL; the upgrade must keep both as they are.
    exec(db, "UPDATE message_bodies SET reply_to = 'r@example.org', mail_to = 'a\nb', mail_cc = '' WHERE uid = 11");
  }
  if (version >= 14) exec(db, "UPDATE accounts SET avatar_color = '#abcdef' WHERE id = 'a2'");
}

// Renders each row as one line of " column=value" pairs, in the order the Row yields them and with
// the tags left on.
std::string listed(Connection& db, const std::string& sql) {
  std::string out;
  for (const Row& row : rows(db, sql)) {
    out += " ";
    for (const auto& [column, value] : row) out += " " + column + "=" + value;
    out += "\n";
  }
  return out;
}

// The whole schema as the database itself reports it: every entry of sqlite_schema with its SQL, and per
// table its columns (type, NOT NULL, default, key), foreign keys and indexes with their columns.
std::string schema_of(Connection& db) {
  std::string out;
  std::vector<std::string> tables;
  std::vector<std::string> indexes;
  // Ordering by type, then name, keeps the text stable. The tag is cut from type, name and
  // tbl_name, while sql is printed as returned, tag or NULL included.
  for (const Row& row : rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name")) {
    const std::string name = row.at("name").substr(2);
    out += row.at("type").substr(2) + " " + name + " on " + row.at("tbl_name").substr(2) + "\n" + row.at("sql") + "\n";
    if (row.at("type") == "t:table") tables.push_back(name);
  }
  for (const std::string& table : tables) {
    // table_xinfo also reports hidden columns, so these take part in the comparison too.
    out += "columns of " + table + "\n" + listed(db, "PRAGMA table_xinfo(" + table + ")");
    out += "foreign keys of " + table + "\n" + listed(db, "PRAGMA foreign_key_list(" + table + ")");
    out += "indexes of " + table + "\n" + listed(db, "PRAGMA index_list(" + table + ")");
    // index_list is read a second time to walk each index, and index_xinfo then lists its key and
    // auxiliary columns.
    for (const Row& index : rows(db, "PRAGMA index_list(" + table + ")"))
      out += "columns of index " + index.at("name").substr(2) + "\n" +
             listed(db, "PRAGMA index_xinfo(" + index.at("name").substr(2) + ")");
  }
  return out;
}

// The expected schema, written out once by hand-checked copy; never derived from the migration batches.
std::string expected_schema() {
  // A missing fixture file yields an empty string, which the caller reports.
  std::ifstream in(std::string(QUENRIFT_TEST_FIXTURES) + "/store_schema.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void expect_expected_schema(Connection& db, const std::string& from) {
  const std::string actual = schema_of(db);
  const std::string expected = expected_schema();
  EXPECT_FALSE(expected.empty()) << "the schema fixture is missing";
  // On a mismatch the actual text is saved next to the test's temporary files for diffing. The
  // test is marked failed but keeps running.
  if (actual != expected) {
    std::ofstream(::testing::TempDir() + "store_schema.actual.txt", std::ios::binary) << actual;
    ADD_FAILURE() << "the schema reached " << from << " differs from the fixture; written to "
                  << ::testing::TempDir() + "store_schema.actual.txt";
  }
}

TEST(StoreMigrations, EmptyDatabaseReachesTheCurrentSchemaWithForeignKeysOn) {
  store_test::TempDir dir;
  const std::string path = dir.file("quenrift.db");
  Connection db = store_test::open_file(path);
  ASSERT_TRUE(migrate(db));

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the database holds mail; only its owner may read it";

  std::vector<std::string> tables;
  for (auto& row : rows(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    tables.push_back(row.at("name"));
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"t:accounts", "t:contacts", "t:icloud_dismissed", "t:mailboxes",
                                               "t:message_bodies", "t:messages", "t:pending_seen",
                                               "t:schema_migrations", "t:sync_cursors"}));
  EXPECT_EQ(single(db, "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'index' AND name = 'messages_by_date'"),
            "i:1");
  // group_concat over the sorted subquery shows each version from 1 to 16 recorded exactly once.
  EXPECT_EQ(single(db, "SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY version)"),
            "t:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
  EXPECT_EQ(single(db, "SELECT note FROM schema_migrations WHERE version = 11"),
            "t:cache sanitized message bodies for offline reading");
  EXPECT_EQ(single(db, "SELECT note FROM schema_migrations WHERE version = 8"),
            "t:remember starred mail and the server names of Sent, Drafts, Archive, Spam, and Trash");
  // foreign_keys is a per-connection setting, so this shows that migrate leaves it on for this
  // connection.
  EXPECT_EQ(single(db, "PRAGMA foreign_keys"), "i:1");
  expect_expected_schema(db, "from an empty file");
}

TEST(StoreMigrations, EveryEarlierVersionUpgradesWithoutChangingARow) {
  // 16 is the current version, so versions 0 to 15 cover every starting point below it.
  for (int version = 0; version <= 15; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    Connection db = store_test::open_file(":memory:");
    store_test::build_schema_at(db, version);
    fill(db, version);
    const Dump before = dump(db, version);

    auto migrated = migrate(db);
    ASSERT_TRUE(migrated) << migrated.error();
    EXPECT_EQ(schema_version(db).value_or(-1), 16);
    EXPECT_EQ(single(db, "SELECT COUNT(*) FROM schema_migrations"), "i:16");
    EXPECT_EQ(single(db, "PRAGMA foreign_keys"), "i:1");
    EXPECT_EQ(rows(db, "PRAGMA foreign_key_check").size(), 0u);
    expect_expected_schema(db, "from version " + std::to_string(version));

    const Dump after = dump(db, 16);
    for (const auto& [table, table_rows] : before) {
      // schema_migrations gains rows while migrating, so for that table only its old rows are
      // checked, not its size.
      if (table != "schema_migrations") {
        ASSERT_EQ(after.at(table).size(), table_rows.size()) << table;
      }
      for (const auto& [key, row] : table_rows) {
        ASSERT_TRUE(after.at(table).contains(key)) << table << " lost " << key;
        const Row& now = after.at(table).at(key);
        // Every old column must read exactly the same afterwards. Columns added on the way are
        // absent from the old row and are checked below.
        for (const auto& [column, value] : row) EXPECT_EQ(now.at(column), value) << table << "." << column;
      }
    }
    // Columns added on the way read as "not known yet".
    for (auto& row : rows(db, "SELECT has_attachments FROM messages")) EXPECT_EQ(row.at("has_attachments"), "i:0");
    // SQL NULL appears untagged as "NULL"; here it means no attachment list has been stored yet.
    for (auto& row : rows(db, "SELECT attachments FROM message_bodies")) EXPECT_EQ(row.at("attachments"), "NULL");
    // Bodies filled at versions 11 and 12 have no reply_to and gain it as NULL, while from 13 on
    // fill has set a value.
    if (version >= 11 && version < 13) {
      for (auto& row : rows(db, "SELECT reply_to FROM message_bodies")) EXPECT_EQ(row.at("reply_to"), "NULL");
    }

    // A second run finds nothing to do.
    const Dump settled = dump(db, 16);
    // A second migrate must leave every table unchanged, the version records included.
    ASSERT_TRUE(migrate(db));
    EXPECT_EQ(dump(db, 16), settled);
  }
}

TEST(StoreMigrations, PresetColoursFollowCreationOrderThenId) {
  Connection db = store_test::open_file(":memory:");
  // Version 2 has no avatar_color yet, so migrate assigns one. Colours follow created_at and then
  // id through a seven-colour cycle, so the eighth account, h, starts again at #2563eb.
  store_test::build_schema_at(db, 2);
  // Inserted out of order; b1/b2 share a creation time and are ordered by id.
  exec(db, R"(INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username, created_at)
              VALUES ('h', 'h@x', 'H', 'h', 1, 'tls', 'h', '2024-08'), ('b2', 'b@x', 'B', 'h', 1, 'tls', 'b', '2024-02'),
                     ('a', 'a@x', 'A', 'h', 1, 'tls', 'a', '2024-01'), ('b1', 'b@x', 'B', 'h', 1, 'tls', 'b', '2024-02'),
                     ('d', 'd@x', 'D', 'h', 1, 'tls', 'd', '2024-04'), ('e', 'e@x', 'E', 'h', 1, 'tls', 'e', '2024-05'),
                     ('f', 'f@x', 'F', 'h', 1, 'tls', 'f', '2024-06'), ('g', 'g@x', 'G', 'h', 1, 'tls', 'g', '2024-07'))");
  ASSERT_TRUE(migrate(db));
  EXPECT_EQ(single(db, "SELECT group_concat(c, ' ') FROM (SELECT id || '=' || avatar_color AS c FROM accounts "
                       "ORDER BY created_at, id)"),
            "t:a=#2563eb b1=#7c3aed b2=#0f766e d=#b45309 e=#be123c f=#0369a1 g=#4d7c0f h=#2563eb");
}

TEST(StoreMigrations, AvatarColourCheckAcceptsAnyLowerCaseHexColour) {
  struct Case {
    const char* colour;
    bool accepted;
  };
  // The CHECK accepts "#" followed by exactly six characters from 0-9 and a-f; upper case, three
  // digits, a missing "#" and a "g" are all refused.
  const std::vector<Case> cases = {
      {"#abcdef", true}, {"#012345", true}, {"#ABCDEF", false}, {"#abc", false}, {"2563eb", false}, {"#abcdeg", false}};
  Connection db = store_test::open_migrated();
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = std::to_string(++n);
    const std::string sql =
        "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username, "
        "created_at, avatar_color) VALUES ('" + id + "', 'e', 'd', 'h', 1, 'ssl', 'u', 'now', '" + c.colour + "')";
    // exec_batch returns the failure instead of raising it, so the refusal text can be checked.
    auto inserted = db.exec_batch(sql.c_str());
    EXPECT_EQ(inserted.has_value(), c.accepted) << c.colour;
    if (!c.accepted) {
      EXPECT_TRUE(inserted.error().starts_with("CHECK constraint failed")) << inserted.error();
    }
  }
}

TEST(StoreMigrations, FailurePartWayKeepsCommittedVersionsAndReportsTheDatabaseText) {
  struct Case {
    const char* name;
    int start;            // version built before the conflicting table is added
    const char* conflict;  // a table that a later version wants to create
    const char* error;
  };
  // Each conflict blocks one version's CREATE TABLE. The third blocks the step after version 13
  // that rebuilds accounts through accounts_new.
  const std::vector<Case> cases = {
      {"first version over a stray table", 0, "CREATE TABLE accounts (x)", "table accounts already exists"},
      {"plain version", 5, "CREATE TABLE contacts (x)", "table contacts already exists"},
      {"rebuild of accounts", 13, "CREATE TABLE accounts_new (x)", "table accounts_new already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection db = store_test::open_file(":memory:");
    store_test::build_schema_at(db, c.start);
    fill(db, c.start);
    exec(db, c.conflict);
    const Dump before = dump(db, c.start);

    auto migrated = migrate(db);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error(), c.error);
    // The recorded version stays at start and no filled row changes, which shows that the failed
    // version was undone as a whole.
    EXPECT_EQ(schema_version(db).value_or(-1), c.start);
    EXPECT_EQ(dump(db, c.start), before);
    EXPECT_EQ(single(db, "PRAGMA foreign_keys"), "i:1") << "switched on again after a failed rebuild";

    // With the obstacle gone, the next run starts at the failed version.
    const std::string table = std::string(c.conflict).substr(13, std::string(c.conflict).find(' ', 13) - 13);
    exec(db, "DROP TABLE " + table);
    auto retried = migrate(db);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(schema_version(db).value_or(-1), 16);
  }
}

TEST(StoreMigrations, OnlyTheHighestRecordedVersionCounts) {
  Connection db = store_test::open_migrated();
  // Only version 16 remains recorded. migrate treats the database as current and adds no rows
  // back, so one row is left.
  exec(db, "DELETE FROM schema_migrations WHERE version < 16");
  ASSERT_TRUE(migrate(db));
  EXPECT_EQ(single(db, "SELECT COUNT(*) FROM schema_migrations"), "i:1");
}

}  // namespace
