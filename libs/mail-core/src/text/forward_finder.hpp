#pragma once
// Repeated "find the next X at or after p" with p never decreasing: the last answer is kept while it still
// lies ahead, so a text full of openers without a closer is scanned once instead of once per opener.

#include <cstddef>
#include <string_view>

namespace quenrift_mail_core::text {

class ForwardFinder {
 public:
  enum class Case : bool { exact, blind };

  // A case-blind needle must not start with a letter (the callers look for "<name" and "</name").
  ForwardFinder(std::string_view haystack, std::string_view needle, Case match = Case::exact)
      : haystack_(haystack), needle_(needle), case_blind_(match == Case::blind) {}

  std::size_t find(std::size_t from) {
    const bool still_valid = searched_ && from >= searched_from_ && (found_ == npos || found_ >= from);
    if (!still_valid) {
      searched_ = true;
      searched_from_ = from;
      found_ = case_blind_ ? find_case_blind(from) : haystack_.find(needle_, from);
    }
    return found_;
  }

  static constexpr std::size_t npos = std::string_view::npos;

 private:
  static char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  // Needles here are a few bytes long, so comparing at each occurrence of the first byte stays linear.
  std::size_t find_case_blind(std::size_t from) const {
    if (needle_.empty()) return from <= haystack_.size() ? from : npos;
    for (std::size_t at = haystack_.find(needle_[0], from); at != npos; at = haystack_.find(needle_[0], at + 1)) {
      if (haystack_.size() - at < needle_.size()) return npos;
      std::size_t i = 1;
      while (i < needle_.size() && fold(haystack_[at + i]) == fold(needle_[i])) ++i;
      if (i == needle_.size()) return at;
    }
    return npos;
  }

  std::string_view haystack_;
  std::string_view needle_;
  bool case_blind_;
  bool searched_ = false;
  std::size_t searched_from_ = 0;
  std::size_t found_ = npos;
};

}  // namespace quenrift_mail_core::text
