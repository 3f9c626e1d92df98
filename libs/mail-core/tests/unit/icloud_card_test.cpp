/*
 * Checks how an IcloudAccountCard is written to and read from bytes. to_bytes writes a compact
 * JSON object with a fixed key order and refuses invalid UTF-8. from_bytes accepts that object or
 * a positional array and then applies the field rules. PrintTo hides both secrets, icloud_sync_key
 * trims and lowers ASCII case, and icloud_timestamp gives fixed-width text that sorts in time
 * order. Most cases start from one sample card and change one thing, either through an edit of its
 * parsed JSON value or by splicing raw text, so each case differs from an accepted card in a
 * single respect.
 */
#include "quenrift/mail/icloud.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quenrift/mail/json.hpp"

namespace icloud = quenrift_mail_core::icloud;
using icloud::IcloudAccountCard;

namespace {

// Fake secrets only.
IcloudAccountCard sample_card() {
  // Every field is filled so that the writer's escaping is exercised: the display name holds
  // quotes and non-ASCII letters, the signature holds a line feed, a tab and a control byte, and
  // several strings are empty.
  IcloudAccountCard card;
  card.v = 1;
  card.id = "6f1c2a9e-1d2b-4c3d-8e4f-5a6b7c8d9e0f";
  card.email = "Ana@Example.org";
  card.display_name = "Ana \"Ä\" Núñez";
  card.imap_host = "imap.example.org";
  card.imap_port = 993;
  card.imap_security = "ssl";
  card.username = "ana";
  card.smtp_host = "";
  card.smtp_port = 465;
  card.smtp_security = "ssl";
  card.smtp_username = "";
  card.avatar_color = "#12ab9F";
  card.avatar_icon = "";
  card.signature_html = "<p>Ana</p>\n\t<b>\x01</b>";
  card.auth_kind = "password";
  card.updated_at = "2024-01-31T09:05:07.042Z";
  card.secret = "fake-imap-secret";
  card.smtp_secret = "fake-smtp-secret";
  return card;
}

// The sample as a JSON object, with `edit` applied (set, remove or append raw text).
std::string card_text(const std::function<void(quenrift_mail_core::json::Value&)>& edit = {}) {
  // The text starts from what the card's own writer produced and the JSON parser read back, so
  // every edited case begins as a card that to_bytes accepts.
  auto value = quenrift_mail_core::json::parse(sample_card().to_bytes().value()).value();
  if (edit) edit(value);
  return quenrift_mail_core::json::dump(value);
}

std::string with_raw(std::string_view key_value) {
  std::string text = card_text();
  // The pair is inserted right after the opening brace, and the trailing comma joins it to the
  // sample's own keys. Splicing raw text is what lets rows give a key twice or write a number as
  // 993.0 or 4.65e2, forms that from_bytes then receives exactly as written.
  text.insert(1, std::string(key_value) + ",");
  return text;
}

TEST(IcloudCard, WritesNineteenKeysInOrderCompactly) {
  auto bytes = sample_card().to_bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "{\"v\":1,\"id\":\"6f1c2a9e-1d2b-4c3d-8e4f-5a6b7c8d9e0f\",\"email\":\"Ana@Example.org\","
            "\"displayName\":\"Ana \\\"\xC3\x84\\\" N\xC3\xBA\xC3\xB1" "ez\",\"imapHost\":\"imap.example.org\","
            "\"imapPort\":993,\"imapSecurity\":\"ssl\",\"username\":\"ana\",\"smtpHost\":\"\",\"smtpPort\":465,"
            "\"smtpSecurity\":\"ssl\",\"smtpUsername\":\"\",\"avatarColor\":\"#12ab9F\",\"avatarIcon\":\"\","
            "\"signatureHtml\":\"<p>Ana</p>\\n\\t<b>\\u0001</b>\",\"authKind\":\"password\","
            "\"updatedAt\":\"2024-01-31T09:05:07.042Z\",\"secret\":\"fake-imap-secret\","
            "\"smtpSecret\":\"fake-smtp-secret\"}");
}

TEST(IcloudCard, RoundTripsAcceptableCardsUnchanged) {
  auto card = sample_card();
  // An empty id is accepted. The padded email and host show that the reader checks the trimmed
  // text but keeps the original, so the comparison with the whole card needs every field to come
  // back byte for byte.
  card.id = "";
  card.email = "  Ana@Example.org ";  // kept as written, only checked trimmed
  card.imap_host = " imap.example.org";
  card.v = 1;
  auto back = IcloudAccountCard::from_bytes(card.to_bytes().value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, card);
}

