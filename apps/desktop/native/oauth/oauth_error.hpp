#pragma once
// How an OAuth sign-in or token request failed. The HTTPS client and the token exchange fail only
// with Failed; the other kinds belong to the browser sign-in.

#include <cstdint>

namespace desktop_lib::oauth {

enum class OAuthError : std::uint8_t { NotConfigured, Denied, Timeout, Busy, Cancelled, Failed };

}  // namespace desktop_lib::oauth
