/*
 * Lets a test process give host names its own address lists. TestHostName adds a name and its
 * numeric addresses to a process-wide table under a mutex, and removes it again when destroyed.
 * The getaddrinfo defined here looks each node up in that table. A known name is answered by
 * resolving each of its addresses as a numeric host through the next getaddrinfo in symbol lookup
 * order; every other call is passed to that same function unchanged.
 */
#include "test_hosts.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace quenrift_test {
namespace {

// Function-local statics are built on first use, so a getaddrinfo call made before any
// TestHostName exists, even during static initialization, still finds the mutex and an empty
// table.
std::mutex& names_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::vector<std::string>>& names() {
  static std::map<std::string, std::vector<std::string>> table;
  return table;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

// RTLD_NEXT finds the next definition of getaddrinfo after this object in lookup order, the one
// this file's definition displaces; it is looked up once and kept.
GetAddrInfo system_getaddrinfo() {
  static GetAddrInfo next = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

// Each address through the system resolver as a numeric host, chained in order; the list is freed by
// freeaddrinfo like any other.
int resolve_known(const std::vector<std::string>& addresses, const char* service, const addrinfo* hints,
                  addrinfo** result) {
  // Family stays unspecified whatever the caller asked, so IPv4 and IPv6 literals both pass; only
  // socket type and protocol come from hints, and AI_NUMERICHOST keeps the lookup from reaching
  // DNS.
  addrinfo numeric{};
  numeric.ai_family = AF_UNSPEC;
  numeric.ai_socktype = hints != nullptr ? hints->ai_socktype : 0;
  numeric.ai_protocol = hints != nullptr ? hints->ai_protocol : 0;
  numeric.ai_flags = AI_NUMERICHOST;
  addrinfo* first = nullptr;
  // tail always points at the null ai_next ending the chain so far, so each address's entries,
  // possibly several for one address, are appended after the previous ones.
  addrinfo** tail = &first;
  for (const std::string& address : addresses) {
    addrinfo* found = nullptr;
    if (int status = system_getaddrinfo()(address.c_str(), service, &numeric, &found); status != 0) {
      // On the first failure the entries built so far are freed and *result is left untouched.
      if (first != nullptr) ::freeaddrinfo(first);
      return status;
    }
    *tail = found;
    while (*tail != nullptr) tail = &(*tail)->ai_next;
  }
  *result = first;
  return first != nullptr ? 0 : EAI_NONAME;
}

}  // namespace

TestHostName::TestHostName(std::string name, std::vector<std::string> addresses) : name_(std::move(name)) {
  std::lock_guard lock(names_mutex());
  // A name already in the table throws logic_error, and the existing entry keeps its addresses.
  if (!names().emplace(name_, std::move(addresses)).second) throw std::logic_error("test host named twice: " + name_);
}

TestHostName::~TestHostName() {
  std::lock_guard lock(names_mutex());
  names().erase(name_);
}

}  // namespace quenrift_test

// Takes the place of the C library's getaddrinfo in a binary that links this file.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) noexcept {
  using namespace quenrift_test;
  if (node != nullptr) {
    std::vector<std::string> addresses;
    {
      std::lock_guard lock(names_mutex());
      // The addresses are copied under the lock and resolved after it is released, so resolution
      // holds no lock and a TestHostName destroyed meanwhile cannot change them. The match is
      // exact and case-sensitive.
      if (auto known = names().find(node); known != names().end()) addresses = known->second;
    }
    // A known name with an empty address list falls through to the system resolver.
    if (!addresses.empty()) return resolve_known(addresses, service, hints, result);
  }
  return system_getaddrinfo()(node, service, hints, result);
}
