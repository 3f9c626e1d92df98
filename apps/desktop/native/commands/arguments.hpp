#pragma once
// Reading a command's JSON argument object. Failures are the shell's argument-error texts: they name the
// argument key, the command and the reader's complaint, never a value (arguments may carry passwords).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/json.hpp>

namespace desktop_lib::commands {

namespace json = quenrift_mail_core::json;

class Arguments {
public:
  // The arguments of `command` from the raw JSON text: one object, no key given twice.
  static std::expected<Arguments, std::string> read(std::string_view command, std::string_view raw);

  // Required: missing, null or another JSON type fails.
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<double, std::string> number(std::string_view key) const;
  // Optional: missing or null is none; another JSON type fails.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  // The record under "request", in object form or as an array of `fields` in declaration order. Its
  // fields are read with the returned Record; their complaints go through `request_error`.
  std::expected<json::Record, std::string> request(std::vector<std::string_view> fields,
                                                   std::size_t min_fields) const;
  std::string request_error(const std::string& complaint) const;

private:
  Arguments(std::string command, std::unique_ptr<json::Value> value)
      : command_(std::move(command)), value_(std::move(value)) {}
  std::string error(std::string_view key, const std::string& complaint) const;
  json::Record object() const;

  std::string command_;
  std::unique_ptr<json::Value> value_;  // boxed: Records point into it
};

// The shell text of an argument that cannot be read.
std::string argument_error(std::string_view command, std::string_view key, std::string_view complaint);

}  // namespace desktop_lib::commands
