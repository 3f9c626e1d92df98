/*
 * Builds one mailbox's snapshot for a key. The folder list is sorted into roles, the key picks
 * INBOX or the folder playing that role, and that folder is selected, its UIDs searched and a
 * batch of message summaries fetched. snapshot_folder drives this over an ImapOps; fetch_folder
 * validates the settings and runs it inside with_connection. Roles come first from special-use
 * attributes, then from usual names directly under a personal prefix, then from looser names
 * matched by their last piece, and each role keeps its first match. Fetched answers are merged per
 * message and filtered before present_messages turns them into summaries, one per UID.
 */
#include "imap/folder_snapshot.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "imap/owned_fetch.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::imap {
namespace {

// How many of the newest messages fetch_newest asks for, and how many flagged ones fetch_starred
// keeps.
constexpr std::size_t kNewest = 50;

struct RoleName {
  std::string_view text;
  std::string_view role;
};

// Special-use attributes, matched after lowercasing, so \Sent and \SENT both give sent.
constexpr std::array kRoleByAttribute{
    RoleName{"\\sent", "sent"},   RoleName{"\\junk", "junk"},     RoleName{"\\inbox", "inbox"},
    RoleName{"\\trash", "trash"}, RoleName{"\\drafts", "drafts"}, RoleName{"\\archive", "archive"},
};

constexpr std::array kRoleByName{
    RoleName{"bin", "trash"},          RoleName{"trash", "trash"},        RoleName{"rubbish", "trash"},
    RoleName{"deleted", "trash"},      RoleName{"deleted items", "trash"}, RoleName{"deleted messages", "trash"},
    RoleName{"sent", "sent"},          RoleName{"sent mail", "sent"},     RoleName{"sent items", "sent"},
    RoleName{"sent messages", "sent"}, RoleName{"junk", "junk"},          RoleName{"spam", "junk"},
    RoleName{"junk mail", "junk"},     RoleName{"bulk mail", "junk"},     RoleName{"inbox", "inbox"},
    RoleName{"draft", "drafts"},       RoleName{"drafts", "drafts"},      RoleName{"archive", "archive"},
    RoleName{"archives", "archive"},
};

// The name a role's folder usually has; one named so under a personal prefix wins over looser names.
constexpr std::array kUsualName{
    RoleName{"Trash", "trash"}, RoleName{"Junk", "junk"}, RoleName{"Sent", "sent"},
    RoleName{"Drafts", "drafts"}, RoleName{"Archive", "archive"},
};

// Where servers without NAMESPACE keep other users' and shared folders: "user.bob.Junk",
// "Other Users/bob/Junk", "Shared Folders/Spam", "shared/bob/Junk", "Public/Spam", "#shared/…".
constexpr std::array<std::string_view, 5> kForeignRoots{"user", "Other Users", "Shared Folders", "shared", "Public"};

// A linear scan; the first row whose text is exactly equal gives the role.
template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<RoleName, N>& table, std::string_view text) {
  for (const RoleName& row : table)
    if (row.text == text) return row.role;
  return std::nullopt;
}

// The last non-empty piece between "/" and "."; the whole name when there is none.
std::string_view last_name_piece(std::string_view name) {
  // Walks back from the end past empty pieces, so "INBOX.Sent/" gives Sent. A name made only of
  // delimiters, such as "..", comes back whole.
  std::size_t end = name.size();
  while (end > 0) {
    std::size_t start = name.find_last_of("/.", end - 1);
    std::size_t begin = start == std::string_view::npos ? 0 : start + 1;
    if (begin < end) return name.substr(begin, end - begin);
    if (start == std::string_view::npos) break;
    end = start;
  }
  return name;
}

// A folder marked \Noselect, in any case, cannot be opened, so it plays no role.
bool selectable(const FolderEntry& entry) {
  return std::none_of(entry.attributes.begin(), entry.attributes.end(),
                      [](const std::string& a) { return utf8::ascii_lower(a) == "\\noselect"; });
}

bool is_inbox(std::string_view name) { return utf8::ascii_lower(name) == "inbox"; }

// Inside a namespace: under its prefix, or its own root (the prefix without its final delimiter).
bool in_namespace(std::string_view name, const Namespace& space) {
  // An empty prefix matches every name. With prefix "INBOX." and delimiter ".", both "INBOX.Sent"
  // and "INBOX" itself are inside.
  if (name.starts_with(space.prefix)) return true;
  std::string_view root = space.prefix;
  return !space.delimiter.empty() && root.ends_with(space.delimiter) &&
         name == root.substr(0, root.size() - space.delimiter.size());
}

