#include "commands/runnable_files.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include <gio/gio.h>

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::commands {

namespace utf8 = quenrift_mail_core::utf8;

// Programs, scripts, installers, shortcuts and settings files that their launchers act on.
const std::string_view kRunnableExtensions[] = {
    // Windows programs, libraries and installers.
    "exe", "com", "scr", "pif", "cpl", "dll", "ocx", "sys", "drv", "msi", "msp", "mst", "msu", "msix",
    "msixbundle", "appx", "appxbundle", "appinstaller", "application", "appref-ms", "xbap", "gadget",
    "diagcab", "hta", "ins", "isp", "its",
    // Windows shells and script hosts.
    "bat", "cmd", "vb", "vbe", "vbs", "vbscript", "js", "jse", "ws", "wsc", "wsf", "wsh", "wsb",
    "sct", "shb", "shs", "ps1", "ps1xml", "ps2", "ps2xml", "psc1", "psc2", "psd1", "psdm1", "psm1", "pssc",
    "msh", "msh1", "msh2", "mshxml", "msh1xml", "msh2xml", "mcf", "msc", "job",
    // Windows shortcuts, links and settings that point at or change programs.
    "lnk", "url", "scf", "xnk", "website", "webpnp", "settingcontent-ms", "library-ms", "searchconnector-ms",
    "reg", "inf", "grp", "theme", "themepack", "printerexport", "osd", "udl", "cnt", "hlp", "hpj", "chm",
    "prf", "cer", "crt", "der", "vhd", "vhdx",
    // Office and Access programs and add-ins.
    "ade", "adp", "bas", "fxp", "mad", "maf", "mag", "mam", "maq", "mar", "mas", "mat", "mau", "mav", "maw",
    "mda", "mdb", "mde", "mdt", "mdw", "mdz", "ops", "pcd", "plg", "prg", "pst", "vbp", "vsmacros", "vsw",
    "xll", "asp", "tmp",
    // Java.
    "jar", "jnlp", "class",
    // Interpreted scripts.
    "py", "pyc", "pyo", "pyw", "pyz", "pyzw", "pl", "rb",
    // Linux and Unix programs, scripts and packages.
    "sh", "bash", "zsh", "ksh", "csh", "tcsh", "run", "so", "desktop",
    "kdelnk", "appimage", "deb", "rpm", "snap", "flatpak", "flatpakref", "flatpakrepo",
    // Mac programs, scripts, installers and location files.
    "app", "command", "tool", "terminal", "scpt", "scptd", "applescript", "workflow", "action", "pkg",
    "mpkg", "dmg", "webloc", "inetloc", "fileloc", "mobileconfig",
};
const std::size_t kRunnableExtensionCount = std::size(kRunnableExtensions);

// Content types (and every subtype of them) whose handlers run the file.
const std::string_view kRunnableContentTypes[] = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/x-desktop",
    "application/x-shellscript",
    "application/x-sh",
    "application/x-csh",
    "application/x-perl",
    "application/x-ruby",
    "text/x-python",
    "text/x-python3",
    "application/x-python-bytecode",
    "application/x-ms-dos-executable",
    "application/x-msdos-program",
    "application/x-msdownload",
    "application/x-dosexec",
    "application/x-ms-ne-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-ms-installer",
    "application/x-ms-shortcut",
    "application/x-ms-application",
    "application/x-mswinurl",
    "application/x-bat",
    "text/x-msdos-batch",
    "text/vbscript",
    "text/vbscript.encode",
    "application/hta",
    "text/x-ms-regedit",
    "application/x-java-archive",
    "application/java-archive",
    "application/x-java-jnlp-file",
    "application/vnd.debian.binary-package",
    "application/x-deb",
    "application/x-rpm",
    "application/vnd.snap",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/x-apple-diskimage",
    "application/x-newton-compatible-pkg",
};
const std::size_t kRunnableContentTypeCount = std::size(kRunnableContentTypes);

namespace {

// Types that Wine registers for every Windows extension it runs.
constexpr std::string_view kWineTypePrefix = "application/x-wine-extension-";

// Leading bytes of programs: ELF, DOS and Windows executables, scripts naming their interpreter, and
// Windows shortcuts (the header size 0x4C followed by the start of the shell-link class id).
constexpr std::array<std::string_view, 4> kRunnableMagic{
    "\x7f" "ELF", "MZ", "#!", std::string_view("L\0\0\0\x01\x14\x02\0", 8)};

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

bool listed_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = utf8::ascii_lower(name.substr(dot + 1));
  for (std::string_view listed : kRunnableExtensions)
    if (extension == listed) return true;
  return false;
}

bool listed_type(std::string_view mime_type) {
  const std::string type = utf8::ascii_lower(utf8::trim(mime_type.substr(0, mime_type.find(';'))));
  if (type.starts_with(kWineTypePrefix)) return true;
  for (std::string_view listed : kRunnableContentTypes)
    if (type == listed) return true;
  return false;
}

// A type the desktop guessed, judged with its ancestors: a shell script is a runnable type even when the
// MIME database knows it under another name.
bool runnable_guess(const gchar* guess) {
  GText mime(g_content_type_get_mime_type(guess));
  if (mime && listed_type(mime.get())) return true;
  for (std::string_view listed : kRunnableContentTypes) {
    GText type(g_content_type_from_mime_type(std::string(listed).c_str()));
    if (type && g_content_type_is_a(guess, type.get())) return true;
  }
  // Every text counts as executable for GIO; only types that are not text are taken at its word.
  return g_content_type_can_be_executable(guess) && !g_content_type_is_a(guess, "text/plain");
}

}  // namespace

bool runs_when_opened(std::string_view name, std::string_view declared_type, std::string_view bytes) {
  for (std::string_view magic : kRunnableMagic)
    if (bytes.starts_with(magic)) return true;
  if (listed_extension(name) || listed_type(declared_type)) return true;
  const std::string name_text(name);
  const std::size_t sniffed = std::min<std::size_t>(bytes.size(), 4096);
  GText by_name(g_content_type_guess(name_text.c_str(), nullptr, 0, nullptr));
  GText by_content(g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(bytes.data()), sniffed, nullptr));
  return runnable_guess(by_name.get()) || runnable_guess(by_content.get());
}

}  // namespace desktop_lib::commands
