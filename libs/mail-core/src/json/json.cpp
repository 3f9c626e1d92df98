/*
 * Parses JSON text through nlohmann's SAX interface into a Value, refusing a leading byte order
 * mark, binary values and nesting deeper than kMaxDepth. A key given twice either fails the parse
 * (parse) or leaves a discarded marker in place of the first value (parse_records). Record then
 * reads fields from an object by name, or from an array by position through a list of field names.
 * Its getters share read_optional and read_required, which apply the caller's Null rule and
 * convert with a lambda whose complaint names the key.
 */
#include "quenrift/mail/json.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <list>

#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::json {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The writer and the copy constructor recurse once per level; outside input must not choose the depth.
constexpr std::size_t kMaxDepth = 512;
// Keys quoted in complaints are cut short so a hostile key cannot flood a log line.
constexpr std::size_t kMaxQuotedKey = 64;

// The key is cut to at most kMaxQuotedKey by utf8::take_chars before the backticks are added.
std::string backticked(std::string_view key) {
  std::string out = "`";
  out += utf8::take_chars(key, kMaxQuotedKey);
  out += "`";
  return out;
}

// Builds the document like nlohmann's own DOM builder, but sees every key before it is stored, so a
// key given twice is noticed instead of silently replacing the first value.
class StrictBuilder {
 public:
  // With mark_duplicates false a repeated key fails the whole parse; with true the parse goes on
  // and the key is marked, so only a later lookup of that key fails.
  explicit StrictBuilder(bool mark_duplicates) : mark_duplicates_(mark_duplicates) {}

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool value) { return place(Value(value)); }
  bool number_integer(Value::number_integer_t value) { return place(Value(value)); }
  bool number_unsigned(Value::number_unsigned_t value) { return place(Value(value)); }
  bool number_float(Value::number_float_t value, const Value::string_t&) { return place(Value(value)); }
  bool string(Value::string_t& value) { return place(Value(std::move(value))); }
  // JSON text never produces a binary value; the callback refuses one rather than storing it.
  bool binary(Value::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The parser calls this before each member's value; it points slot_ at the place store fills
  // next. Example with marking: in {"a":1,"a":2} the first "a" gets index 0, the second finds
  // index 0, member 0 becomes discarded and 2 lands in scratch_.
  bool key(Value::string_t& key) {
    Level& level = stack_.back();
    // Members are appended directly: ordered_map's own insert searches linearly, which would make
    // reading a large object quadratic; the index map below already knows the keys.
    auto& members = static_cast<Value::object_t::Container&>(level.value->get_ref<Value::object_t&>());
    // emplace leaves the map unchanged for a known key and hands back that key's first index.
    const auto [known, fresh] = level.keys.emplace(key, members.size());
    if (!fresh) {
      if (!mark_duplicates_) return fail("duplicate field " + backticked(key));
      // The entry becomes a marker; the repeated value is still parsed (into scratch) and then dropped.
      members[known->second].second = Value(Value::value_t::discarded);
      slot_ = &scratch_.emplace_back();
      return true;
    }
    members.emplace_back(std::move(key), Value());
    slot_ = &members.back().second;
    return true;
  }

  // A complaint already recorded is kept, so the first reason stands.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // nlohmann's message quotes the offending token; the complaint names the place only.
    if (error_.empty()) error_ = "syntax error at byte " + std::to_string(position);
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Level {
    Value* value;
    std::unordered_map<std::string, std::size_t> keys;  // key -> index among the members
  };

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // Values go to root_ when no container is open, appended to an open array, or into the object
  // slot that key() set. The pointer kept on stack_ stays valid because its parent receives no new
  // element until that container closes.
  Value* store(Value&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value* parent = stack_.back().value;
    if (parent->is_array()) {
      auto& elements = parent->get_ref<Value::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool place(Value&& value) {
    store(std::move(value));
    return true;
  }

  // The depth is checked before the container is stored, so with kMaxDepth 512 the 513th nested
  // opening fails.
  bool open(Value&& container) {
    if (stack_.size() >= kMaxDepth) return fail("nesting too deep");
    Value* placed = store(std::move(container));
    stack_.push_back(Level{placed, {}});
    return true;
  }

  // The parser pairs every end with a start, so the stack is never empty here.
  bool close() {
    stack_.pop_back();
    return true;
  }

  bool mark_duplicates_;
  Value root_;
  std::vector<Level> stack_;
  Value* slot_ = nullptr;
  // A vector could move earlier entries when it grows, leaving slot_ dangling; list elements never
  // move.
  std::list<Value> scratch_;  // repeated values of marked keys; list keeps addresses stable
  std::string error_;
};

// With strict true the whole input must be one value with nothing after it. Exceptions thrown from
// inside the parser turn into a plain failure.
std::expected<Value, std::string> parse_with(std::string_view text, bool mark_duplicates) {
  if (text.starts_with(kByteOrderMark)) return std::unexpected("byte order mark before the value");
  StrictBuilder builder(mark_duplicates);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    // No callback recorded a reason, as after a caught exception.
    if (builder.error().empty()) return std::unexpected("syntax error");
    return std::unexpected(builder.error());
  }
  return builder.take();
}

std::string missing(std::string_view key) { return "missing field " + backticked(key); }

std::string wrong_type(std::string_view key, std::string_view expected) {
  return "invalid type for field " + backticked(key) + ": expected " + std::string(expected);
}

std::string out_of_range(std::string_view key, std::uint64_t max) {
  return "invalid value for field " + backticked(key) + ": expected an integer from 0 to " + std::to_string(max);
}

// Shared shape of every getter: look the key up, treat absence and null as the caller asks, convert.
template <class T, class Convert>
std::expected<std::optional<T>, std::string> read_optional(const Record& record, std::string_view key,
                                                           Null null, Convert convert) {
  // find fails only for a key marked as duplicate; a key that is simply absent comes back as a
  // null pointer.
  auto found = record.find(key);
  if (!found) return std::unexpected(found.error());
  const Value* value = *found;
  if (value == nullptr) return std::optional<T>();
  // With Null::absent a JSON null reads like a missing field; otherwise convert sees the null and
  // reports a wrong type.
  if (value->is_null() && null == Null::absent) return std::optional<T>();
  auto converted = convert(*value);
  if (!converted) return std::unexpected(converted.error());
  return std::optional<T>(std::move(*converted));
}

template <class T, class Convert>
std::expected<T, std::string> read_required(const Record& record, std::string_view key, Convert convert) {
  // Null::wrong_type is passed so that a required field holding null is a wrong type, not a
  // missing field.
  auto read = read_optional<T>(record, key, Null::wrong_type, convert);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected(missing(key));
  return std::move(**read);
}

auto as_text(std::string_view key) {
  return [key](const Value& value) -> std::expected<std::string, std::string> {
    if (!value.is_string()) return std::unexpected(wrong_type(key, "a string"));
    return value.get_ref<const std::string&>();
  };
}

auto as_boolean(std::string_view key) {
  return [key](const Value& value) -> std::expected<bool, std::string> {
    if (!value.is_boolean()) return std::unexpected(wrong_type(key, "a boolean"));
    return value.get<bool>();
  };
}

// Example with max 255: 300 and -1 both give "expected an integer from 0 to 255"; 1.0 is a float
// and gives a wrong type.
auto as_integer(std::string_view key, std::uint64_t max) {
  return [key, max](const Value& value) -> std::expected<std::uint64_t, std::string> {
    // The reader keeps the token kind: "1.0" and "1e2" are floats and refused here.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > max) return std::unexpected(out_of_range(key, max));
      return number;
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if (number < 0 || static_cast<std::uint64_t>(number) > max) return std::unexpected(out_of_range(key, max));
      return static_cast<std::uint64_t>(number);
    }
    return std::unexpected(wrong_type(key, "an integer"));
  };
}

