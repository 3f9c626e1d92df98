#pragma once
// The providers' token endpoints: an authorization code (sign-in) or a refresh token (before every
// mail operation of an OAuth account) exchanged for an access token.

#include <optional>
#include <string>
#include <string_view>

#include "oauth/form_encoding.hpp"
#include "oauth/https_client.hpp"

namespace desktop_lib::oauth {

struct TokenResponse {
  std::string access_token;                  // non-blank, as received
  std::string scope;                         // empty when absent
  std::optional<std::string> refresh_token;  // absent when missing, null or empty
  std::optional<std::string> id_token;       // likewise

  bool operator==(const TokenResponse&) const = default;
};

// `provider` is "google" or "microsoft". With a code: the authorization-code grant (redirect URI and
// code verifier sent); otherwise with a refresh token: the refresh grant. The client secret is sent
// only when non-empty. Every failure, the provider's own error answers included, is Failed.
OAuthResult<TokenResponse> exchange(std::string_view provider, std::string_view client_id,
                                    std::string_view client_secret, std::string_view redirect_uri,
                                    std::string_view code_verifier, const std::optional<std::string>& code,
                                    const std::optional<std::string>& refresh_token,
                                    const std::optional<HttpsTarget>& target = std::nullopt);

// The form `exchange` posts, in the order sent.
std::optional<FormFields> token_form(std::string_view client_id, std::string_view client_secret,
                                     std::string_view redirect_uri, std::string_view code_verifier,
                                     const std::optional<std::string>& code,
                                     const std::optional<std::string>& refresh_token);

OAuthResult<TokenResponse> read_token_response(std::string_view body);

}  // namespace desktop_lib::oauth
