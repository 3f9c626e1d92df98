#pragma once
// The title bar's fill: one colour for every window, chosen by the page to match its theme. The shell
// paints it (a header bar tinted by a style sheet on GTK); these functions decide what and when.

#include <string_view>

#include "runtime/poisonable_mutex.hpp"
#include "shell/shell.hpp"

namespace desktop_lib {

inline constexpr shell::Rgba kInitialTitlebarFill{28.0 / 255.0, 28.0 / 255.0, 30.0 / 255.0, 0.4};

// The process-wide fill; "set_titlebar_fill" writes it.
Poisonable<shell::Rgba>& TITLEBAR_FILL();
// The current fill, or the initial one when the lock is poisoned.
shell::Rgba titlebar_fill();

// Paints the window's title bar with the current fill. Never fails.
void blend_titlebar(shell::Shell& shell, std::string_view label);
// For a new window: paints it now. The shell keeps the tint across resizes (it is a style rule on the
// window's header bar, not a painted layer that a resize could uncover).
void prepare_titlebar(shell::Shell& shell, std::string_view label);

}  // namespace desktop_lib
