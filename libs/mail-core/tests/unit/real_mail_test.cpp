// Messages as people really send them: forwarded messages, digests, broken bodies and headers. Each row is
// a small message that once left the reader empty or showed its raw structure.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "quenrift/mail/parties.hpp"
#include "quenrift/mail/render.hpp"
#include "quenrift/mail/text.hpp"
#include "text/files.hpp"
#include "text/mime.hpp"

namespace text = quenrift_mail_core::text;
namespace mime = quenrift_mail_core::text::mime;
using text::MailFile;

namespace {

std::vector<MailFile> files_of(const std::string& raw) {
  std::vector<MailFile> files;
  if (const auto root = mime::parse(raw)) text::collect_files(*root, files);
  return files;
}

std::vector<std::string> names_of(const std::vector<MailFile>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename);
  return names;
}

struct BodyRow {
  const char* name;
  std::string raw;
  std::string text;                // what extract_text gives
  std::vector<std::string> files;  // names collect_files lists
};

TEST(RealMail, BrokenBodiesAndHeadersStillRead) {
  const std::vector<BodyRow> rows = {
      {"base64 text body with one stray line",
       "From: a@x.org\nSubject: s\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
       "SGVsbG8gd29ybGQh\n%%%%\nSGVsbG8gYWdhaW4h\n",
       "Hello world!Hello again!",
       {}},
      {"Content-Type without a subtype, with its charset",
       "From: a@x.org\nSubject: s\nContent-Type: text; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\nCaf\xE9\n",
       "Caf\xC3\xA9",
       {}},
      {"Content-Type that is markup",
       "From: a@x.org\nSubject: s\nContent-Type: <html>\n\nplain words\n", "plain words", {}},
      {"invalid Content-Type of a part inside a multipart",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text; charset=us-ascii\n\n"
       "part text\n--b--\n",
       "part text",
       {}},
      {"long attachment name keeps its extension",
       "From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nsee file\n--b\n"
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"" + std::string(200, 'n') +
           ".pdf\"\n\n%PDF\n--b--\n",
       "see file",
       {std::string(116, 'n') + ".pdf"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::extract_text(row.raw), row.text);
    EXPECT_EQ(names_of(files_of(row.raw)), row.files);
  }
}

}  // namespace
