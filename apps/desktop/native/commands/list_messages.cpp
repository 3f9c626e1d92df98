/*
 * Reads one folder view from the local store, checking the folder name, taking the database lock
 * and converting the rows for the page.
 */
#include "commands/list_messages.hpp"

#include <quenrift/mail/utf8.hpp>

#include "commands/folders.hpp"
#include "db/messages.hpp"

namespace desktop_lib::commands {

std::expected<std::vector<MessageView>, CommandError> list_messages(AppState& state, std::string_view account_id,
                                                                    std::optional<std::string_view> folder) {
  // The folder is checked before the database lock is taken, so a bad name never waits on the
  // lock.
  auto folder_key = normalize_folder(folder.value_or("inbox"));
  if (!folder_key) return std::unexpected(folder_key.error());
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  auto rows = db::list_messages(**db, quenrift_mail_core::utf8::trim(account_id), *folder_key);
  if (!rows) return std::unexpected(CommandError::message(rows.error()));
  // message_view leaves out rows whose UID values do not fit 32 bits, so the page can receive
  // fewer rows than the store returned.
  return message_view(*rows);
}

}  // namespace desktop_lib::commands
