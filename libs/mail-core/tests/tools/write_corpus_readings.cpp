// Writes the reading of every real-world corpus message to tests/corpus-readings (`make readings`), and
// removes the readings of messages that are gone. The corpus test compares every message with these files.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "corpus_reading.hpp"

int main() {
  const auto messages = quenrift_test::corpus_messages();
  std::set<std::filesystem::path> written;
  std::size_t changed = 0;
  for (const auto& message : messages) {
    // Normalized so that entries in written compare equal to the normalized paths the directory
    // walk yields below.
    const auto path = quenrift_test::reading_path(message.name).lexically_normal();
    const std::string reading = quenrift_test::corpus_reading(message.raw);
    std::string before;
    if (std::ifstream in{path, std::ios::binary}) before.assign(std::istreambuf_iterator<char>(in), {});
    // Recorded before the comparison, so an unchanged reading still counts as current and is not
    // removed as stale.
    written.insert(path);
    // Only differing readings are rewritten, so unchanged files are left untouched and changed
    // counts real writes.
    if (before == reading) continue;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << reading;
    if (!out) {
      std::cerr << "could not write " << path << "\n";
      // A failed write ends the run with status 1 before any stale file is removed.
      return 1;
    }
    ++changed;
  }
  std::size_t removed = 0;
  const auto root = quenrift_test::corpus_readings_root();
  if (std::filesystem::exists(root)) {
    // Stale paths are collected first and removed after the walk, so the directory is not altered
    // while it is being iterated.
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file() && entry.path().extension() == ".reading" &&
          !written.contains(entry.path().lexically_normal()))
        stale.push_back(entry.path());
    // remove returns true only when it deleted a file, so removed counts actual deletions.
    for (const auto& path : stale) removed += std::filesystem::remove(path);
  }
  std::cout << messages.size() << " messages, " << changed << " readings written, " << removed << " removed\n";
  return 0;
}
