#pragma once
// The desktop program's shell: a GtkApplication (the single instance that also receives "quenrift:" links),
// one WebKitWebView per window, the windows that show mail in one web process and the settings window
// (where passwords are typed) in one of its own, all on one persistent network session, the page served
// from the binary on the program's own secure scheme, and the bridge shim injected before the page's
// scripts. A page whose web process ended is loaded again. README.md maps which file holds which part.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _GtkCssProvider GtkCssProvider;

namespace desktop_lib::shell::gtk {

inline constexpr char kApplicationId[] = "app.vostrale.quenrift";
inline constexpr char kAppDirName[] = "app.vostrale.quenrift";  // below the user's data and cache directories

inline std::string window_text(std::string_view label) { return "No window is labelled `" + std::string(label) + "`."; }

class GtkShell final : public Shell {
public:
  // `main_window` is the window created when the program starts; `argv` is handed to the application.
  // `updater`: the update installer, by default this build's (updater.hpp) for the running program.
  GtkShell(int argc, char** argv, WindowSpec main_window, std::unique_ptr<Updater> updater = nullptr);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  int run(Callbacks callbacks) override;
  void quit(int status) override;
  bool is_main_thread() const override;
  void post_to_main(std::function<void()> task) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  std::filesystem::path temp_dir() override;
  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> windows() const override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> first_view_drawn(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  void close_window(std::string_view label) override;
  void tint_titlebar(std::string_view label, Rgba fill) override;
  std::expected<PixelSize, std::string> inner_size(std::string_view label) override;
  std::expected<PixelSize, std::string> outer_size(std::string_view label) override;
  std::expected<std::optional<PixelPosition>, std::string> outer_position(std::string_view label) override;
  std::expected<double, std::string> scale_factor(std::string_view label) override;
  std::expected<bool, std::string> is_maximized(std::string_view label) override;
  std::expected<bool, std::string> is_fullscreen(std::string_view label) override;
  std::expected<std::optional<MonitorInfo>, std::string> current_monitor(std::string_view label) override;
  std::expected<void, std::string> set_inner_size(std::string_view label, PixelSize logical) override;
  std::expected<void, std::string> set_position(std::string_view label, PixelPosition logical) override;
  void emit_all(std::string_view event, Json payload) override;
  void emit_to(std::string_view label, std::string_view event, Json payload) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  void notify(std::string_view title, std::string_view body) override;
  void set_badge(std::optional<std::int64_t> count) override;
  std::string app_version() const override;
  Updater& updater() override;
  void relaunch() override;
  std::optional<Rgba> starting_titlebar_fill() override;

  // Called from the GTK signal handlers (main thread).
  void on_startup_once();
  void on_activate();
  void on_open(std::vector<std::string> urls);
  bool on_close_request(const std::string& label);
  void on_window_destroyed(const std::string& label);
  void on_web_process_ended(const std::string& label, const char* reason);
  void reveal(std::string label);
  void on_page_spoke(const std::string& label);
  void on_page_committed(const std::string& label);
  void on_script_message(const std::string& label, void* message, void* reply);
  void run_facility(const std::string& label, std::string name, std::string args, std::shared_ptr<Responder> responder);
  void on_page_silent(const std::string& label);
  void on_page_answered(const std::string& label);
  void try_page_again(const std::string& label);
  void on_menu_action(const std::string& id);
  void on_role_action(const std::string& role);

private:
  struct Window {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // A new window goes on screen once its page has drawn its first view (or at a limit that runs from when
    // its web process has the page), so that it does not show an empty frame while the web process starts.
    bool revealed = false;
    unsigned int reveal_limit = 0;  // the GLib source that reveals it at the limit
    bool page_spoke = false;        // its page has sent its first message
    std::string url;                // the page it was opened with, loaded again when its web process ends
    // The notice over the page (page_notice.cpp): when the page has not answered since it was loaded, and
    // when its web process ended so often that the page is no longer loaded again.
    GtkWidget* notice = nullptr;
    GtkWidget* notice_text = nullptr;
    GtkWidget* notice_button = nullptr;
    std::string notice_shown;           // the key of the text shown, empty when hidden
    bool answered = false;              // the page has sent a message since it was last loaded
    unsigned int answer_limit = 0;      // the GLib source that shows the notice when it has not
    std::vector<std::chrono::steady_clock::time_point> ends;  // its web process's recent ends
    bool reloads_stopped = false;
  };
  // How long a page may take to send its first message after a load before the window says it is not
  // responding; how many ends of its web process within how long stop the reloads.
  static constexpr unsigned int kAnswerLimitMs = 10'000;
  static constexpr std::size_t kReloadLimit = 4;
  static constexpr std::chrono::seconds kReloadPeriod{60};

  GtkWidget* add_notice(Window& window, const std::string& label);
  // `key`: the text in the page's language (native_texts.hpp); `fallback`: English, when the bundle has none.
  void show_notice(Window& window, const std::string& label, const char* key, const char* fallback, bool can_try_again);
  void hide_notice(Window& window, const std::string& label);
  void load_page(Window& window, const std::string& label);
  bool may_reload(const std::string& label);

  bool start();
  void show_start_failure(StartFailure failure);
  void build_menubar();
  void deliver(const std::string& label, const std::string& event, const std::string& payload);
  Window* find(std::string_view label);
  const Window* find(std::string_view label) const;
  GtkWindow* active_window();
  WebKitNetworkSession* network_session();
  WebKitWebView* related_view(const std::string& label);

  int argc_;
  char** argv_;
  WindowSpec main_window_;
  Callbacks callbacks_;
  GtkApplication* app_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  GtkCssProvider* titlebar_css_ = nullptr;
  std::map<std::string, Window, std::less<>> windows_;
  std::thread::id main_thread_;
  bool started_ = false;
  bool failed_ = false;
  std::string start_error_;  // the setup's error, when it failed
  std::atomic<int> exit_status_{0};
  std::atomic<bool> relaunch_{false};
  std::filesystem::path program_;  // the file this process was started from (see running_program())
  std::unique_ptr<Updater> updater_;
  bool trace_ = false;
  bool paint_without_compositing_ = false;
  bool opaque_ = false;  // the display cannot show through windows (see window_paint.hpp)
  Rgba fill_{};          // the title-bar fill shown last
  Rgba starting_fill_{};  // the fill before the page sends one (see window_paint.hpp)
};

}  // namespace desktop_lib::shell::gtk
