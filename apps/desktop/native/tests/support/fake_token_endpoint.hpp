#pragma once
// A fake OAuth provider on 127.0.0.1 over TLS (certificate from the test CA of test_pki(), valid for
// 127.0.0.1): it answers each connection with the next canned response, then closes, and records
// every request it received (head and body as sent).

#include <chrono>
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

// A server on 127.0.0.1 over TLS (as FakeTokenEndpoint) that answers one connection slowly: it reads the
// request, sends `head`, then one byte every `every` until the client hangs up or `for_at_most` has passed.
class TricklingEndpoint {
public:
  TricklingEndpoint(std::string head, std::chrono::milliseconds every, std::chrono::milliseconds for_at_most);
  ~TricklingEndpoint();
  TricklingEndpoint(const TricklingEndpoint&) = delete;
  TricklingEndpoint& operator=(const TricklingEndpoint&) = delete;

  std::uint16_t port() const;
  // How many bytes after the head were sent.
  int trickled() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// A 200 response with a JSON body, plain or in chunks of at most `chunk` bytes.
std::string json_response(const std::string& body);
std::string chunked_json_response(const std::string& body, std::size_t chunk);

}  // namespace desktop_test
