// The dispatcher: which names it takes, how arguments are read, and how every call is answered.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "command_fixture.hpp"
#include "commands/arguments.hpp"
#include "db/accounts.hpp"

namespace desktop_lib::commands {
namespace {

using desktop_test::CommandFixture;

// A password account with fixed settings; only the id varies.
db::NewAccount account(std::string id) {
  return db::NewAccount{.id = std::move(id),
                        .email = "ann@example.test",
                        .display_name = "Ann",
                        .imap_host = "127.0.0.1",
                        .imap_port = 993,
                        .imap_security = "ssl",
                        .username = "ann",
                        .avatar_color = "#2563eb",
                        .avatar_icon = "",
                        .created_at = "2025-01-01T00:00:00+00:00",
                        .auth_kind = "password",
                        .smtp_host = "127.0.0.1",
                        .smtp_port = 465,
                        .smtp_security = "ssl",
                        .smtp_username = "ann"};
}

class DispatchTest : public ::testing::Test {
protected:
  // Each test starts with account a1 and one unread INBOX message, uid 5 under uid validity 9,
  // which `kInboxView` describes.
  void SetUp() override {
    auto db = lock_db(fixture.state);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::insert_account(**db, account("a1")));
    // Raw SQL sets only these columns, leaving the message's other columns at their defaults.
    store_test::exec(**db, R"(INSERT INTO messages (account_id, mailbox, uid, uid_validity, subject, sender_email,
                                received_at, unread) VALUES ('a1', 'INBOX', 5, 9, 'Hi', 'x@example.test', 't', 1))");
  }

  CommandFixture fixture;
};

// The list_messages answer for the seeded message; senderName is null because the row sets no
// sender name.
const std::string kInboxView =
    R"([{"accountId":"a1","mailbox":"INBOX","uid":5,"uidValidity":9,"subject":"Hi","senderName":null,)"
    R"("senderEmail":"x@example.test","receivedAt":"t","unread":true,"flagged":false,"preview":"","hasAttachments":false}])";

TEST_F(DispatchTest, ArgumentRules) {
  struct Row {
    const char* name;
    std::string command;
    std::string args;
    bool ok;
    std::string answer;
  };
  const std::string arg = "Invalid argument ";
  // The account id is trimmed (" a1 " finds a1), but a folder is not, and folder names are
  // case-sensitive: "sent" is taken, while "Sent", "Inbox" and " inbox" are refused. Duplicate
  // keys are refused even when unknown.
  const std::vector<Row> rows{
      {"folder absent means inbox", "list_messages", R"({"accountId":"a1"})", true, kInboxView},
      {"folder null means inbox", "list_messages", R"({"accountId":" a1 ","folder":null})", true, kInboxView},
      {"unknown keys ignored", "list_messages", R"({"accountId":"a1","extra":[1,{"x":2}]})", true, kInboxView},
      {"another folder", "list_messages", R"({"accountId":"a1","folder":"sent"})", true, "[]"},
      {"missing", "list_messages", R"({"folder":"inbox"})", false,
       arg + "`accountId` of command `list_messages`: missing field `accountId`."},
      {"null for a required text", "list_messages", R"({"accountId":null})", false,
       arg + "`accountId` of command `list_messages`: invalid type for field `accountId`: expected a string."},
      {"wrong type", "list_messages", R"({"accountId":20250101})", false,
       arg + "`accountId` of command `list_messages`: invalid type for field `accountId`: expected a string."},
      {"optional of the wrong type", "list_messages", R"({"accountId":"a1","folder":true})", false,
       arg + "`folder` of command `list_messages`: invalid type for field `folder`: expected a string."},
      {"duplicate key", "list_messages", R"({"accountId":"a1","accountId":"a2"})", false,
       arg + "`accountId` of command `list_messages`: duplicate field `accountId`."},
      {"duplicate unknown key", "list_messages", R"({"accountId":"a1","x":1,"x":2})", false,
       arg + "`x` of command `list_messages`: duplicate field `x`."},
      {"array instead of the object", "list_messages", R"(["a1"])", false,
       "Invalid arguments of command `list_messages`: expected a JSON object."},
      {"not JSON", "list_messages", R"({"accountId":)", false, ""},
      {"folder in another case", "list_messages", R"({"accountId":"a1","folder":"Inbox"})", false, "invalid_folder"},
      {"folder with a blank", "list_messages", R"({"accountId":"a1","folder":" inbox"})", false, "invalid_folder"},
      {"task reads its own arguments", "refresh_inbox", R"({"folder":"inbox"})", false,
       arg + "`accountId` of command `refresh_inbox`: missing field `accountId`."},
      {"task refuses the folder first", "refresh_inbox", R"({"accountId":"a1","folder":"Sent"})", false,
       "invalid_folder"},
  };
  for (const Row& row : rows) {
    auto answer = fixture.call(row.command, row.args);
    ASSERT_TRUE(answer) << row.name;
    EXPECT_EQ(answer->ok, row.ok) << row.name << ": " << answer->text;
    // An empty expected answer marks malformed JSON, whose parser wording is not pinned, so only
    // the common prefix is checked.
    if (!row.answer.empty()) {
      EXPECT_EQ(answer->text, row.answer) << row.name;
    } else {
      EXPECT_TRUE(answer->text.starts_with("Invalid arguments of command `list_messages`: ")) << answer->text;
    }
  }
}

