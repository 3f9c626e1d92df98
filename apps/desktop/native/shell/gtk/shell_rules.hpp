#pragma once
// The GTK shell's decisions that need no display: what the title-bar style sheet says, which navigations
// a window may make, how menu accelerators are spelt for GTK, how page files are typed, and whether a GL
// renderer is a software rasteriser.

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace desktop_lib::shell::gtk {

// Every window loads from this origin; one origin means one local storage shared by all windows.
inline constexpr char kPageScheme[] = "quenrift-app";
inline constexpr char kPageHost[] = "localhost";
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; connect-src 'self'; img-src 'self' data: https: http:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

std::string page_url(std::string_view entry);

// The style sheet for the windows: the header bars tinted with `fill` (as shown), their title and window
// buttons and the menu bars in the same colours, with text in whichever of the page's light and dark ink
// reads better on the fill; and the windows' own background under their pages, `window`. Numbers are
// written the same way in every locale.
std::string titlebar_css(Rgba fill, Rgba window);

// The page's own canvas colour (opaque) under a title-bar fill that the page sent: the page fills its title
// bar with its canvas colour in the light and dark themes, and with the side columns' dark grey in the
// mixed one, whose canvas is a light grey.
Rgba page_canvas(Rgba fill);

// Whether two colours show the same: the same bytes and the same alpha to three decimals.
bool same_colour(Rgba a, Rgba b);

// "CmdOrCtrl+Comma" -> "<Control>comma". None for an empty or unreadable accelerator.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

std::string content_type_for(std::string_view path);

enum class Navigation {
  allow,         // the program's own page, or an empty frame inside it
  open_outside,  // refused here, handed to the desktop's opener
  refuse,
};

// `user_link`: a link the user clicked (or a new-window request from one). Only those leave the program,
// and only for http, https, mailto and tel.
Navigation decide_navigation(std::string_view url, bool new_window, bool user_link);

// Links that may be handed to the desktop's opener.
bool opener_allows(std::string_view url);

// Whether the GL driver named by `gl_renderer` (the GL_RENDERER string) draws on the CPU. An unknown
// (empty) name counts as software: nothing says there is a GPU.
bool is_software_renderer(std::string_view gl_renderer);

}  // namespace desktop_lib::shell::gtk