TEST(IcloudCard, WriterRefusesInvalidUtf8InsteadOfAlteringIt) {
  auto card = sample_card();
  // 0xFF never occurs in UTF-8, so the writer must fail. The check on the error text shows that
  // the message does not echo the offending byte back.
  card.signature_html = "bad \xFF byte";
  auto bytes = card.to_bytes();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().find('\xFF'), std::string::npos);
}

// One acceptance case: a label shown in the failure trace, the complete input text, and whether
// from_bytes must return a card.
struct CardRow {
  const char* name;
  std::string text;
  bool accepted;
};

TEST(IcloudCard, AppliesTheAcceptanceRules) {
  using Value = quenrift_mail_core::json::Value;
  // The key is replaced or added through the parsed value, so the row text stays a well-formed
  // object that differs from the sample in that key only.
  const auto set = [](const char* key, Value value) {
    return card_text([&](Value& card) { card[key] = value; });
  };
  const auto without = [](std::vector<const char*> keys) {
    return card_text([&](Value& card) {
      for (const char* key : keys) card.erase(key);
    });
  };
  // In the positional form, items follow the key order of the object form. The 19-item array
  // carries both secrets, and the 17-item array stops at updatedAt. Together with the 16- and
  // 20-item rows and the 18-item array below, this shows that lengths 17 to 19 are accepted.
  const std::string array_19 = R"([1,"","a@b","A","h",993,"ssl","u","",465,"ssl","","","","","","2024-01-31T09:05:07.042Z","s","t"])";
  const std::string array_17 = R"([1,"","a@b","A","h",993,"ssl","u","",465,"ssl","","","","","","2024-01-31T09:05:07.042Z"])";

  // The rows show the rules. The six keys from avatarColor to smtpSecret may be left out but not
  // set to null; every other key is required. v must be exactly 1, and 4294967297 is 2^32 + 1, so
  // a reader that cut v to 32 bits would wrongly see 1. imapPort must be a plain integer from 1 to
  // 65535, while smtpPort may be 0. email needs an at sign. A known key may appear only once, and
  // unknown keys of any shape are ignored. Only white space may follow the value, and a leading
  // byte order mark is refused.
  const std::vector<CardRow> rows = {
      {"sample", card_text(), true},
      {"six defaulted keys missing",
       without({"avatarColor", "avatarIcon", "signatureHtml", "authKind", "secret", "smtpSecret"}), true},
      {"smtpHost missing", without({"smtpHost"}), false},
      {"smtpPort missing", without({"smtpPort"}), false},
      {"v missing", without({"v"}), false},
      {"updatedAt missing", without({"updatedAt"}), false},
      {"v 2", set("v", 2), false},
      {"v 0", set("v", 0), false},
      {"v beyond 32 bits", set("v", 4294967297ULL), false},
      {"imapPort 0", set("imapPort", 0), false},
      {"imapPort 65536", set("imapPort", 65536), false},
      {"imapPort 993.0", with_raw(R"("imapPort":993.0)"), false},
      {"smtpPort 4.65e2", with_raw(R"("smtpPort":4.65e2)"), false},
      {"imapPort negative", set("imapPort", -993), false},
      {"imapPort as text", set("imapPort", "993"), false},
      {"smtpPort 0 is fine", set("smtpPort", 0), true},
      {"smtpSecret null", set("smtpSecret", nullptr), false},
      {"avatarColor null", set("avatarColor", nullptr), false},
      {"id as number", set("id", 5), false},
      {"updatedAt spaces", set("updatedAt", " \t "), false},
      {"email without at sign", set("email", "ana.example.org"), false},
      {"email only an at sign is enough", set("email", " @ "), true},
      {"imapHost blank", set("imapHost", "\xE2\x80\x83"), false},
      {"id blank", set("id", ""), true},
      {"unknown key of any type", with_raw(R"("later":{"x":[null,1.5]})"), true},
      {"unknown key given twice", with_raw(R"("later":1,"later":2)"), true},
      {"known key given twice", with_raw(R"("imapPort":993)"), false},
      {"known key given twice with equal value", with_raw(R"("v":1)"), false},
      {"followed by a line break", card_text() + "\r\n", true},
      {"surrounded by white space", " \t" + card_text() + " \n", true},
      {"followed by a second object", card_text() + "{}", false},
      {"byte order mark", "\xEF\xBB\xBF" + card_text(), false},
      {"not JSON", "v=1", false},
      {"JSON string", R"("card")", false},
      {"array of 19", array_19, true},
      {"array of 17", array_17, true},
      {"array of 16", R"([1,"","a@b","A","h",993,"ssl","u","",465,"ssl","","","","",""])", false},
      {"array of 20", array_19.substr(0, array_19.size() - 1) + ",\"x\"]", false},
      {"array with wrong type", R"([1,"","a@b","A","h","993","ssl","u","",465,"ssl","","","","","","2024-01-31T09:05:07.042Z"])", false},
      {"array failing acceptance", R"([1,"","a@b","A","h",0,"ssl","u","",465,"ssl","","","","","","2024-01-31T09:05:07.042Z"])", false},
  };
  // SCOPED_TRACE tags a failure with the row name. Only whether a card comes back is checked, not
  // which error is reported.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IcloudAccountCard::from_bytes(row.text).has_value(), row.accepted);
  }
}

