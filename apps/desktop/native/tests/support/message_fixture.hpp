#pragma once
// A command fixture with one Dovecot scratch account, for the commands that work on one message: calls
// that must succeed or fail, store queries, and what the server itself holds (flags, folder counts).

#include <string>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "command_fixture.hpp"
#include "db/accounts.hpp"
#include "peers.hpp"

namespace desktop_test {

// A password account on 127.0.0.1 with every column given; SMTP left to be inferred.
desktop_lib::db::NewAccount message_account(std::string id, std::string user, std::uint16_t port,
                                            std::string security);

class MessageFixture {
public:
  // Account `id` on scratch mailbox `box`, over implicit TLS, with its password in the secret store.
  MessageFixture(std::string id, int box);

  // A message with the given headers, a plain body and optional attachments (name, type, bytes).
  struct File {
    std::string name;
    std::string type;
    std::string bytes;
  };
  static std::string message(const std::string& subject, const std::string& body, const std::vector<File>& files = {});

  // Fills the user's folder, then refreshes that folder view into the store.
  void fill(const std::string& folder, const std::vector<quenrift_test::DovecotPeer::StoredMessage>& messages,
            const std::string& folder_key = "inbox");
  void refresh(const std::string& folder_key);

  RecordingResponder::Answer call(const std::string& command, const std::string& raw_args);
  quenrift_mail_core::json::Value ok(const std::string& command, const std::string& raw_args);
  std::string error(const std::string& command, const std::string& raw_args);

  std::string query(const std::string& sql);
  void exec(const std::string& sql);

  std::uint32_t uid_validity(const std::string& folder);
  // The stored UID of the message with this subject (UIDs go on rising when a test reuses a mailbox).
  std::uint32_t uid_of(const std::string& subject);
  // The flags of one message as the server reports them, e.g. "\Seen \Flagged".
  std::string server_flags(const std::string& folder, std::uint32_t uid);
  int server_count(const std::string& folder);

  std::string id;
  std::string user;
  CommandFixture fixture;
};

}  // namespace desktop_test
