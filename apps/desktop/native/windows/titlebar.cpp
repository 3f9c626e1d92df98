#include "windows/titlebar.hpp"

namespace desktop_lib {

Poisonable<shell::Rgba>& TITLEBAR_FILL() {
  // Never freed: worker threads may still read it while the process exits.
  static auto* fill = new Poisonable<shell::Rgba>(kInitialTitlebarFill);
  return *fill;
}

shell::Rgba titlebar_fill() {
  auto locked = TITLEBAR_FILL().lock();
  if (!locked) return kInitialTitlebarFill;
  return **locked;
}

void blend_titlebar(shell::Shell& shell, std::string_view label) { shell.tint_titlebar(label, titlebar_fill()); }

void prepare_titlebar(shell::Shell& shell, std::string_view label) { blend_titlebar(shell, label); }

}  // namespace desktop_lib
