/*
 * Maps request paths onto files under one root directory and describes them for serving.
 * resolve_asset decodes and splits the path, refuses segments that could step out, then
 * canonicalises root and file and checks by path components that the file lies inside the root.
 * Content types come from the lower-cased extension, and insert_at_head_start finds the opening
 * tag in a lower-cased copy before splicing into the original.
 */
#include "shell/harness/asset_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace desktop_lib::shell::harness {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
}};

// Where the tag named `name` opens in `lowered` (already lower case): "<name" followed by '>' or a space.
std::size_t find_open_tag(std::string_view lowered, std::string_view name) {
  std::string pattern = "<" + std::string(name);
  for (std::size_t at = lowered.find(pattern); at != std::string_view::npos; at = lowered.find(pattern, at + 1)) {
    std::size_t after = at + pattern.size();
    // The character after the name must be '>' or whitespace, so a search for "head" skips
    // "<header"; a match at the very end of the text is passed over.
    if (after < lowered.size() && (lowered[after] == '>' || std::isspace(static_cast<unsigned char>(lowered[after]))))
      return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two characters after '%': in "ab%4" (size 4) i is 2, and i + 2 = 4 is not
      // below the size, so the text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    // A NUL, whether literal or from "%00", makes the whole text undecodable.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    auto equals = pair.find('=');
    // A pair without '=' is compared whole and yields an empty value; only the first matching pair
    // counts, even when its value fails to decode.
    if (pair.substr(0, equals) != key) continue;
    return percent_decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, int> resolve_asset(const std::filesystem::path& root, std::string_view url_path) {
  // Decoding comes before splitting, so "%2F" acts as a separator and "%2E%2E" becomes a ".."
  // segment that is refused.
  auto decoded = percent_decode(url_path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::unexpected(403);
  std::string_view rest = std::string_view(*decoded).substr(1);
  if (rest.empty()) rest = "index.html";
  if (rest.front() == '/') return std::unexpected(403);  // "//x" names an absolute path

  std::filesystem::path relative;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos) return std::unexpected(403);
    if (segment.empty()) return std::unexpected(404);
    relative /= std::string(segment);
    // In "/a/" the last separator leaves an empty remainder, so the path is refused as a directory
    // before the file system is touched.
    if (slash != std::string_view::npos && rest.empty()) return std::unexpected(404);  // a directory
  }

  std::error_code error;
  auto real_root = std::filesystem::canonical(root, error);
  if (error) return std::unexpected(404);
  auto real_file = std::filesystem::canonical(real_root / relative, error);
  if (error) return std::unexpected(404);
  // Symbolic links are followed only while they stay inside the root.
  auto [root_end, file_at] = std::mismatch(real_root.begin(), real_root.end(), real_file.begin(), real_file.end());
  // The file must have the whole root as its prefix and at least one component more; the root
  // itself is refused.
  if (root_end != real_root.end() || file_at == real_file.end()) return std::unexpected(403);
  if (!std::filesystem::is_regular_file(real_file, error)) return std::unexpected(404);
  return real_file;
}

std::string content_type(const std::filesystem::path& file) {
  std::string extension = lower(file.extension().string());
  // Unlisted extensions, and files with none, get application/octet-stream; matching ignores case,
  // so "LOGO.PNG" is image/png.
  for (const auto& [known, type] : kContentTypes)
    if (known == extension) return std::string(type);
  return "application/octet-stream";
}

bool is_html(const std::filesystem::path& file) {
  std::string extension = lower(file.extension().string());
  return extension == ".html" || extension == ".htm";
}

std::string insert_at_head_start(std::string html, std::string_view tags) {
  // tolower maps each byte to one byte, so positions found in `lowered` hold in `html`.
  std::string lowered = lower(html);
  std::size_t at = find_open_tag(lowered, "head");
  if (at == std::string::npos) at = find_open_tag(lowered, "html");
  std::size_t insert_at = 0;
  if (at != std::string::npos) {
    std::size_t close = lowered.find('>', at);
    // With no '>' after the tag the text goes at the end; with neither tag found it goes at
    // position 0.
    insert_at = close == std::string::npos ? html.size() : close + 1;
  }
  html.insert(insert_at, tags);
  return html;
}

}  // namespace desktop_lib::shell::harness
