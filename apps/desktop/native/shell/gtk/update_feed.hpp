#pragma once
// The update feed and its downloads: one HTTPS GET per fresh connection (TLS 1.2 or newer, certificate
// and host name verified), and the feed document read strictly. Only https addresses are ever fetched.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace desktop_lib::shell::gtk {

// What the feed offers for this platform. `signature` is the whole minisign signature file of the
// program found at `url`.
struct FeedRelease {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// A limit that moves with the bytes: `grace` from the connection's start plus 1/floor_rate seconds for each
// byte received since, so that a slow line that keeps moving finishes a large download, while one that
// stalls, or sends a byte now and then, is given up.
struct PaceLimit {
  std::chrono::milliseconds grace;
  std::uint32_t floor_rate;  // bytes per second
};

// The body of a 200 answer to a GET of `url` ("https://host[:port]/path"), at most `max_bytes` long. With a
// deadline, the whole exchange (connecting, the handshake, every read) ends by then: a server that sends a
// byte now and then cannot keep it open. With a pace, the exchange after connecting ends when it falls
// behind it. Either way the answer is then "The update server did not answer in time.".
std::expected<std::string, std::string> https_get(
    std::string_view url, std::uint64_t max_bytes, const DownloadProgress& progress = {},
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
    std::optional<PaceLimit> pace = std::nullopt);

// The file an address names: the last part of its path, without a query.
std::string release_file_name(std::string_view url);

// The feed document: {"version", "notes"?, "pub_date"?, "platforms": {"<platform>": {"url", "signature"}}}.
std::expected<FeedRelease, std::string> read_feed(std::string_view document, std::string_view platform);

// This build's key in the feed's "platforms" object, e.g. "linux-x86_64".
std::string_view feed_platform();

}  // namespace desktop_lib::shell::gtk