// Whose folder a name is: the namespace with the longest matching prefix says.
bool in_personal_namespace(std::string_view name, const Namespaces& spaces) {
  // Prefix length decides. With personal "" and other users "user.", the name "user.bob.Junk"
  // matches both, and the longer "user." makes it foreign. A tie keeps the earlier match, and the
  // personal list is tried first. A name that no namespace covers is not personal.
  std::optional<std::size_t> best;
  bool personal = false;
  auto consider = [&](const std::vector<Namespace>& list, bool own) {
    for (const Namespace& space : list) {
      if (in_namespace(name, space) && (!best || space.prefix.size() > *best)) {
        best = space.prefix.size();
        personal = own;
      }
    }
  };
  consider(spaces.personal, true);
  consider(spaces.other_users, false);
  consider(spaces.shared, false);
  return personal;
}

bool under_foreign_root(const FolderEntry& entry) {
  // Any name starting with # is foreign. So is a listed root itself, or a name that goes on after
  // the root with the folder's own delimiter: "user.bob" is foreign, "username" is not. The
  // comparison is case-sensitive.
  if (entry.name.starts_with('#')) return true;
  for (std::string_view root : kForeignRoots) {
    if (!entry.name.starts_with(root)) continue;
    std::string_view rest = std::string_view(entry.name).substr(root.size());
    if (rest.empty() || (!entry.delimiter.empty() && rest.starts_with(entry.delimiter))) return true;
  }
  return false;
}

bool own_folder(const FolderEntry& entry, const std::optional<Namespaces>& spaces) {
  // INBOX, in any case, is always the user's own, whatever the namespaces say.
  if (is_inbox(entry.name)) return true;
  return spaces ? in_personal_namespace(entry.name, *spaces) : !under_foreign_root(entry);
}

// Where the user's own folders begin: the personal prefixes, or without NAMESPACE the top level and INBOX.
std::vector<std::string> personal_prefixes(const std::vector<FolderEntry>& entries,
                                           const std::optional<Namespaces>& spaces) {
  std::vector<std::string> prefixes;
  if (spaces) {
    for (const Namespace& space : spaces->personal) {
      prefixes.push_back(space.prefix);
      // A prefix written without its delimiter ("INBOX" with "."): the folders under it are "INBOX.x".
      if (!space.prefix.empty() && !space.delimiter.empty() && !space.prefix.ends_with(space.delimiter))
        prefixes.push_back(space.prefix + space.delimiter);
    }
    // With NAMESPACE but no personal namespace, the list is empty, so no folder counts as usually
    // named.
    return prefixes;
  }
  // The empty prefix stands for the top level, and each distinct non-empty delimiter in the
  // listing adds INBOX followed by it, for example "" and "INBOX.".
  prefixes.emplace_back();
  for (const FolderEntry& entry : entries) {
    std::string under_inbox = "INBOX" + entry.delimiter;
    if (!entry.delimiter.empty() && std::find(prefixes.begin(), prefixes.end(), under_inbox) == prefixes.end())
      prefixes.push_back(std::move(under_inbox));
  }
  return prefixes;
}

// The keys served from INBOX; of these, only "starred" changes what is fetched.
bool reads_inbox(std::string_view key) { return key == "inbox" || key == "unread" || key == "starred"; }

// One message's items may come split over several answers, and answers for other messages (flag updates)
// may arrive unasked: keep the wanted ones, one per message, in the order they first came.
std::vector<FetchAnswer> merged(std::vector<FetchAnswer> answers, const auto& wanted) {
  std::vector<FetchAnswer> out;
  // Maps a sequence number to that message's place in out.
  std::map<std::uint32_t, std::size_t> index;
  for (FetchAnswer& answer : answers) {
    auto [at, fresh] = index.try_emplace(answer.sequence, out.size());
    if (fresh) {
      out.push_back(std::move(answer));
    } else {
      auto& items = out[at->second].items;
      items.insert(items.end(), std::make_move_iterator(answer.items.begin()),
                   std::make_move_iterator(answer.items.end()));
    }
  }
  // Filtering after merging lets the test see every item of a message, such as a UID that came in
  // a later part.
  std::erase_if(out, [&](const FetchAnswer& answer) { return !wanted(answer); });
  return out;
}

