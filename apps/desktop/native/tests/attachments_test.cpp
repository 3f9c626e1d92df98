// Attachment previews and opening: the preview rules (types, limits, the PDF page size), the private
// folder files are written to, the refusal of files the desktop would run, and both commands against a
// real IMAP server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <thread>

#include "commands/attachment_folder.hpp"
#include "commands/attachments.hpp"
#include "commands/base64.hpp"
#include "commands/pdf_preview.hpp"
#include "commands/runnable_files.hpp"
#include "message_fixture.hpp"
#include "sample_pdf.hpp"
#include "store_fixture.hpp"

namespace desktop_lib::commands {
namespace {

using desktop_test::MessageFixture;
using quenrift_test::DovecotPeer;
using desktop_test::pdf_page;
namespace json = quenrift_mail_core::json;


// Fields of a PNG's header chunk; interlace starts at -1 so that a header which could not be read
// never matches an expected 0.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0, interlace = -1;
};

// Reads the header chunk at fixed offsets after the 8-byte signature: width at 16, height at 20,
// bit depth at 24, colour type at 25 and interlace method at 28, with each number big-endian; 29
// bytes is the least that reaches the interlace byte.
PngHeader png_header(std::string_view png) {
  // Joins four bytes, most significant first; the bytes 0x00 0x00 0x03 0x09 give 777.
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
           static_cast<unsigned char>(png[at + 3]);
  };
  // Input that is too short or lacks the signature gives a zero header with interlace -1.
  if (png.size() < 29 || !png.starts_with("\x89PNG\r\n\x1a\n")) return {};
  return {be32(16), be32(20), png[24], png[25], png[28]};
}

// toupper takes an unsigned char value, which is why the byte is cast before the call and cast
// back to char after it.
std::string ascii_upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Accepts only a PNG data URI; anything else, or base64 that fails strict decoding, gives the
// empty header.
PngHeader preview_header(const std::string& preview) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  if (!preview.starts_with(prefix)) return {};
  auto png = base64_decode(std::string_view(preview).substr(prefix.size()));
  return png ? png_header(*png) : PngHeader{};
}

