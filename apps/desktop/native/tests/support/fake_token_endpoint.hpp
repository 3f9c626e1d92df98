#pragma once
// A fake OAuth provider on 127.0.0.1 over TLS (certificate from the test CA of test_pki(), valid for
// 127.0.0.1): it answers each connection with the next canned response, then closes, and records
// every request it received (head and body as sent).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace desktop_test {

class FakeTokenEndpoint {
public:
  // One response per expected connection, sent verbatim. Without close_notify the server hangs up
  // without a TLS close_notify, as some servers do.
  explicit FakeTokenEndpoint(std::vector<std::string> responses, bool close_notify = true);
  ~FakeTokenEndpoint();
  FakeTokenEndpoint(const FakeTokenEndpoint&) = delete;
  FakeTokenEndpoint& operator=(const FakeTokenEndpoint&) = delete;

  std::uint16_t port() const;
  // The requests received so far.
  std::vector<std::string> requests() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// A 200 response with a JSON body, plain or in chunks of at most `chunk` bytes.
std::string json_response(const std::string& body);
std::string chunked_json_response(const std::string& body, std::size_t chunk);

}  // namespace desktop_test