std::optional<std::uint32_t> uid_of(const FetchAnswer& answer) {
  const protocol::Value* uid = answer.find("UID");
  // A UID that is missing, is not a number, or does not fit in 32 bits gives no UID.
  if (uid == nullptr || uid->kind != protocol::Value::Number || uid->number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(uid->number);
}

// Each answer is converted by owned_fetch, then present_messages drops deleted, UID-less and
// repeated messages.
std::vector<MessageSummary> summaries(const std::vector<FetchAnswer>& answers) {
  std::vector<OwnedFetch> owned;
  owned.reserve(answers.size());
  for (const FetchAnswer& answer : answers) owned.push_back(owned_fetch(answer));
  return present_messages(std::move(owned));
}

// SELECT, then every UID ascending.
MailResult<std::uint32_t> open_folder(ImapOps& ops, const std::string& mailbox, FolderSnapshot& snapshot) {
  auto status = ops.select(mailbox);
  if (!status) return std::unexpected(status.error());
  // A SELECT without UIDVALIDITY fails the whole snapshot.
  if (!status->uid_validity) return fail(MailError::other("The server did not report UIDVALIDITY."));
  snapshot.uid_validity = *status->uid_validity;
  auto uids = ops.uid_search(SearchKey::All);
  if (!uids) return std::unexpected(uids.error());
  snapshot.uids = std::move(*uids);
  // The UIDs are sorted ascending with repeats removed, whatever order the server answered in.
  std::sort(snapshot.uids.begin(), snapshot.uids.end());
  snapshot.uids.erase(std::unique(snapshot.uids.begin(), snapshot.uids.end()), snapshot.uids.end());
  // Returns the EXISTS count, which fetch_newest uses to pick its first sequence number.
  return status->exists;
}

MailResult<void> fetch_newest(ImapOps& ops, std::uint32_t exists, FolderSnapshot& snapshot) {
  // An empty folder asks for nothing and leaves messages empty.
  if (exists == 0) return {};
  std::uint32_t start = fetch_start(exists);
  auto answers = ops.fetch(SequenceSet::from(start), FetchItems::Summary);
  if (!answers) return std::unexpected(answers.error());
  // Answers for sequence numbers below start, such as unasked flag updates, are dropped.
  snapshot.messages = summaries(merged(std::move(*answers), [&](const FetchAnswer& a) { return a.sequence >= start; }));
  return {};
}

MailResult<void> fetch_starred(ImapOps& ops, FolderSnapshot& snapshot) {
  auto flagged = ops.uid_search(SearchKey::Flagged);
  if (!flagged) return std::unexpected(flagged.error());
  // The highest UIDs come first and the list is cut to kNewest. An empty search leaves messages
  // empty and fetches nothing.
  std::sort(flagged->begin(), flagged->end(), std::greater<>());
  if (flagged->size() > kNewest) flagged->resize(kNewest);
  if (flagged->empty()) return {};
  auto answers = ops.uid_fetch(SequenceSet::of(*flagged), FetchItems::Summary);
  if (!answers) return std::unexpected(answers.error());
  // Only answers whose UID was asked for are kept, so an unasked update for another message is
  // left out.
  std::unordered_set<std::uint32_t> asked(flagged->begin(), flagged->end());
  snapshot.messages = summaries(merged(std::move(*answers), [&](const FetchAnswer& a) {
    auto uid = uid_of(a);
    return uid && asked.contains(*uid);
  }));
  return {};
}

}  // namespace

// Gives the first of the newest kNewest sequence numbers. An exists count of 120 gives 120 - 49 =
// 71, so 71 to 120 is 50 messages; a count of 50 or fewer gives 1.
std::uint32_t fetch_start(std::uint32_t exists) { return exists > kNewest ? exists - (kNewest - 1) : 1; }

