#pragma once
// An in-memory card store for tests.

#include <map>
#include <string>
#include <utility>

#include "secrets/card_store.hpp"

namespace desktop_lib::secrets {

// An in-memory store for tests; items are kept by (group, sync key) in that order.
class MemoryCardStore final : public CardStore {
public:
  std::vector<std::string> find_all(std::string_view group) override;
  bool put(std::string_view group, std::string_view sync_key, std::string_view bytes) override;
  bool remove(std::string_view group, std::string_view sync_key) override;

  std::map<std::pair<std::string, std::string>, std::string> items;
  bool fail_search = false;
  int puts = 0;
};

}  // namespace desktop_lib::secrets
