/*
 * Tests for the JSON layer. json::parse is checked for strictness (duplicate keys, byte order
 * mark, trailing bytes, bad UTF-8, deep nesting) and for keeping integer and float tokens apart.
 * json::parse_records is checked for tolerating duplicates that only fail when a known field is
 * read. json::Record is exercised through read_sample, which opens a parsed value as an object or
 * a positional array over kFields and reads the fields in a fixed order, so each row's expected
 * error names the first field that fails. json::dump is checked for insertion order, escaping,
 * replacing invalid UTF-8 and round-tripping.
 */
#include "quenrift/mail/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace json = quenrift_mail_core::json;

namespace {

// One parse case: the text, whether it must be accepted, and a substring its error must contain;
// an empty error_contains skips the error check.
struct ParseRow {
  const char* name;
  std::string text;
  bool accepted;
  std::string error_contains = {};
};

// Runs each row through parse_records when records is true and through parse otherwise; the error
// substring is only checked on a refused row, so error_contains on an accepted row is never looked
// at.
void check_parse_rows(const std::vector<ParseRow>& rows, bool records) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = records ? json::parse_records(row.text) : json::parse(row.text);
    EXPECT_EQ(parsed.has_value(), row.accepted);
    if (!parsed && !row.error_contains.empty()) {
      EXPECT_NE(parsed.error().find(row.error_contains), std::string::npos) << parsed.error();
    }
  }
}

// Duplicates are refused per object, so the same key in sibling objects or at two depths is
// accepted. Only space, tab, carriage return and line feed count as white space, so a trailing
// form feed is treated as trailing bytes.
TEST(JsonParse, RefusesDuplicatesByteOrderMarkAndTrailingBytes) {
  check_parse_rows(
      {
          {"plain object", R"({"a":1,"b":[true,null,"x"]})", true},
          {"white space around", " \t\r\n{\"a\":1}\r\n ", true},
          {"scalar document", "42", true},
          {"duplicate top-level key", R"({"a":1,"a":2})", false, "duplicate field `a`"},
          {"duplicate with different value types", R"({"a":1,"b":0,"a":"x"})", false, "`a`"},
          {"duplicate in nested object", R"({"a":{"x":1,"x":1}})", false, "`x`"},
          {"duplicate inside array element", R"([{"k":1},{"k":2,"k":3}])", false, "`k`"},
          {"same key in sibling objects is fine", R"([{"k":1},{"k":2}])", true},
          {"same key at two depths is fine", R"({"k":{"k":1}})", true},
          {"byte order mark", "\xEF\xBB\xBF{}", false, "byte order mark"},
          {"second value", R"({"a":1}{"a":1})", false},
          {"trailing garbage", "{} x", false},
          {"trailing form feed is not white space", "{}\f", false},
          {"empty text", "", false},
          {"comment", "{} // note", false},
          {"invalid UTF-8 in a string", "[\"\xC3\x28\"]", false},
          {"lone surrogate escape", R"(["\ud800"])", false},
          {"surrogate pair escape", R"(["\ud83d\ude00"])", true},
      },
      false);
}

// Each text is malformed around a marker value; the parse must fail and its error must not contain
// the marker, whichever token the parser stops at.
TEST(JsonParse, ErrorTextsNeverQuoteValues) {
  const std::vector<std::string> texts = {R"({"a":"hunter2-secret" x})", R"(["hunter2-secret",])",
                                          R"({"a":tru_hunter2-secret})", "\"hunter2-secret"};
  for (const auto& text : texts) {
    auto parsed = json::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().find("hunter2"), std::string::npos) << parsed.error();
  }
}

// 100 levels must parse and 100000 must be refused with an error; the exact limit is not pinned
// here, only that it lies between the two.
TEST(JsonParse, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  EXPECT_TRUE(json::parse(std::string(100, '[') + std::string(100, ']')));
  EXPECT_FALSE(json::parse(std::string(100000, '[') + std::string(100000, ']')));
}