// Integers are accepted as well and converted to double.
auto as_number(std::string_view key) {
  return [key](const Value& value) -> std::expected<double, std::string> {
    if (!value.is_number()) return std::unexpected(wrong_type(key, "a number"));
    return value.get<double>();
  };
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) { return parse_with(text, false); }

std::expected<Value, std::string> parse_records(std::string_view text) { return parse_with(text, true); }

std::string dump(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// An object is read by name and its field list is ignored. An array is read by position and must
// have from min_fields to fields.size() values: with fields a, b, c and min_fields 2, [1] fails,
// while [1,2] succeeds and leaves c absent.
std::expected<Record, std::string> Record::open(const Value& value, std::vector<std::string_view> fields,
                                                std::size_t min_fields) {
  if (value.is_object()) return Record(&value, std::move(fields));
  if (!value.is_array()) return std::unexpected("invalid type: expected an object or an array");
  if (value.size() < min_fields || value.size() > fields.size()) {
    return std::unexpected("invalid length: expected " + std::to_string(min_fields) + " to " +
                           std::to_string(fields.size()) + " values");
  }
  return Record(&value, std::move(fields));
}

// With no field names this accepts objects only.
std::expected<Record, std::string> Record::open_object(const Value& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected an object");
  return Record(&value, {});
}

std::expected<const Value*, std::string> Record::find(std::string_view key) const {
  // A key not in the field list, or past the end of a short array, is absent rather than an error.
  if (value_->is_array()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i] == key) return i < value_->size() ? &(*value_)[i] : nullptr;
    }
    return nullptr;
  }
  // The first member with a matching name is used; a discarded one means the key was repeated in
  // the input.
  for (const auto& [name, member] : value_->get_ref<const Value::object_t&>()) {
    if (name != key) continue;
    if (member.is_discarded()) return std::unexpected("duplicate field " + backticked(key));
    return &member;
  }
  return nullptr;
}

