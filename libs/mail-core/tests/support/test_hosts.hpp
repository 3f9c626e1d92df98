#pragma once
// Host names that only this test process knows, for tests of what a client does with several addresses.
// A binary that uses TestHostName resolves through the definition of getaddrinfo in test_hosts.cpp: a name
// added here answers with its addresses in the given order (as the system resolver would, for example,
// "localhost" as ::1 first and 127.0.0.1 second); every other name goes to the system resolver.

#include <string>
#include <vector>

namespace quenrift_test {

class TestHostName {
public:
  // `addresses`: numeric IPv4 or IPv6 addresses, in the order the resolver gives them.
  TestHostName(std::string name, std::vector<std::string> addresses);
  ~TestHostName();  // the name is unknown again
  TestHostName(const TestHostName&) = delete;
  TestHostName& operator=(const TestHostName&) = delete;
  const std::string& name() const { return name_; }

private:
  std::string name_;
};

}  // namespace quenrift_test
