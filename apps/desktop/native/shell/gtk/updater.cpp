#include "shell/gtk/updater.hpp"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "commands/account_edits.hpp"
#include "shell/gtk/release_signature.hpp"
#include "shell/gtk/update_feed.hpp"

#ifndef QUENRIFT_UPDATE_FEED
#define QUENRIFT_UPDATE_FEED ""
#endif
#ifndef QUENRIFT_UPDATE_PUBLIC_KEY
#define QUENRIFT_UPDATE_PUBLIC_KEY ""
#endif
#ifndef QUENRIFT_VERSION
#define QUENRIFT_VERSION "0.0.0"
#endif

namespace desktop_lib::shell::gtk {
namespace {

constexpr char kNotConfigured[] = "Updates are not configured for this build.";
constexpr std::uint64_t kMaxFeedBytes = 1024 * 1024;
constexpr std::uint64_t kMaxProgramBytes = 512ull * 1024 * 1024;

// No feed or key was built in: nothing is ever downloaded, let alone installed.
class UnconfiguredUpdater final : public Updater {
public:
  std::expected<std::optional<Release>, std::string> check() override { return std::unexpected(kNotConfigured); }
  std::expected<void, std::string> download_and_install(
      std::function<void(std::uint64_t, std::optional<std::uint64_t>)>) override {
    return std::unexpected(kNotConfigured);
  }
};

// Checks fetch the feed, within one deadline for the whole check; an install takes the release the last
// check found, downloads it and hands the bytes to the signature check, which alone decides whether
// anything is written into place: the signature must be good and its trusted comment must name the version
// and the file that were offered, since the feed itself is not signed.
class FeedUpdater final : public Updater {
public:
  explicit FeedUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  std::expected<std::optional<Release>, std::string> check() override {
    auto document =
        https_get(settings_.feed_url, kMaxFeedBytes, {}, std::chrono::steady_clock::now() + settings_.check_deadline);
    if (!document) return std::unexpected(document.error());
    auto release = read_feed(*document, feed_platform());
    if (!release) return std::unexpected(release.error());
    std::lock_guard lock(mutex_);
    if (!is_newer_version(release->version, settings_.current_version)) {
      found_.reset();
      return std::nullopt;
    }
    found_ = *release;
    return Release{release->version, release->notes, release->date};
  }

  std::expected<void, std::string> download_and_install(
      std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress) override {
    if (settings_.distribution && settings_.distribution() == "store")
      return std::unexpected("This copy of the program is updated by the system that installed it.");
    std::optional<FeedRelease> release;
    {
      std::lock_guard lock(mutex_);
      release = found_;
    }
    if (!release) return std::unexpected("No update has been found to install.");
    auto bytes = https_get(release->url, kMaxProgramBytes, progress, std::nullopt,
                           PaceLimit{settings_.download_grace, settings_.download_floor_rate});
    if (!bytes) return std::unexpected(bytes.error());
    return install_release(*bytes, release->signature, settings_.public_key,
                           {release->version, release_file_name(release->url)}, settings_.current_version,
                           settings_.program);
  }

private:
  UpdaterSettings settings_;
  std::mutex mutex_;
  std::optional<FeedRelease> found_;
};

}  // namespace

std::unique_ptr<Updater> make_updater(UpdaterSettings settings) {
  if (settings.feed_url.empty() || settings.public_key.empty()) return std::make_unique<UnconfiguredUpdater>();
  return std::make_unique<FeedUpdater>(std::move(settings));
}

std::filesystem::path running_program() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program;
}

std::unique_ptr<Updater> make_updater(const std::filesystem::path& program) {
  if (program.empty()) return std::make_unique<UnconfiguredUpdater>();
  return make_updater(UpdaterSettings{QUENRIFT_UPDATE_FEED, QUENRIFT_UPDATE_PUBLIC_KEY, QUENRIFT_VERSION, program,
                                      [] { return commands::app_distribution(); }});
}

}  // namespace desktop_lib::shell::gtk