std::expected<std::string, std::string> Record::text(std::string_view key) const {
  return read_required<std::string>(*this, key, as_text(key));
}

std::expected<bool, std::string> Record::boolean(std::string_view key) const {
  return read_required<bool>(*this, key, as_boolean(key));
}

std::expected<std::uint64_t, std::string> Record::integer(std::string_view key, std::uint64_t max) const {
  return read_required<std::uint64_t>(*this, key, as_integer(key, max));
}

std::expected<double, std::string> Record::number(std::string_view key) const {
  return read_required<double>(*this, key, as_number(key));
}

// Unlike the optional getters, a null here is reported as a wrong type, and absence as missing.
std::expected<const Value*, std::string> Record::array(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::unexpected(missing(key));
  if (!(*found)->is_array()) return std::unexpected(wrong_type(key, "an array"));
  return *found;
}

std::expected<std::optional<std::string>, std::string> Record::optional_text(std::string_view key,
                                                                             Null null) const {
  return read_optional<std::string>(*this, key, null, as_text(key));
}

std::expected<std::optional<bool>, std::string> Record::optional_boolean(std::string_view key, Null null) const {
  return read_optional<bool>(*this, key, null, as_boolean(key));
}

// The same range rule as integer applies; absence gives an empty optional instead of a
// missing-field complaint.
std::expected<std::optional<std::uint64_t>, std::string> Record::optional_integer(std::string_view key,
                                                                                 std::uint64_t max,
                                                                                 Null null) const {
  return read_optional<std::uint64_t>(*this, key, null, as_integer(key, max));
}

std::expected<std::optional<double>, std::string> Record::optional_number(std::string_view key, Null null) const {
  return read_optional<double>(*this, key, null, as_number(key));
}

}  // namespace quenrift_mail_core::json
