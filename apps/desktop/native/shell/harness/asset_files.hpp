#pragma once
// The page's files as the harness serves them: request paths mapped into one directory (never out of it),
// content types by extension, and the two bridge script tags placed at the start of every HTML page.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace desktop_lib::shell::harness {

// The content-security policy of the program's pages: scripts only from the page's own origin, never
// inline, so that HTML slipping into a message or a signature cannot run.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; connect-src 'self'; img-src 'self' data: https: http:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

// %XX escapes decoded; none for a broken escape or an encoded NUL. With `plus_is_space`, '+' is a space
// (query strings).
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);
// The decoded value of the first `key=` in a query string; none when absent or badly encoded.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// The file a request path names inside `root`, or the status to refuse it with: 403 for paths that try to
// leave the root ("..", ".", backslashes, absolute paths, symbolic links pointing out), 404 for files that
// are not there (a directory is not a file; "/" is "index.html").
std::expected<std::filesystem::path, int> resolve_asset(const std::filesystem::path& root, std::string_view url_path);

std::string content_type(const std::filesystem::path& file);
bool is_html(const std::filesystem::path& file);

// `html` with `tags` inserted right after the opening <head> tag (or <html>, or at the very start).
std::string insert_at_head_start(std::string html, std::string_view tags);

}  // namespace desktop_lib::shell::harness