TEST_F(DispatchTest, ArgumentErrorsNeverQuoteTheValue) {
  // Neither the object holding a password nor the number may appear in the error text.
  auto answer = fixture.call("list_messages", R"({"accountId":{"password":"hunter2"},"folder":987654})");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text.find("hunter2"), std::string::npos);
  // With a valid id, the folder becomes the field that is reported, so the absence of its value is
  // checked too.
  answer = fixture.call("list_messages", R"({"accountId":"a1","folder":987654})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text.find("987654"), std::string::npos) << answer->text;
}

TEST_F(DispatchTest, OnlyExactNamesAreTaken) {
  // An unknown name gets no answer at all (nullopt), unlike an error answer; changed case, blanks
  // and prefixes of real names all miss.
  for (const char* name : {"List_messages", "list_messages ", " list_messages", "list_message", "LIST_ACCOUNTS",
                           "refresh", "", "unknown_command"}) {
    EXPECT_EQ(fixture.call(name, "{}"), std::nullopt) << name;
  }
  // The text for an unknown command quotes the name exactly as given.
  EXPECT_EQ(unknown_command_text("refresh_Inbox"), "Command `refresh_Inbox` not found.");
}

TEST_F(DispatchTest, WindowCommandsOpenTheirWindows) {
  // The number of registered commands; adding or removing one changes this.
  EXPECT_EQ(command_count(), 25u);
  auto settings = fixture.call("open_settings", R"({"accountId":"a1"})");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->ok) << settings->text;
  EXPECT_EQ(settings->text, "null");
  auto compose = fixture.call("open_compose", R"({"to":"ann@example.test","subject":null})");
  ASSERT_TRUE(compose);
  EXPECT_TRUE(compose->ok) << compose->text;
  auto windows = fixture.shell.windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), "settings"), windows.end());
  EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](const std::string& w) { return w.starts_with("compose-"); }));

  // A list where text is expected is refused, and the error names the field.
  auto refused = fixture.call("open_compose", R"({"to":["ann@example.test"]})");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_NE(refused->text.find("`to`"), std::string::npos) << refused->text;
}

TEST_F(DispatchTest, APoisonedStoreAnswersBusyForEveryStoreCommand) {
  // Holds the store lock while an exception unwinds out of this scope.
  try {
    auto held = fixture.state.db.lock();
    throw std::runtime_error("abnormal end while holding the store");
  } catch (const std::runtime_error&) {  // NOLINT(bugprone-empty-catch)
  }
  // Even with an empty account id, every store command answers that the database is busy, so that
  // answer comes before the id is looked at.
  for (const char* args : {R"({"accountId":"a1"})", R"({"accountId":""})"}) {
    for (const char* command : {"list_messages", "refresh_inbox"}) {
      auto answer = fixture.call(command, args);
      ASSERT_TRUE(answer) << command;
      EXPECT_FALSE(answer->ok);
      EXPECT_EQ(answer->text, "sync: The local database is busy.") << command << " " << args;
    }
  }
}