// Returns (role, folder name) pairs, sorted by role through the map. Every pass uses try_emplace,
// so a role set by an earlier pass, or by an earlier folder in the same pass, is never replaced.
std::vector<std::pair<std::string, std::string>> folder_roles(const std::vector<FolderEntry>& entries,
                                                              const std::optional<Namespaces>& spaces) {
  // Only selectable folders that are the user's own take part; the pointers stay valid because
  // entries is not changed below.
  std::vector<const FolderEntry*> own;
  for (const FolderEntry& entry : entries)
    if (selectable(entry) && own_folder(entry, spaces)) own.push_back(&entry);

  std::map<std::string, std::string> roles;
  for (const FolderEntry* entry : own) {
    for (const std::string& attribute : entry->attributes) {
      if (auto role = look_up(kRoleByAttribute, utf8::ascii_lower(attribute))) {
        // Only the first recognised attribute of a folder counts.
        roles.try_emplace(std::string(*role), entry->name);
        break;
      }
    }
  }
  const std::vector<std::string> prefixes = personal_prefixes(entries, spaces);
  for (const RoleName& usual : kUsualName) {
    for (const FolderEntry* entry : own) {
      bool usual_name = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
        // The match must be exact and is case-sensitive: the prefix plus the usual name, with
        // nothing between. "INBOX.Trash" under "INBOX." is 6 + 5 = 11 characters and matches;
        // "INBOX.Old.Trash" does not.
        return entry->name.size() == prefix.size() + usual.text.size() && entry->name.starts_with(prefix) &&
               entry->name.ends_with(usual.text);
      });
      if (usual_name) {
        roles.try_emplace(std::string(usual.role), entry->name);
        break;
      }
    }
  }
  // The loosest pass runs last, so it only fills roles that are still open.
  for (const FolderEntry* entry : own) {
    if (entry->name.empty()) continue;
    if (auto role = look_up(kRoleByName, utf8::ascii_lower(last_name_piece(entry->name))))
      roles.try_emplace(std::string(*role), entry->name);
  }
  return {roles.begin(), roles.end()};
}

MailResult<FolderSnapshot> snapshot_folder(ImapOps& ops, std::string_view key) {
  FolderSnapshot snapshot;
  // Without an answer, other users' and shared folders are told apart by their usual prefixes.
  auto spaces = ops.namespaces();
  auto entries = ops.list_names();
  // A failed listing is not an error either: it is recorded here and leaves no roles.
  snapshot.folders_listed = entries.has_value();
  snapshot.folders = folder_roles(entries ? *entries : std::vector<FolderEntry>{},
                                  spaces ? *spaces : std::optional<Namespaces>());

  if (reads_inbox(key)) {
    snapshot.mailbox = "INBOX";
  } else {
    auto found = std::find_if(snapshot.folders.begin(), snapshot.folders.end(),
                              [&](const auto& role) { return role.first == key; });
    // A key that no role matches returns the snapshot with no mailbox and no messages, not a
    // failure.
    if (found == snapshot.folders.end()) return snapshot;  // no folder plays that role
    snapshot.mailbox = found->second;
  }

  auto exists = open_folder(ops, snapshot.mailbox, snapshot);
  if (!exists) return std::unexpected(exists.error());
  // "starred" fetches the flagged messages of INBOX; every other key fetches the newest messages
  // of its mailbox.
  auto fetched = key == "starred" ? fetch_starred(ops, snapshot) : fetch_newest(ops, *exists, snapshot);
  if (!fetched) return std::unexpected(fetched.error());
  return snapshot;
}

// Each UID is listed at most once, in the order fetched, and unread is the negation of seen.
std::vector<MessageSummary> present_messages(std::vector<OwnedFetch> fetched) {
  std::vector<MessageSummary> out;
  out.reserve(fetched.size());
  std::unordered_set<std::uint32_t> listed;
  for (OwnedFetch& f : fetched) {
    // No message has UID 0, and a UID answered twice is one message, listed once.
    if (f.deleted || !f.uid || *f.uid == 0 || !listed.insert(*f.uid).second) continue;
    out.push_back(MessageSummary{std::move(f.subject), std::move(f.sender_address), std::move(f.date),
                                 std::move(f.preview), std::move(f.sender_name), std::move(f.message_id), *f.uid,
                                 !f.seen, f.flagged, f.has_attachments});
  }
  return out;
}

MailResult<FolderSnapshot> fetch_folder(const ImapSettings& settings, const MailLogin& login, std::string_view key,
                                        const net::NetTimeouts& timeouts) {
  // Invalid settings fail before any connection is made.
  if (auto valid = settings.validate(); !valid) return std::unexpected(valid.error());
  return with_connection(settings, login, timeouts, [&](ImapOps& ops) { return snapshot_folder(ops, key); });
}

}  // namespace quenrift_mail_core::imap