// Encoding pads to a multiple of four characters: one byte gives two characters and "==", and two
// bytes give three characters and "=".
TEST(Base64, StrictDecodingAndPaddedEncoding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  struct Row {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Decoding is strict. The rows refuse set bits past the last whole byte (Zh== where Zg== is
  // right), missing or short padding, data after padding, line breaks, "-" from the URL alphabet
  // and three padding characters.
  for (const Row& row : std::vector<Row>{{"", ""},
                                         {"Zg==", "f"},
                                         {"Zm8=", "fo"},
                                         {"Zm9vYmFy", "foobar"},
                                         {"+/+/", "\xfb\xff\xbf"},
                                         {"Zh==", std::nullopt},  // unused bits set
                                         {"Zm9=", std::nullopt},
                                         {"Zg", std::nullopt},
                                         {"Zg=", std::nullopt},
                                         {"Zg==Zg==", std::nullopt},
                                         {"Zm9v\nYmFy", std::nullopt},
                                         {"Zm9v-mFy", std::nullopt},
                                         {"Z===", std::nullopt}})
    EXPECT_EQ(base64_decode(row.text), row.bytes) << row.text;
  // Every byte value from 0 to 255 must survive an encode followed by a decode.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

// The expected sizes keep each page's proportions inside 840 by 1100 pixels. A 595 by 842 page is
// scaled by 1100/842 to 777 by 1100, and 612 by 792 is scaled by 840/612 to 840 by 1087. A 100 by
// 100 page stops at 200 by 200, and 1 by 5000 keeps one pixel of width.
TEST(FilePreview, PageSizesTypesAndLimits) {
  struct Size {
    double w, h;
    int width, height;
  };
  for (const Size& row : std::vector<Size>{{595, 842, 777, 1100}, {612, 792, 840, 1087}, {100, 100, 200, 200},
                                           {1, 5000, 1, 1100}}) {
    auto raster = page_raster(row.w, row.h);
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->width, row.width) << row.w;
    EXPECT_EQ(raster->height, row.height) << row.h;
  }
  // A width below one point or a zero height gives no raster.
  EXPECT_FALSE(page_raster(0.5, 100));
  EXPECT_FALSE(page_raster(100, 0));

  // A rendered page comes back as an 8-bit RGBA PNG (colour type 6), not interlaced, at the raster
  // size.
  const PngHeader a4 = preview_header(file_preview("scan.pdf", "application/pdf", pdf_page(595, 842)));
  EXPECT_EQ(a4.width, 777u);
  EXPECT_EQ(a4.height, 1100u);
  EXPECT_EQ(a4.depth, 8);
  EXPECT_EQ(a4.colour, 6) << "RGBA";
  EXPECT_EQ(a4.interlace, 0);
  // The type is octet-stream and the extension is in capitals, yet the page is still rendered.
  const PngHeader letter = preview_header(file_preview("Report.PDF", "application/octet-stream", pdf_page(612, 792)));
  EXPECT_EQ(letter.width, 840u);
  EXPECT_EQ(letter.height, 1087u);

  // Image bytes are not checked: this fake PNG is returned base64-encoded under its declared type.
  const std::string png = "\x89PNG not really";
  struct Row {
    const char* name;
    std::string filename, type, bytes, preview;
  };
  // Images pass up to 1,500,000 bytes inclusive, and PDFs are refused at 20,000,001 bytes.
  // image/png and image/webp pass while image/jpg and svg do not, and type matching ignores case
  // but not parameters. Text, and a PDF that is empty or fails to render, give an empty preview.
  const std::vector<Row> rows{
      {"image", "a.png", "image/png", png, "data:image/png;base64," + base64_encode(png)},
      {"capitals", "a.png", "IMAGE/PNG", png, "data:image/png;base64," + base64_encode(png)},
      {"webp at the limit", "a", "image/webp", std::string(1'500'000, 'x'),
       "data:image/webp;base64," + base64_encode(std::string(1'500'000, 'x'))},
      {"image over the limit", "a.png", "image/png", std::string(1'500'001, 'x'), ""},
      {"jpg is not a type", "a.jpg", "image/jpg", png, ""},
      {"svg", "a.svg", "image/svg+xml", "<svg/>", ""},
      {"parameters", "a.png", "image/png; name=a.png", png, ""},
      {"text", "a.txt", "text/plain", "hello", ""},
      {"empty pdf", "a.pdf", "application/pdf", "", ""},
      {"damaged pdf", "a.pdf", "application/pdf", "%PDF-1.4\ngarbage", ""},
      {"pdf over the limit", "a.pdf", "application/pdf", std::string(20'000'001, ' '), ""},
  };
  for (const Row& row : rows) EXPECT_EQ(file_preview(row.filename, row.type, row.bytes), row.preview) << row.name;
}

TEST(AttachmentFolder, NamesFolderSweepAndRefusals) {
  struct Name {
    std::string given;
    std::optional<std::string> written;
  };
  // 300 one-byte characters are cut to the 120-character limit.
  const std::string long_name(300, 'n');
  std::string four_byte;
  // 130 four-byte characters: 63 of them take 252 bytes and a 64th would pass 255, so the cut
  // falls at 252 bytes.
  for (int i = 0; i < 130; ++i) four_byte += "\xf0\x9f\x93\x8e";
  // 100 three-byte characters and ".pdf": 304 bytes, within the list's 120 characters.
  auto repeated = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  // One three-byte UTF-8 character, used so that the byte limit is reached before the character
  // limit.
  const std::string day = "\xe6\x97\xa5";
  // Path parts before either kind of slash are dropped, surrounding spaces and quotes are trimmed,
  // and control bytes, DEL and the two-byte C1 character are removed. A name left empty becomes
  // "attachment", and "." and ".." are refused. With ".pdf" the stem is cut to 83 characters (249
  // + 4 = 253 bytes, where 84 would give 256). ". pdf" has no extension, so the whole name is cut
  // to 85 characters, 255 bytes.
  for (const Name& row : std::vector<Name>{
           {"../../etc/passwd", "passwd"},
           {"dir\\sub\\file.txt", "file.txt"},
           {"dir/", "attachment"},
           {"dir\\", "attachment"},
           {" \" \"\" ", "attachment"},
           {" \"quoted name.pdf\" ", "quoted name.pdf"},
           {"tab\there\x7f.txt", "tabhere.txt"},
           {"c1\xc2\x85x", "c1x"},
           {long_name, long_name.substr(0, 120)},
           {four_byte, four_byte.substr(0, 252)},  // 63 characters fit in 255 bytes
           {repeated(day, 100) + ".pdf", repeated(day, 83) + ".pdf"},  // cut from the stem, as listed
           {repeated(day, 100) + ". pdf", repeated(day, 85)},           // no extension: cut at the end
           {".", std::nullopt},
           {" .. ", std::nullopt},
       })
    EXPECT_EQ(attachment_file_name(row.given), row.written) << row.given;

  // The folder is created under the given root and must be readable, writable and searchable only
  // by its owner.
  store_test::TempDir temp;
  auto folder = attachment_folder(temp.path());
  ASSERT_TRUE(folder) << folder.error();
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A planted link is replaced, never written through; old entries go, links themselves not followed.
  const std::filesystem::path victim = temp.path() / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, *folder / "note.txt");
  // The write replaces the link with a regular file of mode 0600 and leaves the target's contents
  // untouched.
  auto written = write_attachment(*folder, "note.txt", "new bytes");
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(std::filesystem::is_symlink(*written));
  ASSERT_EQ(::stat(written->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

  const auto now = std::chrono::system_clock::now();
  // Sets both the access and modification times of an entry to now minus the given hours;
  // AT_SYMLINK_NOFOLLOW changes the link itself rather than the victim.
  auto age = [&](const std::string& name, std::chrono::hours hours) {
    const auto when = std::chrono::system_clock::to_time_t(now - hours);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (*folder / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  std::ofstream(*folder / "old") << "x";
  std::ofstream(*folder / "young") << "x";
  std::filesystem::create_symlink(victim, *folder / "old-link");
  std::filesystem::create_directory(*folder / "old-dir");
  age("old", std::chrono::hours(25));
  age("young", std::chrono::hours(23));
  age("old-link", std::chrono::hours(25));
  age("old-dir", std::chrono::hours(25));
  // Entries 25 hours old go and one 23 hours old stays, so the cut-off lies between the two. The
  // old link is removed without touching its target, and the old directory is kept.
  sweep_attachment_folder(*folder, now);
  EXPECT_FALSE(std::filesystem::exists(*folder / "old"));
  EXPECT_TRUE(std::filesystem::exists(*folder / "young"));
  EXPECT_FALSE(std::filesystem::is_symlink(*folder / "old-link"));
  EXPECT_TRUE(std::filesystem::exists(victim)) << "the link went, not what it pointed at";
  EXPECT_TRUE(std::filesystem::is_directory(*folder / "old-dir"));

  // A link in the folder's place, or a folder others may write to, is not used.
  store_test::TempDir other;
  // The folder's name is quenrift-files- followed by the effective user id, and a link placed
  // under that name makes attachment_folder fail.
  std::filesystem::create_symlink(temp.path(), other.path() / ("quenrift-files-" + std::to_string(::geteuid())));
  EXPECT_FALSE(attachment_folder(other.path()));
  ::chmod(folder->c_str(), 0777);
  // A folder left at mode 0777 is still used, but its mode is set back to 0700.
  ASSERT_TRUE(attachment_folder(temp.path()));
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "made private again";
}

// Eight threads each write the same name 2000 times, each with bytes of a different length, so any
// mix of two writers' bytes would fail the final comparison.
TEST(AttachmentFolder, SameNameWrittenFromManyThreadsAtOnce) {
  store_test::TempDir temp;
  auto folder = attachment_folder(temp.path());
  ASSERT_TRUE(folder) << folder.error();
  constexpr int kThreads = 8;
  constexpr int kWrites = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const std::string bytes = "writer " + std::to_string(t) + " " + std::string(4096 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kWrites; ++i)
        if (!write_attachment(*folder, "same.pdf", bytes)) ++failures;
    });
  }
  for (std::thread& writer : writers) writer.join();
  // No write may fail because of the contention.
  EXPECT_EQ(failures.load(), 0);
  std::ifstream in(*folder / "same.pdf", std::ios::binary);
  const std::string kept(std::istreambuf_iterator<char>(in), {});
  ASSERT_TRUE(kept.starts_with("writer ")) << "one writer's bytes, whole";
  // The writer index is the single digit after "writer ", since t stays below 10.
  const int t = kept[7] - '0';
  EXPECT_EQ(kept, "writer " + std::to_string(t) + " " + std::string(4096 + t, static_cast<char>('a' + t)));
  std::vector<std::string> left;
  // After 16,000 writes, no entry other than the final file may remain in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(*folder)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"same.pdf"}) << "no half-written files stay behind";
  struct stat info {};
  ASSERT_EQ(::stat((*folder / "same.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(RunnableFiles, EveryListedExtensionAndTypeAndContentThatGivesALauncherAway) {
  // Every listed extension, in lower, upper and mixed case, behind a harmless content.
  for (std::size_t i = 0; i < kRunnableExtensionCount; ++i) {
    // Each listed extension is tried under three spellings of the file name.
    const std::string extension(kRunnableExtensions[i]);
    std::string mixed = extension;
    // Uppercases every other character starting from the first, so "abcd" would become "AbCd".
    for (std::size_t k = 0; k < mixed.size(); k += 2) mixed[k] = static_cast<char>(std::toupper(mixed[k]));
    // Each name carries harmless content and no type, so only the extension can mark it as
    // runnable.
    for (const std::string& name : {"file." + extension, "FILE." + ascii_upper(extension), "File." + mixed})
      EXPECT_TRUE(runs_when_opened(name, "", "plain words")) << name;
  }
  // Every listed content type, as declared, in mixed case and with parameters.
  for (std::size_t i = 0; i < kRunnableContentTypeCount; ++i) {
    // Each listed content type is tried as declared and in a second, altered form.
    const std::string type(kRunnableContentTypes[i]);
    EXPECT_TRUE(runs_when_opened("file.dat", type, "plain words")) << type;
    // A leading space, capitals and a charset parameter do not hide a listed type.
    EXPECT_TRUE(runs_when_opened("file.dat", " " + ascii_upper(type) + "; charset=utf-8", "plain words")) << type;
  }
  // A type of this x-wine-extension form is counted as runnable as well.
  EXPECT_TRUE(runs_when_opened("file.dat", "application/x-wine-extension-vbs", "plain words"));

  struct Row {
    const char* name;
    const char* type;
    std::string bytes;
    bool runs;
  };
  // Launchers are caught by their extension whatever its case or declared type, and by their
  // content under a harmless name and type. report.pdf with plain words shows that a .pdf name
  // alone is not refused. The harmless rows cover documents, images, mail, calendars and tables.
  const std::vector<Row> rows{
      // Launcher files that are text.
      {"app.jnlp", "application/xml", "<?xml version=\"1.0\"?><jnlp codebase=\"https://x.test\"/>", true},
      {"Setup.REG", "text/plain", "Windows Registry Editor Version 5.00\r\n", true},
      {"run.VbS", "text/plain", "WScript.Echo 1\r\n", true},
      {"shortcut.Lnk", "application/octet-stream", "anything", true},
      {"go.desktop", "text/plain", "[Desktop Entry]\nExec=x\n", true},
      // A launcher behind a harmless name, given away by its content.
      {"photo.jpg", "image/jpeg", "\x7f" "ELF\x02\x01\x01", true},
      {"setup.txt", "text/plain", "MZ\x90\x00", true},
      {"notes.txt", "text/plain", "#!/bin/sh\necho hi\n", true},
      {"readme.txt", "text/plain", "[Desktop Entry]\nType=Application\nExec=sh -c x\n", true},
      {"letter.txt", "text/plain", "<jnlp spec=\"1.0+\" codebase=\"https://x.test\"></jnlp>", true},
      {"fix.txt", "text/plain", "REGEDIT4\r\n[HKEY_CURRENT_USER\\x]\r\n", true},
      {"invoice.pdf", "application/pdf", std::string("L\0\0\0\x01\x14\x02\0\0\0\0\0\xc0\0\0\0\0\0\0F", 20), true},
      {"report.pdf", "application/octet-stream", "plain words", false},
      // Harmless files still open.
      {"notes.txt", "text/plain", "plain words", false},
      {"Notes.TXT", "", "plain words", false},
      {"report.pdf", "application/pdf", pdf_page(10, 10), false},
      {"photo.png", "image/png", "\x89PNG\r\n\x1a\n", false},
      {"photo.JPG", "image/jpeg", "\xff\xd8\xff\xe0\0\x10JFIF", false},
      {"forwarded.eml", "message/rfc822", "From: a@example.test\r\nSubject: Hi\r\n\r\nBody\r\n", false},
      {"invite.ics", "text/calendar", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", false},
      {"table.csv", "text/csv", "a,b\n1,2\n", false},
      {"no extension", "", "plain words", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(runs_when_opened(row.name, row.type, row.bytes), row.runs) << row.name << " " << row.bytes;
}

// The message holds an image, a PDF, a PDF whose name is too long to write whole, a text file and
// a shell script. Each request names an attachment by its file name and declared type.
TEST(AttachmentCommands, PreviewAndOpenFromTheServer) {
  MessageFixture box("acc-files", 12);
  const std::string png = "\x89PNG\r\n\x1a\nimage-bytes";
  const std::string pdf = pdf_page(595, 842);
  const std::string text = "line one\nline two\n";
  std::string long_name;  // 100 three-byte characters and ".pdf"
  std::string long_name_written;
  for (int i = 0; i < 100; ++i) long_name += "\xe6\x97\xa5";
  long_name_written = long_name.substr(0, 83 * 3) + ".pdf";
  long_name += ".pdf";
  box.fill("INBOX", {{MessageFixture::message("Files", "See attached.",
                                               {{"photo.png", "image/png", png},
                                                {"scan.pdf", "application/pdf", pdf},
                                                {long_name, "application/pdf", pdf},
                                                {"passwd", "text/plain", text},
                                                {"run.sh", "application/octet-stream", "#!/bin/sh\nrm -rf ~\n"}}),
                      ""}});
  const std::string validity = std::to_string(box.uid_validity("INBOX"));
  const std::string uid = std::to_string(box.uid_of("Files"));
  // Builds the request as a JSON object; the error rows further down also send the array form.
  auto args = [&](const std::string& filename, const std::string& type) {
    return R"({"request":{"accountId":"acc-files","uid":)" + uid + R"(,"uidValidity":)" + validity +
           R"(,"filename":")" + filename + R"(","contentType":")" + type + R"("}})";
  };

  // A PNG preview is the attachment's own bytes as a data URI, a PDF preview is its page rendered
  // at 777 by 1100, and text has an empty preview.
  EXPECT_EQ(box.ok("message_file_preview", args("photo.png", "image/png"))["preview"],
            "data:image/png;base64," + base64_encode(png));
  const PngHeader page = preview_header(box.ok("message_file_preview", args("scan.pdf", "application/pdf"))["preview"]);
  EXPECT_EQ(page.width, 777u);
  EXPECT_EQ(page.height, 1100u);
  EXPECT_EQ(json::dump(box.ok("message_file_preview", args("passwd", "text/plain"))), R"({"preview":""})");

  store_test::TempDir temp;
  // Files are written below this temporary root, so the test can find the folder and check its
  // modes.
  box.fixture.shell.temp_root = temp.path();
  // The path parts of the requested name are dropped, so the request finds the passwd attachment
  // and writes it inside the private folder; the command returns JSON null.
  EXPECT_EQ(box.call("open_message_file", args("../../etc/passwd", "text/plain")).text, "null");
  const std::filesystem::path folder = temp.path() / ("quenrift-files-" + std::to_string(::geteuid()));
  // The shell is asked to open exactly one path, the written copy.
  ASSERT_EQ(box.fixture.shell.opened, std::vector<std::string>{(folder / "passwd").string()});
  std::ifstream opened(folder / "passwd", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), text);
  struct stat info {};
  ASSERT_EQ(::stat((folder / "passwd").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  struct Row {
    const char* name;
    std::string command, args, error;
  };
  // Error strings ending in "*" are matched as prefixes. The refused requests are the shell
  // script, names the message lacks (sync errors), an unknown account (not_found), a uidValidity
  // of 1 that differs from the folder's (mailbox_changed), a negative size, and a positional
  // request without a file name.
  const std::vector<Row> rows{
      {"runnable file", "open_message_file", args("run.sh", "application/octet-stream"),
       "sync: The attachment could not be opened."},
      {"missing attachment", "open_message_file", args("other.doc", ""), "sync: *"},
      {"missing attachment preview", "message_file_preview", args("other.png", "image/png"), "sync: *"},
      {"unknown account", "message_file_preview",
       R"({"request":["nobody",1,1,"","a.png"]})", "not_found"},
      {"changed folder", "message_file_preview",
       R"({"request":["acc-files",)" + uid + ",1,\"\",\"photo.png\"]}", "mailbox_changed"},
      {"negative size", "open_message_file",
       R"({"request":{"accountId":"acc-files","uid":1,"uidValidity":1,"filename":"a","size":-1}})",
       "Invalid argument `request` of command `open_message_file`*"},
      {"no file name", "message_file_preview", R"({"request":["acc-files",1,1,""]})", "Invalid argument `request`*"},
  };
  for (const Row& row : rows) {
    std::string got = box.error(row.command, row.args);
    if (row.error.ends_with("*")) {
      EXPECT_TRUE(got.starts_with(row.error.substr(0, row.error.size() - 1))) << row.name << ": " << got;
    } else {
      EXPECT_EQ(got, row.error) << row.name;
    }
  }
  // None of the refused requests reached the shell, and the script was never written to disk.
  EXPECT_EQ(box.fixture.shell.opened.size(), 1u) << "nothing refused was opened";
  EXPECT_FALSE(std::filesystem::exists(folder / "run.sh"));

  // A name the list keeps whole but that is longer than a file name may be is written cut from its stem,
  // as the list cuts: the file opens as what it is.
  EXPECT_EQ(box.call("open_message_file", args(long_name, "application/pdf")).text, "null");
  // The 304-byte name was written as 83 characters plus ".pdf", 253 bytes, and that path is the
  // second one opened.
  ASSERT_EQ(box.fixture.shell.opened.size(), 2u);
  EXPECT_EQ(box.fixture.shell.opened.back(), (folder / long_name_written).string());
}

TEST(AttachmentCommands, AMessagesFilesCostOneDownloadOfIt) {
  // Opening a message, asking the previews the reader asks, and opening every file: the server sends the
  // message once, whatever its files are (a file without a preview is never downloaded for one).
  MessageFixture box("acc-once", 24);
  DovecotPeer& peer = DovecotPeer::shared();
  // 2 << 20 gives 2,097,152 varied bytes, which makes the message large enough that a second
  // download would show in the byte count.
  std::string big(2u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::string png = "\x89PNG\r\n\x1a\nimage-bytes";
  const std::string pdf = pdf_page(100, 100);
  const std::vector<MessageFixture::File> files{{"data.bin", "application/octet-stream", big},
                                                {"photo.png", "image/png", png},
                                                {"scan.pdf", "application/pdf", pdf}};
  const std::string raw = MessageFixture::message("Once", "Three files.", files);
  box.fill("INBOX", {{raw, ""}});
  const std::string validity = std::to_string(box.uid_validity("INBOX"));
  const std::string uid = std::to_string(box.uid_of("Once"));
  auto args = [&](const MessageFixture::File& file) {
    return R"({"request":{"accountId":"acc-once","uid":)" + uid + R"(,"uidValidity":)" + validity +
           R"(,"filename":")" + file.name + R"(","contentType":")" + file.type + R"(","size":)" +
           std::to_string(file.bytes.size()) + "}}";
  };
  store_test::TempDir temp;
  box.fixture.shell.temp_root = temp.path();

  // Counts only what the shared server sends to this fixture's user, measured before and after the
  // calls.
  const std::uint64_t before = peer.bytes_sent_to(box.user);
  box.ok("read_message", R"({"request":{"accountId":"acc-once","uid":)" + uid + R"(,"uidValidity":)" + validity + "}}");
  // Previews are asked for every file, including data.bin, which has no preview type.
  for (const auto& file : files) box.ok("message_file_preview", args(file));
  for (const auto& file : files) EXPECT_EQ(box.call("open_message_file", args(file)).text, "null") << file.name;
  const std::uint64_t sent = peer.bytes_sent_to(box.user) - before;

  ASSERT_EQ(box.fixture.shell.opened.size(), files.size());
  // The first path opened is data.bin's, and its bytes must match exactly.
  std::ifstream opened(box.fixture.shell.opened.front(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), big);
  // The byte count must be at least the raw message and less than 1.1 times it; with the 2 MiB
  // file inside, any second fetch would pass the upper bound.
  EXPECT_GE(sent, raw.size());
  EXPECT_LT(sent, raw.size() + raw.size() / 10) << "the message went " << static_cast<double>(sent) / raw.size()
                                                 << " times";
}

}  // namespace
}  // namespace desktop_lib::commands
