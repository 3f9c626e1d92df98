#pragma once
// Strict JSON reading and order-keeping writing over nlohmann-json.
//
// nlohmann's own parser keeps the last of two equal keys, accepts a leading byte-order mark and its
// writer throws on invalid UTF-8; records read from outside (command arguments, keychain cards, stored
// file lists) must refuse the first two, and nothing we write may throw. Complaint texts name keys and
// what was wrong, never a value, so they can be shown and logged without leaking what was sent.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenrift_mail_core::json {

// Objects keep their keys in insertion order; integers keep their token kind (number_integer /
// number_unsigned), so 1.0 and 1e2 stay floats and are refused where an integer is wanted.
using Value = nlohmann::ordered_json;

// One JSON value, optionally surrounded by space, tab, CR or LF. Refused: a leading byte-order mark,
// anything after the value, and any object (at any depth) that names a key twice.
// The error is a short description ("duplicate field `x`", "syntax error at byte 12", ...).
std::expected<Value, std::string> parse(std::string_view text);

// Like `parse`, but a key given twice is not an error by itself: its entry is marked, and a `Record`
// refuses it only when the key is one of the record's fields (unknown keys stay ignorable).
// The marker is a discarded value (`is_discarded()`); such a document is for reading, not for `dump`.
std::expected<Value, std::string> parse_records(std::string_view text);

// Compact text (no spaces, no line breaks), keys in insertion order, non-ASCII written as UTF-8.
// Never throws: invalid UTF-8 inside strings becomes U+FFFD.
std::string dump(const Value& value);

// How an optional field treats an explicit null.
enum class Null { wrong_type, absent };

// Field-by-field reader of one record. The record is a JSON object keyed by field names (unknown keys
// ignored), or - when a field list is given - equally a JSON array of the fields in declaration order,
// of which trailing optional ones may be left out. Every error names the field, never the value.
// A Record refers to the value it was opened on, which must outlive it.
class Record {
 public:
  static std::expected<Record, std::string> open(const Value&&, std::vector<std::string_view>, std::size_t) = delete;
  static std::expected<Record, std::string> open_object(const Value&&) = delete;

  // Object or array form. `fields` is the declaration order; arrays need at least `min_fields` values
  // and at most fields.size(), otherwise "invalid length".
  static std::expected<Record, std::string> open(const Value& value, std::vector<std::string_view> fields,
                                                 std::size_t min_fields);
  // Object form only, any keys (e.g. the top-level argument object of a command).
  static std::expected<Record, std::string> open_object(const Value& value);

  // The raw value, nullptr when absent. Fails when the key was given twice ("duplicate field `x`").
  std::expected<const Value*, std::string> find(std::string_view key) const;

  // Required fields: absent -> "missing field `x`"; any other JSON type (null included) -> wrong type.
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // Integer tokens only (no fraction, no exponent), 0..max.
  std::expected<std::uint64_t, std::string> integer(std::string_view key,
                                                    std::uint64_t max = UINT64_MAX) const;
  // Any JSON number, read as a double.
  std::expected<double, std::string> number(std::string_view key) const;
  // A JSON array (its elements are read by the caller, e.g. with nested Records).
  std::expected<const Value*, std::string> array(std::string_view key) const;

  // Optional fields: absent -> none; null -> none or wrong type as `null` says.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key,
                                                                       Null null = Null::wrong_type) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key,
                                                                   Null null = Null::wrong_type) const;
  std::expected<std::optional<std::uint64_t>, std::string> optional_integer(
      std::string_view key, std::uint64_t max = UINT64_MAX, Null null = Null::wrong_type) const;
  std::expected<std::optional<double>, std::string> optional_number(std::string_view key,
                                                                    Null null = Null::wrong_type) const;

 private:
  Record(const Value* value, std::vector<std::string_view> fields)
      : value_(value), fields_(std::move(fields)) {}
  const Value* value_;
  std::vector<std::string_view> fields_;  // empty for the object-only form
};

}  // namespace quenrift_mail_core::json
