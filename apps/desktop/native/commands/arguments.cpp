/*
 * Parses a command's JSON argument text once and reads typed fields from it, turning every reader
 * complaint into the shell's argument-error text that names the key and the command. `read` must
 * succeed first. Each reader then reopens the stored object as a Record, so fields are checked on
 * every call and nothing is cached between them.
 */
#include "commands/arguments.hpp"

namespace desktop_lib::commands {

// For command `send`, key `to` and complaint `missing field`, this gives: Invalid argument `to` of
// command `send`: missing field.
std::string argument_error(std::string_view command, std::string_view key, std::string_view complaint) {
  return "Invalid argument `" + std::string(key) + "` of command `" + std::string(command) +
         "`: " + std::string(complaint) + ".";
}

namespace {

// Used when the text as a whole fails, before any single key can be named.
std::string arguments_error(std::string_view command, std::string_view complaint) {
  return "Invalid arguments of command `" + std::string(command) + "`: " + std::string(complaint) + ".";
}

}  // namespace

std::expected<Arguments, std::string> Arguments::read(std::string_view command, std::string_view raw) {
  // Duplicates are only marked here so that one inside a record can still be judged by the record's reader.
  auto parsed = json::parse_records(raw);
  if (!parsed) return std::unexpected(arguments_error(command, parsed.error()));
  // Arrays, strings and other top-level values are refused even when they parse.
  if (!parsed->is_object()) return std::unexpected(arguments_error(command, "expected a JSON object"));
  // A value the parser marked as discarded was given twice under this key, so the error names that
  // key.
  for (const auto& [key, value] : parsed->items())
    if (value.is_discarded()) return std::unexpected(argument_error(command, key, "duplicate field `" + key + "`"));
  // The value goes into a heap box so that Records opened from it stay valid when Arguments itself
  // is moved.
  return Arguments(std::string(command), std::make_unique<json::Value>(std::move(*parsed)));
}

// Dereferenced unchecked because `read` already proved the value is an object.
json::Record Arguments::object() const { return *json::Record::open_object(*value_); }

std::string Arguments::error(std::string_view key, const std::string& complaint) const {
  return argument_error(command_, key, complaint);
}


std::expected<std::string, std::string> Arguments::text(std::string_view key) const {
  auto read = object().text(key);
  if (!read) return std::unexpected(error(key, read.error()));
  return read;
}

std::expected<bool, std::string> Arguments::boolean(std::string_view key) const {
  auto read = object().boolean(key);
  if (!read) return std::unexpected(error(key, read.error()));
  return read;
}

std::expected<double, std::string> Arguments::number(std::string_view key) const {
  auto read = object().number(key);
  if (!read) return std::unexpected(error(key, read.error()));
  return read;
}

std::expected<std::optional<std::string>, std::string> Arguments::optional_text(std::string_view key) const {
  auto read = object().optional_text(key, json::Null::absent);
  if (!read) return std::unexpected(error(key, read.error()));
  return read;
}

std::expected<json::Record, std::string> Arguments::request(std::vector<std::string_view> fields,
                                                            std::size_t min_fields) const {
  // `find` reports a malformed object as an error and an absent key as a null pointer, so both
  // cases are handled.
  auto found = object().find("request");
  if (!found) return std::unexpected(request_error(found.error()));
  if (*found == nullptr) return std::unexpected(request_error("missing field `request`"));
  // Accepts the object form or the array of `fields`, with `min_fields` passed through unchanged.
  auto record = json::Record::open(**found, std::move(fields), min_fields);
  if (!record) return std::unexpected(request_error(record.error()));
  return record;
}

std::string Arguments::request_error(const std::string& complaint) const { return error("request", complaint); }

}  // namespace desktop_lib::commands