// Every command that takes a request record, in both forms: the same request reaches the body either
// way and gets the same answer, which is the body's own (never an argument error).
TEST_F(DispatchTest, EveryRecordCommandTakesBothForms) {
  struct Row {
    std::string command, object, array, answer;
  };
  // The save_account fields in object form, with the same values below as positional values in the
  // same order. The blank imapHost " " is what makes the body answer invalid_host.
  const std::string account_fields =
      R"("id":"","email":"ann@example.test","displayName":"Ann","imapHost":" ","imapPort":993,)"
      R"("imapSecurity":"ssl","username":"","password":"pw","smtpHost":"","smtpPort":0,"smtpSecurity":"",)"
      R"("smtpUsername":"","smtpPassword":"","avatarColor":"#2563eb")";
  const std::string account_values =
      R"("","ann@example.test","Ann"," ",993,"ssl","","pw","",0,"","","","#2563eb")";
  // "nobody" is an unknown account, so the bodies answer not_found. Where an array holds more
  // values than the object has keys, as with the empty text in message_file_preview and the two
  // empty texts in send_message, it fills fields the object form leaves out.
  const std::vector<Row> rows{
      {"save_signature", R"({"accountId":"nobody","html":"<p>x</p>"})", R"(["nobody","<p>x</p>"])", "not_found"},
      {"save_account_appearance", R"({"accountId":"nobody","avatarColor":"#2563eb"})", R"(["nobody","#2563eb"])",
       "not_found"},
      {"read_message", R"({"accountId":"nobody","uid":1,"uidValidity":1})", R"(["nobody",1,1])", "not_found"},
      {"preload_messages", R"({"messages":[]})", R"([[]])", "null"},
      {"message_action", R"({"accountId":"nobody","mailbox":"INBOX","uid":1,"uidValidity":1,"action":"read"})",
       R"(["nobody","INBOX",1,1,"read"])", "not_found"},
      {"message_file_preview", R"({"accountId":"nobody","uid":1,"uidValidity":1,"filename":"a.png"})",
       R"(["nobody",1,1,"","a.png"])", "not_found"},
      {"open_message_file", R"({"accountId":"nobody","uid":1,"uidValidity":1,"filename":"a.png"})",
       R"(["nobody",1,1,"","a.png"])", "not_found"},
      {"send_message", R"({"accountId":"nobody","to":"b@example.test","subject":"S","body":"B"})",
       R"(["nobody","b@example.test","","","S","B"])", "not_found"},
      {"save_account", "{" + account_fields + "}", "[" + account_values + "]", "invalid_host"},
      {"save_account", "{" + account_fields + R"(,"avatarIcon":null,"icloudSync":false})",
       "[" + account_values + ",null,false]", "invalid_host"},
      {"connect_provider", R"({"id":"","provider":"nobody","avatarColor":"#2563eb"})",
       R"(["","nobody",null,"#2563eb"])", "oauth_failed"},
  };
  for (const Row& row : rows) {
    auto as_object = fixture.call(row.command, R"({"request":)" + row.object + "}");
    auto as_array = fixture.call(row.command, R"({"request":)" + row.array + "}");
    ASSERT_TRUE(as_object && as_array) << row.command;
    EXPECT_EQ(as_object->text, row.answer) << row.command << " (object)";
    EXPECT_EQ(as_array->text, row.answer) << row.command << " (array)";
  }
  // An array one value longer than the record is refused by every one of them.
  for (const Row& row : rows) {
    std::string longer = row.array;
    // "[[]]" becomes "[[],1]". Every other array gains 17 values, more than the 16 of the longest
    // record here; for example, read_message's 3 values become 20.
    longer.insert(longer.size() - 1, row.array == "[[]]" ? ",1" : ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17");
    auto answer = fixture.call(row.command, R"({"request":)" + longer + "}");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->text.starts_with("Invalid argument `request` of command `" + row.command +
                                         "`: invalid length"))
        << row.command << ": " << answer->text;
  }
}

// Calls the argument reader directly, the way a command reads a record given under `request`.
TEST(RequestRecords, ObjectAndArrayFormsReadTheSameFields) {
  struct Row {
    const char* name;
    std::string args;
    std::string complaint;  // empty: reads "a1", "INBOX", 5
  };
  // Object keys may come in any order, while an array follows the declared order. Inside the
  // record an unknown key given twice is ignored, unlike at the top level of a command's
  // arguments, where it is refused.
  const std::vector<Row> rows{
      {"object", R"({"request":{"uid":5,"mailbox":"INBOX","accountId":"a1"}})", ""},
      {"array in declaration order", R"({"request":["a1","INBOX",5]})", ""},
      {"unknown key given twice", R"({"request":{"accountId":"a1","mailbox":"INBOX","uid":5,"z":1,"z":2}})", ""},
      {"field given twice", R"({"request":{"accountId":"a1","accountId":"a2","mailbox":"INBOX","uid":5}})",
       "Invalid argument `request` of command `read_message`: duplicate field `accountId`."},
      {"missing field", R"({"request":{"accountId":"a1","uid":5}})",
       "Invalid argument `request` of command `read_message`: missing field `mailbox`."},
      {"array too short", R"({"request":["a1"]})",
       "Invalid argument `request` of command `read_message`: invalid length: expected 3 to 3 values."},
      {"no request", R"({})", "Invalid argument `request` of command `read_message`: missing field `request`."},
      {"fraction for an integer", R"({"request":["a1","INBOX",5.0]})",
       "Invalid argument `request` of command `read_message`: invalid type for field `uid`: expected an integer."},
  };
  for (const Row& row : rows) {
    auto args = Arguments::read("read_message", row.args);
    ASSERT_TRUE(args) << row.name << ": " << args.error();
    std::string complaint;
    // The names give the array order. With three names and 3 as the second argument, an array must
    // hold exactly three values, as the "expected 3 to 3 values" row shows.
    auto record = args->request({"accountId", "mailbox", "uid"}, 3);
    if (!record) {
      complaint = record.error();
    } else {
      auto id = record->text("accountId");
      auto mailbox = record->text("mailbox");
      // uid must be a JSON integer no larger than UINT32_MAX; 5.0 is refused as a type error even
      // though its value is whole.
      auto uid = record->integer("uid", UINT32_MAX);
      // Field errors go through request_error, which adds the "Invalid argument `request` of
      // command ..." prefix; the first failing field is the one reported.
      if (!id) complaint = args->request_error(id.error());
      else if (!mailbox) complaint = args->request_error(mailbox.error());
      else if (!uid) complaint = args->request_error(uid.error());
      else EXPECT_EQ(std::make_tuple(*id, *mailbox, *uid), std::make_tuple("a1", "INBOX", 5u)) << row.name;
    }
    EXPECT_EQ(complaint, row.complaint) << row.name;
  }
}

// The Unlock action asks the keyring once and answers null, or the keyring's code for the page to word.
TEST_F(DispatchTest, UnlockKeyringAnswersNullOrTheKeyringsCode) {
  auto unlocked = fixture.call("unlock_keyring", "{}");
  ASSERT_TRUE(unlocked);
  EXPECT_TRUE(unlocked->ok) << unlocked->text;
  EXPECT_EQ(unlocked->text, "null");
  // Makes the next backend call fail as dismissed. The answer is the bare code, without the
  // "closed" detail.
  fixture.backend.fail_next = secrets::BackendFailure{secrets::BackendFailure::Dismissed, "closed"};
  auto dismissed = fixture.call("unlock_keyring", "{}");
  ASSERT_TRUE(dismissed);
  EXPECT_FALSE(dismissed->ok);
  EXPECT_EQ(dismissed->text, "keyring_dismissed");
  // One keyring request per call, whether it succeeded or was dismissed.
  EXPECT_EQ(fixture.backend.unlocks, 2);
}

}  // namespace
}  // namespace desktop_lib::commands
