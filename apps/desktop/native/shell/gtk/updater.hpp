#pragma once
// The update installer. The feed address and the signing key are build settings with no default; a build
// without them answers every check with a failure, which the page shows as "unavailable".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace desktop_lib::shell::gtk {

// How long one check may take from its start to the feed read whole; after it the check fails.
inline constexpr std::chrono::milliseconds kCheckDeadline{30'000};
// How long a release's download may take: this long, plus one second for every kDownloadFloorRate bytes
// received. A line that keeps moving at that rate finishes any release (the mail core's floor too, so a
// 64 kbit/s line that can fetch mail can fetch an update); one that stalls or trickles is given up, and the
// install fails.
inline constexpr std::chrono::milliseconds kDownloadGrace{60'000};
inline constexpr std::uint32_t kDownloadFloorRate = 1024;

struct UpdaterSettings {
  std::string feed_url;    // https only; empty: not configured
  std::string public_key;  // minisign public key (base64 key line); empty: not configured
  std::string current_version;
  std::filesystem::path program;           // the file an update replaces
  std::function<std::string()> distribution;  // "store" installs are updated by their package manager
  std::chrono::milliseconds check_deadline = kCheckDeadline;
  std::chrono::milliseconds download_grace = kDownloadGrace;
  std::uint32_t download_floor_rate = kDownloadFloorRate;
};

// The file this process was started from, under its name at start: the file an update replaces, and the
// one a relaunch starts. Asked once at start (once an update has replaced it, this process's own image is
// the old file, no longer in place). Empty when it cannot be told.
std::filesystem::path running_program();

// This build's updater: the built-in feed and key, `program` (the running program), its own distribution.
// Without a program file it never installs anything.
std::unique_ptr<Updater> make_updater(const std::filesystem::path& program);
std::unique_ptr<Updater> make_updater(UpdaterSettings settings);

}  // namespace desktop_lib::shell::gtk
