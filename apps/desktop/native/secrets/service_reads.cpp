/*
 * Reads Secret Service items in two rounds. Every search is started asynchronously and all are
 * awaited together, then the secrets of every unlocked item they found are fetched in one call and
 * sorted back to their searches. open_service supplies the service that read_items queries, and
 * both hand any error to the BoundedCall.
 */
#define SECRET_API_SUBJECT_TO_CHANGE  // the item-path calls, which load secrets without an object per item
#include "secrets/service_reads.hpp"



namespace desktop_lib::secrets::libsecret {
namespace {

// The answer slots of one search, filled by searched; pending points at the counter shared by all
// searches of one search_all.
struct Search {
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GError* error = nullptr;
  int* pending = nullptr;
};

void searched(GObject* source, GAsyncResult* result, gpointer data) {
  auto* search = static_cast<Search*>(data);
  secret_service_search_for_dbus_paths_finish(SECRET_SERVICE(source), result, &search->unlocked, &search->locked,
                                              &search->error);
  --*search->pending;
}

// Sends every search at once on a main context of this thread's own and waits for all their answers.
void search_all(SecretService* service, const SecretSchema& schema, const std::vector<GHashTable*>& searches,
                GCancellable* cancellable, std::vector<Search>& out) {
  GMainContext* context = g_main_context_new();
  // As the thread default, the new context receives the searches' completion callbacks, so
  // iterating it alone drives them without running the rest of the program's main loop work.
  g_main_context_push_thread_default(context);
  int pending = static_cast<int>(searches.size());
  // Sized before any search starts, so the addresses handed to the callbacks stay valid; with no
  // searches, pending is zero and nothing waits.
  out.resize(searches.size());
  for (std::size_t i = 0; i < searches.size(); ++i) {
    out[i].pending = &pending;
    secret_service_search_for_dbus_paths(service, &schema, searches[i], cancellable, searched, &out[i]);
  }
  while (pending > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace

std::expected<ServicePtr, BackendFailure> open_service(BoundedCall& call) {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), &raw));
  if (!service) return std::unexpected(call.failure(raw));
  // A service returned together with an error is kept, and the error is dropped.
  if (raw != nullptr) g_error_free(raw);
  return service;
}

std::expected<std::vector<FoundItems>, BackendFailure> read_items(BoundedCall& call, SecretService* service,
                                                                  const SecretSchema& schema,
                                                                  const std::vector<GHashTable*>& searches) {
  std::vector<Search> answers;
  search_all(service, schema, searches, call.cancellable(), answers);
  GError* failed = nullptr;
  std::vector<const gchar*> paths;
  for (Search& answer : answers) {
    if (answer.error != nullptr) {
      // Only the first error is kept for the result and the rest are freed; one failed search
      // fails the whole read.
      if (failed == nullptr) failed = answer.error;
      else g_error_free(answer.error);
      continue;
    }
    for (gchar** path = answer.unlocked; path != nullptr && *path != nullptr; ++path) paths.push_back(*path);
  }
  const auto free_paths = [&] {
    for (Search& answer : answers) {
      g_strfreev(answer.unlocked);
      g_strfreev(answer.locked);
    }
  };
  if (failed != nullptr) {
    free_paths();
    return std::unexpected(call.failure(failed));
  }

  TablePtr values;
  if (!paths.empty()) {
    // The path list must end with nullptr; with no unlocked items the secrets call is skipped and
    // every search reports no secrets.
    paths.push_back(nullptr);
    GError* raw = nullptr;
    values.reset(secret_service_get_secrets_for_dbus_paths_sync(service, paths.data(), call.cancellable(), &raw));
    if (!values) {
      free_paths();
      return std::unexpected(call.failure(raw));
    }
  }
  std::vector<FoundItems> found(answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    found[i].locked = answers[i].locked != nullptr && answers[i].locked[0] != nullptr;
    for (gchar** path = answers[i].unlocked; path != nullptr && *path != nullptr; ++path) {
      auto* value = values ? static_cast<SecretValue*>(g_hash_table_lookup(values.get(), *path)) : nullptr;
      if (value == nullptr) {  // locked again since the search
        found[i].locked = true;
        continue;
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // The length is used, so secrets holding NUL bytes stay whole; a missing value becomes an
      // empty string.
      found[i].secrets.emplace_back(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    }
  }
  // paths borrowed these strings, so they are freed only now that the lookups are done.
  free_paths();
  return found;
}

}  // namespace desktop_lib::secrets::libsecret