TEST(IcloudCard, ArrayFormFillsFieldsInKeyOrder) {
  // An 18-item array: the last item fills secret, and smtpSecret, which is absent, keeps its empty
  // default. The middle items land in smtp_host, smtp_port, smtp_security and auth_kind purely by
  // position.
  auto card = IcloudAccountCard::from_bytes(
      R"([1,"i","a@b","A","h",993,"ssl","u","sh",465,"tls","su","#000000","ic","sig","google","2024-01-31T09:05:07.042Z","s"])");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->id, "i");
  EXPECT_EQ(card->smtp_host, "sh");
  EXPECT_EQ(card->smtp_port, 465);
  EXPECT_EQ(card->smtp_security, "tls");
  EXPECT_EQ(card->auth_kind, "google");
  EXPECT_EQ(card->secret, "s");
  EXPECT_EQ(card->smtp_secret, "");
}

TEST(IcloudCard, PrintingMasksTheSecrets) {
  std::ostringstream out;
  // PrintTo is the hook gtest uses to show a value in failure messages, so masking here keeps
  // secrets out of failed EXPECT_EQ output on cards, such as the round trip above. The host check
  // shows that the other fields are still printed.
  icloud::PrintTo(sample_card(), &out);
  EXPECT_EQ(out.str().find("fake-imap-secret"), std::string::npos);
  EXPECT_EQ(out.str().find("fake-smtp-secret"), std::string::npos);
  EXPECT_NE(out.str().find("imap.example.org"), std::string::npos);
}

TEST(IcloudSyncKey, TrimsAndLowersAsciiOnly) {
  // The key joins the trimmed, ASCII-lowered email and host with a bar, so spellings that differ
  // only in ASCII case or outer white space map to the same key. Bytes above 0x7F are left alone,
  // as the last case shows.
  EXPECT_EQ(icloud::icloud_sync_key("  Ana@Example.ORG\t", " IMAP.Example.org\n"), "ana@example.org|imap.example.org");
  EXPECT_EQ(icloud::icloud_sync_key("ana@example.org", "imap.example.org"),
            icloud::icloud_sync_key(" ANA@EXAMPLE.ORG ", "Imap.Example.Org"));
  EXPECT_EQ(icloud::icloud_sync_key("\xC3\x84na@X.de", "H"), "\xC3\x84na@x.de|h");  // Ä keeps its case
}

TEST(IcloudTimestamp, HasFixedShapeAndOrdersAsBytes) {
  const std::string first = icloud::icloud_timestamp();
  // The 24 characters are YYYY-MM-DDTHH:MM:SS.mmmZ. The fixed width and zero padding are what let
  // plain string comparison follow time order.
  ASSERT_EQ(first.size(), 24u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], 'T');
  EXPECT_EQ(first[19], '.');
  EXPECT_EQ(first.back(), 'Z');
  // Wait for the clock to move on by at least a millisecond, then compare as plain bytes.
  std::string later = icloud::icloud_timestamp();
  while (later == first) later = icloud::icloud_timestamp();
  // The loop ends once the millisecond field has moved on. A strict less-than on the raw strings
  // then shows that a later time compares greater byte for byte.
  EXPECT_LT(first, later);
}

}  // namespace
