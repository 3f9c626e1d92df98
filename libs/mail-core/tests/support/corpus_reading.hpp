#pragma once
// What the program reads from each message of the real-world corpus (tests/corpus), written as a short
// text: the header fields a person sees, the parties a reply goes to, the reader's text (its size, a
// digest and its first lines), the sanitised HTML's size and digest, the listed files and the list
// preview. Every message has its reading checked in under tests/corpus-readings, so that a change to how
// mail is read shows, in review, as the readings it changed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenrift_test {

struct CorpusMessage {
  std::string name;  // path below the corpus folder, '/'-separated
  std::string raw;
};

std::filesystem::path corpus_root();
std::filesystem::path corpus_readings_root();

// Every message of the corpus (all files but licences, notices, READMEs and dot files), sorted by name.
std::vector<CorpusMessage> corpus_messages();

// The reading's file for a message of that name.
std::filesystem::path reading_path(std::string_view name);

// The reading of one raw message: deterministic, UTF-8 except where the mail core let other bytes through.
std::string corpus_reading(std::string_view raw);

// The preview a folder listing builds from the message's top-level structure and the first 8192 bytes
// after its header block, as a server's BODYSTRUCTURE and BODY[TEXT]<0.8192> bring them.
std::string listing_preview(std::string_view raw);

}  // namespace quenrift_test
