/*
 * Builds the token endpoint's form, posts it to the provider's endpoint and reads the JSON answer
 * into a TokenResponse. exchange drives the path: token_form picks the grant, endpoint_for maps
 * the provider name to a host and path, https_request posts the encoded form, and
 * read_token_response checks the fields. A missing grant, an unknown provider or an unreadable
 * answer each end as Failed.
 */
#include "oauth/token_exchange.hpp"

#include <quenrift/mail/json.hpp>
#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::oauth {

namespace {

namespace json = quenrift_mail_core::json;

struct TokenEndpoint {
  std::string_view provider;
  std::string_view host;
  std::string_view path;
};

// Looked up by exact provider name; a name not in this table makes exchange fail before any
// request is made.
constexpr TokenEndpoint kTokenEndpoints[] = {
    {"google", kGoogleTokenHost, "/token"},
    {"microsoft", kMicrosoftLoginHost, "/common/oauth2/v2.0/token"},
};

const TokenEndpoint* endpoint_for(std::string_view provider) {
  for (const TokenEndpoint& endpoint : kTokenEndpoints) {
    if (endpoint.provider == provider) return &endpoint;
  }
  return nullptr;
}

// Turns an empty string into none, so an empty token counts as missing; none and non-empty text
// pass through unchanged.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<FormFields> token_form(std::string_view client_id, std::string_view client_secret,
                                     std::string_view redirect_uri, std::string_view code_verifier,
                                     const std::optional<std::string>& code,
                                     const std::optional<std::string>& refresh_token) {
  FormFields form = {{"client_id", std::string(client_id)}};
  if (!client_secret.empty()) form.emplace_back("client_secret", client_secret);
  // A code wins when both are given. With code "abc" and an empty secret the form is client_id,
  // grant_type=authorization_code, code=abc, redirect_uri, code_verifier: five fields.
  if (code) {
    form.emplace_back("grant_type", "authorization_code");
    form.emplace_back("code", *code);
    form.emplace_back("redirect_uri", redirect_uri);
    form.emplace_back("code_verifier", code_verifier);
  } else if (refresh_token) {
    form.emplace_back("grant_type", "refresh_token");
    form.emplace_back("refresh_token", *refresh_token);
  } else {
    return std::nullopt;
  }
  return form;
}

OAuthResult<TokenResponse> read_token_response(std::string_view body) {
  auto value = json::parse_records(body);
  if (!value) return std::unexpected(OAuthError::Failed);
  auto record = json::Record::open_object(*value);
  if (!record) return std::unexpected(OAuthError::Failed);
  auto access_token = record->text("access_token");
  auto refresh_token = record->optional_text("refresh_token", json::Null::absent);
  auto id_token = record->optional_text("id_token", json::Null::absent);
  auto scope = record->optional_text("scope", json::Null::absent);
  // Any of the four reads failing fails the whole answer; the three optional fields may be missing
  // or null.
  if (!access_token || !refresh_token || !id_token || !scope) return std::unexpected(OAuthError::Failed);
  // An access token of only blank characters counts as none.
  if (quenrift_mail_core::utf8::is_blank(*access_token)) return std::unexpected(OAuthError::Failed);
  return TokenResponse{std::move(*access_token), scope->value_or(""), non_empty(std::move(*refresh_token)),
                       non_empty(std::move(*id_token))};
}

OAuthResult<TokenResponse> exchange(std::string_view provider, std::string_view client_id,
                                    std::string_view client_secret, std::string_view redirect_uri,
                                    std::string_view code_verifier, const std::optional<std::string>& code,
                                    const std::optional<std::string>& refresh_token,
                                    const std::optional<HttpsTarget>& target) {
  auto form = token_form(client_id, client_secret, redirect_uri, code_verifier, code, refresh_token);
  if (!form) return std::unexpected(OAuthError::Failed);
  const TokenEndpoint* endpoint = endpoint_for(provider);
  if (endpoint == nullptr) return std::unexpected(OAuthError::Failed);
  auto body = https_request(endpoint->host, "POST", endpoint->path, form_encode(*form), std::nullopt, target);
  // A transport failure keeps the error https_request gave.
  if (!body) return std::unexpected(body.error());
  return read_token_response(*body);
}

}  // namespace desktop_lib::oauth
