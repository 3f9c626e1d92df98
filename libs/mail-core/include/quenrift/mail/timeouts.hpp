#pragma once
// How long a connection may take: the defaults are the program's; tests pass shorter ones.

#include <chrono>

namespace quenrift_mail_core::net {

struct NetTimeouts {
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds io{60'000};  // each read and each write
};

}  // namespace quenrift_mail_core::net
