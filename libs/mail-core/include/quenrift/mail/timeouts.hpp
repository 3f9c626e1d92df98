#pragma once
// How long a connection may take: the defaults are the program's; tests pass shorter ones.

#include <chrono>
#include <cstdint>

namespace quenrift_mail_core::net {

struct NetTimeouts {
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds io{60'000};  // each read and each write
  // One IMAP or SMTP operation as a whole, from its connection to its end: a server that keeps every read
  // alive with a byte now and then still stops it here. Each byte moved earns 1/floor_rate seconds more,
  // so a large message on a slow but steady line is not cut. Zero: no overall limit.
  std::chrono::milliseconds operation{180'000};
  std::uint32_t floor_rate = 16 * 1024;  // bytes per second
};

}  // namespace quenrift_mail_core::net
