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
  // banked ahead of now for at most `banked`: a line that keeps moving at the floor or faster finishes
  // however much it carries, and one that slows below it (or stops after a burst) ends once its bank is
  // spent. Zero: no overall limit.
  std::chrono::milliseconds operation{180'000};
  std::uint32_t floor_rate = 1024;  // bytes per second; a 64 kbit/s line moves eight times that
  std::chrono::milliseconds banked{60'000};
};

}  // namespace quenrift_mail_core::net
