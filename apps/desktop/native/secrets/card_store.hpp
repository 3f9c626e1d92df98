#pragma once
// Where shared account cards are kept: one item per (access group, sync key), holding the card's bytes.
// On this platform the items are Secret Service items of service "Quenrift.icloud" that stay on this
// machine; nothing carries them to the user's other machines. They are separate from the account
// secrets of service "Quenrift". Every outcome is best effort: callers look at none of them beyond
// what is found.

#include <string>
#include <string_view>
#include <vector>

namespace desktop_lib::secrets {

inline constexpr char kCardService[] = "Quenrift.icloud";

class CardStore {
public:
  virtual ~CardStore() = default;
  // The bytes of every card item of the group; empty when the search fails or finds nothing.
  virtual std::vector<std::string> find_all(std::string_view group) = 0;
  // find_all for several groups, in their order. A store that can search them together does.
  virtual std::vector<std::vector<std::string>> find_groups(const std::vector<std::string>& groups) {
    std::vector<std::vector<std::string>> found;
    for (const std::string& group : groups) found.push_back(find_all(group));
    return found;
  }
  // Creates the item or replaces its bytes.
  virtual bool put(std::string_view group, std::string_view sync_key, std::string_view bytes) = 0;
  // False when nothing was removed (also when there was nothing).
  virtual bool remove(std::string_view group, std::string_view sync_key) = 0;
};

// The Secret Service store (secret_service_cards.cpp); one per process, never freed.
CardStore& secret_service_cards();

}  // namespace desktop_lib::secrets