// Non-negative integers, up to the largest 64-bit unsigned value, are unsigned; negative ones are
// signed and -0 stays an integer; any fraction or exponent makes a float, even 1.0 and 1e2.
TEST(JsonParse, KeepsIntegerAndFloatTokensApart) {
  auto parsed = json::parse(R"([1, -1, 1.0, 1e2, 18446744073709551615, -0])");
  ASSERT_TRUE(parsed);
  const auto& a = *parsed;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(a[4].is_number_unsigned());
  EXPECT_TRUE(a[5].is_number_integer());
}

// parse_records keeps every repeated key but marks it, so reading a repeated known field fails
// with a duplicate error while a repeated unknown field is harmless; the absent optional size
// reads as no value.
TEST(JsonParseRecords, MarksDuplicatesSoOnlyKnownFieldsFail) {
  auto parsed = json::parse_records(R"({"name":"a","extra":1,"extra":2,"name":"b"})");
  ASSERT_TRUE(parsed);
  auto record = json::Record::open(*parsed, {"name", "size"}, 1);
  ASSERT_TRUE(record);
  auto name = record->text("name");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), "duplicate field `name`");
  EXPECT_EQ(record->optional_integer("size").value(), std::nullopt);

  auto unknown_only = json::parse_records(R"({"name":"a","extra":{"x":1},"extra":[1]})");
  ASSERT_TRUE(unknown_only);
  EXPECT_EQ(json::Record::open(*unknown_only, {"name"}, 1)->text("name").value(), "a");

  // Repeated values are still parsed in full, so a malformed repeat fails the whole text, while
  // repeats with differing container shapes are accepted.
  check_parse_rows({{"repeated value must still be valid JSON", R"({"a":1,"a":tru})", false},
                    {"nested repeated container", R"({"a":[1],"a":{"b":{"c":1}},"a":3})", true}},
                   true);
}

// Order matters: in the array form the value at position i is read as kFields[i], so ["f",7,true]
// is name, size, seen.
const std::vector<std::string_view> kFields = {"name", "size", "seen", "note"};

// One record case: error holds the exact text read_sample must return, and note the note it must
// read on success.
struct RecordRow {
  const char* name;
  std::string text;
  std::optional<std::string> error;  // none: the record reads as {name "f", size 7, seen true, note?}
  std::optional<std::string> note = std::nullopt;
};

// Opens the value over kFields with 3 required fields, so the array form takes 3 or 4 values, then
// reads name, size (0 to 65535), seen and the optional note in that order and returns the first
// error; a null note reads as absent. note is written only when every read and value check passes.
std::expected<void, std::string> read_sample(const std::string& text, std::optional<std::string>& note) {
  auto value = json::parse_records(text);
  if (!value) return std::unexpected(value.error());
  auto record = json::Record::open(*value, kFields, 3);
  if (!record) return std::unexpected(record.error());
  auto name = record->text("name");
  if (!name) return std::unexpected(name.error());
  auto size = record->integer("size", 65535);
  if (!size) return std::unexpected(size.error());
  auto seen = record->boolean("seen");
  if (!seen) return std::unexpected(seen.error());
  auto read_note = record->optional_text("note", json::Null::absent);
  if (!read_note) return std::unexpected(read_note.error());
  // Values that read without error but differ from the sample still fail, so each success row must
  // hold exactly these values.
  if (*name != "f" || *size != 7 || !*seen) return std::unexpected("unexpected values");
  note = *read_note;
  return {};
}

