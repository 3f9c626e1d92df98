#include "shell/gtk/updater.hpp"

namespace desktop_lib::shell::gtk {
namespace {

constexpr char kNotConfigured[] = "Updates are not configured for this build.";

// No feed or key was built in: nothing is ever downloaded, let alone installed.
class UnconfiguredUpdater final : public Updater {
public:
  std::expected<std::optional<Release>, std::string> check() override { return std::unexpected(kNotConfigured); }
  std::expected<void, std::string> download_and_install(
      std::function<void(std::uint64_t, std::optional<std::uint64_t>)>) override {
    return std::unexpected(kNotConfigured);
  }
};

}  // namespace

std::unique_ptr<Updater> make_updater() { return std::make_unique<UnconfiguredUpdater>(); }

}  // namespace desktop_lib::shell::gtk
