#pragma once
// Files that the desktop would hand to a launcher, an installer or an interpreter instead of a viewer. The
// refusal follows the dangerous-file lists that browsers and mail clients publish (their executable
// extensions and download file types) for Linux, Windows (run here through Wine) and the Mac, by the
// name's extension and by content type, plus the leading bytes of programs so that no MIME database has
// to be relied on.

#include <string_view>

namespace desktop_lib::commands {

// The lists themselves, lower case; extensions without their dot. Public so that tests walk every entry.
extern const std::string_view kRunnableExtensions[];
extern const std::size_t kRunnableExtensionCount;
extern const std::string_view kRunnableContentTypes[];
extern const std::size_t kRunnableContentTypeCount;

// True for a file the desktop would run when asked to open it: by its name's extension (any case), by the
// content type it was declared with (any case, parameters ignored), by the type the desktop guesses from
// its name or from its first bytes (subtypes included), or by the leading bytes of a program.
bool runs_when_opened(std::string_view name, std::string_view declared_type, std::string_view bytes);

}  // namespace desktop_lib::commands
