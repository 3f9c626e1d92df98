#include "setup/account_setup.hpp"

#include <glib.h>

#include <array>
#include <charconv>
#include <memory>

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::setup {
namespace utf8 = quenrift_mail_core::utf8;
namespace {

constexpr std::size_t kMaxLinkBytes = 2048;
// clean_name counts kept scalars against this, not bytes.
constexpr std::size_t kMaxNameChars = 80;
constexpr std::array<std::string_view, 4> kSecurities{"ssl", "tls", "starttls", "plain"};

// C0 controls, DEL and the C1 range.
bool is_control(char32_t scalar) { return scalar < 32 || (scalar >= 127 && scalar <= 159); }

bool has_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto decoded = utf8::decode(text, pos);
    if (!decoded) return true;  // not text at all: treated like a control byte
    if (is_control(decoded->scalar)) return true;
    pos += decoded->length;
  }
  return false;
}

bool equals_case_blind(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded; lengths must match first, and any other bytes must be equal
  // exactly.
  return a.size() == b.size() && utf8::ascii_lower(a) == utf8::ascii_lower(b);
}

// Returns the earliest pair matching either name: for "imaphost=a&imap=b", asking for imap or
// imaphost gives a.
const QueryPair* first_pair(const Query& query, std::string_view name, std::string_view other_name) {
  for (const auto& pair : query) {
    if (equals_case_blind(pair.first, name)) return &pair;
    if (!other_name.empty() && equals_case_blind(pair.first, other_name)) return &pair;
  }
  return nullptr;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// 1 to 64 bytes of ASCII letters, digits and ' + - . _, with no dot at either end and no two dots
// in a row.
bool local_part_ok(std::string_view local) {
  if (local.empty() || local.size() > 64) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (char c : local) {
    if (!is_ascii_alnum(c) && c != '\'' && c != '+' && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// 1 to 63 ASCII letters, digits or hyphens, with no hyphen at either end.
bool label_ok(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

struct FreeGUri {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of a form: "+" is a space, "%" and two hex digits a byte, any other "%" stays as it is;
// the bytes are then read as UTF-8 with each broken sequence becoming U+FFFD. It never fails.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8::to_lossy(bytes);
}

// The query read as form fields, in order: split on "&", empty pieces skipped, the name ending at the
// first "=".
Query read_query(std::string_view text) {
  Query pairs;
  // The loop runs through start == size so that a last piece is still seen; "a=1&&b" gives (a, 1)
  // and (b, empty), and a piece with no "=" gets an empty value.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      const std::string_view name = piece.substr(0, equals);
      const std::string_view value = equals == std::string_view::npos ? "" : piece.substr(equals + 1);
      pairs.emplace_back(form_decode(name), form_decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace

quenrift_mail_core::json::Value AccountSetup::serialize() const {
  quenrift_mail_core::json::Value record = quenrift_mail_core::json::Value::object();
  record["email"] = email;
  record["name"] = name;
  record["username"] = username;
  record["imapHost"] = imap_host;
  record["imapPort"] = imap_port;
  record["imapSecurity"] = imap_security;
  record["smtpHost"] = smtp_host;
  record["smtpPort"] = smtp_port;
  record["smtpSecurity"] = smtp_security;
  return record;
}

std::optional<std::string> field(const Query& query, std::string_view name, std::string_view other_name) {
  const QueryPair* pair = first_pair(query, name, other_name);
  // A blank value counts as absent, so "email=%20" is treated as no email at all.
  if (pair == nullptr || utf8::is_blank(pair->second)) return std::nullopt;
  return pair->second;
}

bool host_ok(std::string_view host) {
  // 253 bytes caps the whole name; "localhost" in any ASCII case is the only one-label host
  // accepted.
  if (host.size() > 253) return false;
  if (equals_case_blind(host, "localhost")) return true;
  std::size_t labels = 0;
  for (std::size_t start = 0;; ++labels) {
    std::size_t dot = host.find('.', start);
    if (!label_ok(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // labels ends up as the number of dots, so this requires at least two labels: "mail.example"
  // passes, "example" fails, and "a..b" or "a.b." have already failed on an empty label.
  return labels + 1 >= 2;
}

bool email_ok(std::string_view address) {
  if (address.size() >= 255 || utf8::contains_white_space(address) || has_control(address)) return false;
  // The split is at the first "@"; a second one lands in the host part, where label_ok rejects it.
  std::size_t at = address.find('@');
  if (at == std::string_view::npos) return false;
  return local_part_ok(address.substr(0, at)) && host_ok(address.substr(at + 1));
}

std::optional<std::string> host_field(const Query& query, std::string_view name, std::string_view other_name) {
  auto value = field(query, name, other_name);
  if (!value) return std::nullopt;
  std::string_view host = utf8::trim(*value);
  if (host.empty() || !host_ok(host)) return std::nullopt;
  // Hosts are stored trimmed and in ASCII lowercase.
  return utf8::ascii_lower(host);
}

PortField port_field(const Query& query, std::string_view name, std::uint16_t fallback) {
  auto value = field(query, name);
  // An absent or blank port is valid and takes the fallback; anything present must parse.
  if (!value) return {true, fallback};
  std::string_view digits = utf8::trim(*value);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return {false, 0};
  for (char c : digits) {
    if (c < '0' || c > '9') return {false, 0};
  }
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars reports values above 65535 as out of range, and port 0 is refused: " +0587 " gives
  // 587, while "70000" or "0" make the link unusable.
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0) return {false, 0};
  return {true, port};
}

std::optional<std::string> security_field(const Query& query, std::string_view name, std::string_view fallback) {
  auto value = field(query, name);
  // The fallback is returned unchecked; a given value must, once trimmed and lowercased, be one of
  // kSecurities.
  if (!value) return std::string(fallback);
  std::string security = utf8::ascii_lower(utf8::trim(*value));
  for (std::string_view known : kSecurities) {
    if (security == known) return security;
  }
  return std::nullopt;
}

std::string clean_name(std::string_view text) {
  // Made lossy first so every decode below succeeds; control characters are dropped, at most
  // kMaxNameChars others are kept, and trimming happens after the cut, so the result can be
  // shorter.
  std::string lossy = utf8::to_lossy(text);
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < lossy.size() && chars < kMaxNameChars;) {
    auto decoded = utf8::decode(lossy, pos);
    if (!is_control(decoded->scalar)) {
      kept.append(lossy, pos, decoded->length);
      ++chars;
    }
    pos += decoded->length;
  }
  return std::string(utf8::trim(kept));
}

std::optional<std::string> username_ok(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  // An empty value, more than 254 bytes, white space or control characters all reject the user
  // name.
  if (value->empty() || value->size() > 254 || utf8::contains_white_space(*value) || has_control(*value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<AccountSetup> account_setup(const Query& query) {
  AccountSetup setup;
  auto email = field(query, "email");
  if (!email) return std::nullopt;
  // The email is trimmed before it is checked and is stored trimmed.
  setup.email = std::string(utf8::trim(*email));
  if (!email_ok(setup.email)) return std::nullopt;

  auto imap_host = host_field(query, "imap", "imaphost");
  if (!imap_host) return std::nullopt;
  setup.imap_host = std::move(*imap_host);
  auto smtp_host = host_field(query, "smtp", "smtphost");
  if (!smtp_host) return std::nullopt;
  setup.smtp_host = std::move(*smtp_host);

  PortField imap_port = port_field(query, "imapport", 993);
  if (!imap_port.valid) return std::nullopt;
  setup.imap_port = imap_port.port;
  PortField smtp_port = port_field(query, "smtpport", 465);
  if (!smtp_port.valid) return std::nullopt;
  setup.smtp_port = smtp_port.port;

  auto imap_security = security_field(query, "imapsecurity", "tls");
  if (!imap_security) return std::nullopt;
  setup.imap_security = std::move(*imap_security);
  auto smtp_security = security_field(query, "smtpsecurity", "ssl");
  if (!smtp_security) return std::nullopt;
  setup.smtp_security = std::move(*smtp_security);

  auto name = field(query, "name", "displayname");
  // The name never makes the link unusable: it is only cleaned, and an absent name becomes empty.
  setup.name = name ? clean_name(*name) : "";
  auto username = field(query, "username");
  if (username) username = std::string(utf8::trim(*username));
  // An absent or invalid user name silently becomes the email address.
  setup.username = username_ok(std::move(username)).value_or(setup.email);
  return setup;
}

namespace {

// The authority as written must be exactly "setup": the parser would also accept an escaped spelling of it.
bool written_host_is_setup(std::string_view url) {
  constexpr std::string_view prefix = "quenrift://setup";
  if (url.size() < prefix.size() || !equals_case_blind(url.substr(0, 11), prefix.substr(0, 11)) ||
      url.substr(11, 5) != "setup") {
    return false;
  }
  return url.size() == prefix.size() || std::string_view("/?#:").find(url[prefix.size()]) != std::string_view::npos;
}

}  // namespace

std::optional<AccountSetup> read_setup_link(std::string_view url) {
  // An embedded NUL would cut short the C string handed to g_uri_parse.
  if (url.size() > kMaxLinkBytes || url.find('\0') != std::string_view::npos) return std::nullopt;
  if (!written_host_is_setup(url)) return std::nullopt;
  // The query is read here as a form, whatever escapes it holds; the parser sees the rest of the link.
  const std::string_view before_fragment = url.substr(0, url.find('#'));
  const std::size_t question = before_fragment.find('?');
  // With no "?" the query is empty, and account_setup then rejects the link for lacking an email;
  // substr(0, npos) keeps the whole text as the part to parse.
  const std::string query(question == std::string_view::npos ? "" : before_fragment.substr(question + 1));
  std::string text(before_fragment.substr(0, question));
  // Kept encoded: the host must be exactly "setup", not something that decodes to it.
  std::unique_ptr<GUri, FreeGUri> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const char* userinfo = g_uri_get_userinfo(uri.get());
  // The written-authority check already covered these, but the parser's reading of the same text
  // has to agree too.
  if (scheme == nullptr || !equals_case_blind(scheme, "quenrift")) return std::nullopt;
  if (host == nullptr || std::string_view(host) != "setup") return std::nullopt;
  // Any user name or password in the authority rejects the link; empty user info is allowed.
  if (userinfo != nullptr && *userinfo != '\0') return std::nullopt;
  return account_setup(read_query(query));
}

}  // namespace desktop_lib::setup
