#pragma once
// The update installer. The feed address and the signing key are build settings with no default; a build
// without them answers every check with a failure, which the page shows as "unavailable".

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace desktop_lib::shell::gtk {

struct UpdaterSettings {
  std::string feed_url;    // https only; empty: not configured
  std::string public_key;  // minisign public key (base64 key line); empty: not configured
  std::string current_version;
  std::filesystem::path program;           // the file an update replaces
  std::function<std::string()> distribution;  // "store" installs are updated by their package manager
};

// This build's updater: the built-in feed and key, the running program, its own distribution.
std::unique_ptr<Updater> make_updater();
std::unique_ptr<Updater> make_updater(UpdaterSettings settings);

}  // namespace desktop_lib::shell::gtk
