/*
 * Carries calls from pages to the native side and events back to pages. on_script_message reads
 * the message's kind. It then either sends an event to every window, logs a trace entry, runs a
 * facility, or hands an invoke to callbacks_.dispatch with a ScriptReply as its responder. A
 * ScriptReply sends at most one answer, and that answer goes through post_to_main. emit_all and
 * emit_to convert events to valid UTF-8 and post them to the main thread, where deliver calls the
 * page's __deliver function in each target window.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "quenrift/mail/utf8.hpp"
#include "shell/gtk/page_reports.hpp"
#include "windows/facilities.hpp"

namespace desktop_lib::shell::gtk {

namespace {

// ---- command answers -------------------------------------------------------------------------------------

// Answers one page call. The reply object belongs to the main thread: answers from elsewhere hop there.
// The answer is made in the JavaScript context of the call's own message, which is WebKit's: a context of
// our own would be a second JavaScript machine in this process, whose strings WebKit then takes into its
// own while it reads the answer, and a string freed under the other machine's string table corrupts the
// heap (the program ended in the allocator's corruption trap while replies were read).
class ScriptReply final : public Responder {
public:
  // Takes its own reference on the reply and on the context, so both outlive the message handler.
  // send or release later hands these references to the main thread to drop.
  ScriptReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context, std::string command,
              bool trace)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))),
        command_(std::move(command)), trace_(trace) {}
  // A responder dropped unanswered still rejects the call, so the page's promise never waits
  // forever. Otherwise release hands off any references still held.
  ~ScriptReply() override {
    if (!answered_.exchange(true)) {
      send(false, "The command `" + command_ + "` was dropped before it was answered.");
    } else {
      release();
    }
  }
  // answered_ is swapped atomically, so the first of resolve, reject or destruction wins even
  // across threads; every later call does nothing.
  void resolve(Json result) override {
    if (!answered_.exchange(true)) send(true, std::move(result));
  }
  void reject(std::string error_text) override {
    if (!answered_.exchange(true)) send(false, std::move(error_text));
  }

private:
  // Both pointers are taken out of the object, so the posted task alone owns the references and
  // drops them after replying on the main thread.
  void send(bool ok, std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (trace_) std::fprintf(stderr, "quenrift-shell: command %s %s\n", command_.c_str(), ok ? "resolved" : "rejected");
    shell_.post_to_main([reply, context, ok, text = std::move(text)] {
      if (ok) {
        // The result text is parsed as JSON in the call's own context; text that does not parse is
        // answered as null, not as an error.
        JSCValue* value = jsc_value_new_from_json(context, text.c_str());
        if (value == nullptr) value = jsc_value_new_null(context);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void release() {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (reply == nullptr) return;
    shell_.post_to_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  GtkShell& shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string command_;
  bool trace_;
  std::atomic<bool> answered_{false};
};

// Yields an empty string when the property is missing or not a string. For example, a message with
// kind 5 reads as "", matches no kind and gets "not a bridge call".
std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// The property as JSON text; `fallback` when it is undefined.
std::string property_json(JSCValue* object, const char* name, const char* fallback) {
  // A missing args gives the fallback "{}", but args: null gives "null", because null is not
  // undefined. If JSON conversion fails, the fallback stays.
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text = fallback;
  if (value != nullptr && !jsc_value_is_undefined(value)) {
    char* raw = jsc_value_to_json(value, 0);
    if (raw != nullptr) text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// Completion callback for deliver: the function's result and any error are released and otherwise
// discarded.
void ignore_js_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);  // a page not loaded yet, or without listeners: nothing to do
}

}  // namespace

// ---- bridge ----------------------------------------------------------------------------------------------

void GtkShell::on_script_message(const std::string& label, void* raw_message, void* raw_reply) {
  auto* message = static_cast<JSCValue*>(raw_message);
  auto* reply = static_cast<WebKitScriptMessageReply*>(raw_reply);
  JSCContext* context = jsc_value_get_context(message);  // every answer to this call is made in it
  // Counted before any check, so even a call rejected after a failed start marks the page as
  // having spoken.
  on_page_spoke(label);
  if (failed_) {
    webkit_script_message_reply_return_error_message(reply, "The program did not start.");
    return;
  }
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "The message is not a bridge call.");
    return;
  }
  std::string kind = property_text(message, "kind");
  // The reply is sent at once, while the event itself is only posted; the caller's promise settles
  // before any window, including its own, receives the event.
  if (kind == "emit") {
    emit_all(property_text(message, "event"), property_json(message, "payload", "null"));
    JSCValue* done = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return;
  }
  // Without tracing, "seen" and "report" fall through to the invoke check below and are rejected
  // as not a bridge call.
  if (kind == "seen" && trace_) {
    std::fprintf(stderr, "quenrift-shell: seen %s\n", property_text(message, "name").c_str());
    JSCValue* done = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return;
  }
  if (kind == "report" && trace_) {
    // A report from a window no longer in the list is not logged but is still answered.
    if (Window* window = find(label))
      log_page_report(label, window->window, window->view, property_text(message, "name"), property_text(message, "items"));
    JSCValue* done = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return;
  }
  // If the responder could not be made, the reply is answered directly. Once the responder exists,
  // it answers through its own paths.
  if (kind == "facility") {
    std::shared_ptr<ScriptReply> responder;
    try {
      std::string name = property_text(message, "name");
      responder = std::make_shared<ScriptReply>(*this, reply, context, name, trace_);
      run_facility(label, std::move(name), property_json(message, "args", "{}"), responder);
    } catch (...) {
      // Once the responder exists, dropping it answers the call.
      if (!responder) webkit_script_message_reply_return_error_message(reply, "The facility call failed unexpectedly.");
    }
    return;
  }
  if (kind != "invoke") {
    webkit_script_message_reply_return_error_message(reply, "The message is not a bridge call.");
    return;
  }
  std::string command = property_text(message, "command");
  // Made before dispatch so every exit answers: a false return or a throw rejects it, and dropping
  // every copy unanswered rejects it too. A reject after an earlier answer does nothing.
  auto responder = std::make_shared<ScriptReply>(*this, reply, context, command, trace_);
  IncomingCall call{command, property_json(message, "args", "{}"), label, responder};
  if (trace_) std::fprintf(stderr, "quenrift-shell: command %s called\n", command.c_str());
  try {
    // An empty dispatch callback, or one returning false, is treated as an unknown command.
    if (!callbacks_.dispatch || !callbacks_.dispatch(std::move(call))) {
      responder->reject("Command `" + command + "` not found.");
    }
  } catch (...) {
    responder->reject("Command `" + command + "` failed unexpectedly.");
  }
}

// Answered through the reply, which hands the answer to the main thread. The updater may wait on the
// network, so it runs on a thread of its own; every other facility runs here, on the main thread.
void GtkShell::run_facility(const std::string& label, std::string name, std::string args,
                            std::shared_ptr<Responder> responder) {
  // The lambda holds copies of the label, name and args and shares the responder, so it stays
  // valid on another thread after this call returns.
  auto run = [this, label, name, args = std::move(args), responder] {
    try {
      auto answer = handle_facility(*this, label, name, args);
      if (answer) responder->resolve(std::move(*answer));
      else responder->reject(std::move(answer.error()));
    } catch (...) {
      responder->reject("The facility `" + name + "` failed unexpectedly.");
    }
  };
  // A facility that cannot block runs at once, on the calling thread.
  if (!facility_may_block(name)) return run();
  std::string failed = "The facility `" + name + "` could not be started.";
  try {
    // The detached thread owns the lambda and its responder until the facility ends. If the thread
    // cannot start, std::thread throws and the call is rejected.
    std::thread(std::move(run)).detach();
  } catch (...) {
    responder->reject(std::move(failed));
  }
}

void GtkShell::deliver(const std::string& label, const std::string& event, const std::string& payload) {
  Window* window = find(label);
  // An event for a label that is not, or no longer, a window is dropped silently.
  if (window == nullptr) return;
  // Event and payload reach the page as bound string arguments named event and payload, not
  // spliced into the script source. The payload arrives as JSON text.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "event", g_variant_new_string(event.c_str()));
  g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(
      window->view, "window.__QUENRIFT_IPC__.__deliver(event, payload)", -1, g_variant_dict_end(&arguments), nullptr,
      nullptr, nullptr, ignore_js_result, nullptr);
}

void GtkShell::emit_all(std::string_view event, Json payload) {
  std::string name = quenrift_mail_core::utf8::to_lossy(event);
  // GVariant strings must be valid UTF-8, so both texts are converted lossily before they are
  // posted.
  std::string data = quenrift_mail_core::utf8::to_lossy(payload);
  post_to_main([this, name = std::move(name), data = std::move(data)] {
    // The window list is read when the task runs on the main thread, so a window opened after the
    // emit but before that also receives the event.
    for (const std::string& label : windows()) deliver(label, name, data);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, Json payload) {
  // The label is copied because the view may not outlive the posted task.
  std::string target(label);
  std::string name = quenrift_mail_core::utf8::to_lossy(event);
  std::string data = quenrift_mail_core::utf8::to_lossy(payload);
  post_to_main([this, target = std::move(target), name = std::move(name), data = std::move(data)] {
    deliver(target, name, data);
  });
}

}  // namespace desktop_lib::shell::gtk
