#pragma once
// The update installer. The feed address and the signing key are build settings with no default; a build
// without them answers every check with a failure, which the page shows as "unavailable".

#include <memory>

#include "shell/shell.hpp"

namespace desktop_lib::shell::gtk {

std::unique_ptr<Updater> make_updater();

}  // namespace desktop_lib::shell::gtk