TEST(JsonRecord, ReadsObjectAndArrayFormsWithTheSameRules) {
  const std::vector<RecordRow> rows = {
      {"object", R"({"name":"f","size":7,"seen":true})", std::nullopt},
      {"object in any key order with optional", R"({"note":"n","seen":true,"size":7,"name":"f"})", std::nullopt, "n"},
      {"unknown keys ignored whatever their value", R"({"x":null,"name":"f","y":[{}],"size":7,"seen":true})",
       std::nullopt},
      {"optional null reads as absent", R"({"name":"f","size":7,"seen":true,"note":null})", std::nullopt},
      {"array form", R"(["f",7,true])", std::nullopt},
      {"array form with trailing optional", R"(["f",7,true,"n"])", std::nullopt, "n"},
      {"array too short", R"(["f",7])", "invalid length: expected 3 to 4 values"},
      {"array too long", R"(["f",7,true,"n",1])", "invalid length: expected 3 to 4 values"},
      {"neither object nor array", R"("f")", "invalid type: expected an object or an array"},
      {"missing field", R"({"name":"f","seen":true})", "missing field `size`"},
      {"string for integer", R"({"name":"f","size":"7","seen":true})",
       "invalid type for field `size`: expected an integer"},
      {"fraction for integer", R"({"name":"f","size":7.0,"seen":true})",
       "invalid type for field `size`: expected an integer"},
      {"exponent for integer", R"({"name":"f","size":7e0,"seen":true})",
       "invalid type for field `size`: expected an integer"},
      {"integer above maximum", R"({"name":"f","size":65536,"seen":true})",
       "invalid value for field `size`: expected an integer from 0 to 65535"},
      {"negative integer", R"({"name":"f","size":-7,"seen":true})",
       "invalid value for field `size`: expected an integer from 0 to 65535"},
      {"null for required text", R"({"name":null,"size":7,"seen":true})",
       "invalid type for field `name`: expected a string"},
      {"number for boolean", R"({"name":"f","size":7,"seen":1})",
       "invalid type for field `seen`: expected a boolean"},
      {"wrong type inside array form", R"([7,7,true])", "invalid type for field `name`: expected a string"},
      {"duplicate known field", R"({"name":"f","size":7,"size":7,"seen":true})", "duplicate field `size`"},
  };
  // Errors are compared whole, so any change to a message's wording breaks these rows.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<std::string> note;
    auto read = read_sample(row.text, note);
    if (row.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *row.error);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(note, row.note);
    }
  }
}

// optional_text with Null::wrong_type turns a null into an error, with Null::absent into no value;
// number accepts an integer token as a double, array refuses a number, and open_object refuses an
// array value.
TEST(JsonRecord, NullHandlingOfOptionalFieldsIsTheCallersChoice) {
  auto value = json::parse(R"({"a":null,"n":2.5,"i":3})");
  ASSERT_TRUE(value);
  auto record = json::Record::open_object(*value);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->optional_text("a", json::Null::wrong_type));
  EXPECT_EQ(record->optional_text("a", json::Null::absent).value(), std::nullopt);
  EXPECT_EQ(record->optional_boolean("missing").value(), std::nullopt);
  EXPECT_EQ(record->number("n").value(), 2.5);
  EXPECT_EQ(record->number("i").value(), 3.0);  // any JSON number where a number is wanted
  EXPECT_FALSE(record->array("n"));
  const json::Value array = json::Value::array();
  EXPECT_FALSE(json::Record::open_object(array));
}

// Type mismatches on a string value must report the field without copying its text into the error.
TEST(JsonRecord, ComplaintsNameTheFieldButNeverTheValue) {
  auto value = json::parse(R"({"password":"hunter2","port":"hunter2"})");
  ASSERT_TRUE(value);
  auto record = json::Record::open_object(*value);
  for (auto error : {record->integer("password").error(), record->boolean("port").error()}) {
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
}

// Keys come out in insertion order, not sorted; newline and quote are escaped, valid multibyte
// UTF-8 is copied as is, and each invalid byte, the lone 0xFF and the truncated trailing lead
// byte, becomes one UTF-8 replacement character.
TEST(JsonDump, KeepsInsertionOrderAndNeverThrowsOnInvalidUtf8) {
  json::Value object = json::Value::object();
  object["zeta"] = 1;
  object["alpha"] = "\xC3\xA9\n\"";
  // The literal is split so the hex escape ends before the b; written as one literal, the b would
  // be read as part of that escape.
  object["bad"] = std::string("a\xFF" "b\xC3");
  std::string text;
  ASSERT_NO_THROW(text = json::dump(object));
  // Split for the same reason: the replacement character's last escape would otherwise absorb the
  // b that follows it.
  EXPECT_EQ(text, "{\"zeta\":1,\"alpha\":\"\xC3\xA9\\n\\\"\",\"bad\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  EXPECT_TRUE(json::parse(text));
}

// dump writes no white space and keeps key order, so a compact document that is parsed and dumped
// comes back byte for byte, numbers included.
TEST(JsonDump, RoundTripsParsedDocumentsInOrder) {
  const std::string text = R"({"b":[1,-2,3.5,"x",null,false],"a":{"z":{},"y":[]}})";
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json::dump(*parsed), text);
}

}  // namespace
