// The trace file: choice of the file, framed entries, debug lines, dumps and toolkit errors.
// Each test case runs in its own process (ctest), since the first chosen file stays.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf_testing.h"

using vorn_test::contains;
using vorn_test::read_file;
using vorn_test::TempDir;

namespace {

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (get_log_file() != nullptr) GTEST_SKIP() << "needs a process of its own (run via ctest)";
    path = dir.file("trace.log");
  }
  std::string text() const { return read_file(path); }
  TempDir dir;
  std::string path;
};

TEST_F(Trace, NothingIsWrittenBeforeAFileIsChosen) {
  log_err("%s() 1 : lost", "f");
  log_write("lost too");
  print_veyssl_errors();
  EXPECT_EQ(get_log_file(), nullptr);
  EXPECT_EQ(log_write_char_array(reinterpret_cast<const unsigned char *>("x"), 1, nullptr), -1);
}

TEST_F(Trace, FirstChoiceWinsAndBannerIsWritten) {
  EXPECT_EQ(set_log(nullptr, "App", 0), -1);
  ASSERT_EQ(set_log(path.c_str(), "App", 0), 0);
  EXPECT_EQ(set_log(dir.file("other.log").c_str(), "App", 0), 1);
  log_write("after");
  EXPECT_FALSE(std::filesystem::exists(dir.file("other.log")));
  const std::string t = text();
  const std::string eq(61, '=');
  EXPECT_EQ(t.rfind(eq + "\n Trace file started on ", 0), 0u) << t;
  EXPECT_TRUE(contains(t, "\n" + eq + "\nafter\n"));
}

TEST_F(Trace, ProcessSuffixIsEightHexDigits) {
  ASSERT_EQ(set_log(path.c_str(), nullptr, 1), 0);
  char expected[64];
  snprintf(expected, sizeof expected, "_%.8x", static_cast<unsigned>(getpid()));
  EXPECT_EQ(std::string(get_log_file()), path + expected);
  EXPECT_EQ(std::string(get_pid_string()).size(), 8u);
  EXPECT_TRUE(std::filesystem::exists(path + expected));
  info("hello");
  EXPECT_TRUE(contains(read_file(path + expected), "UNKNOWNAPP "));
}

TEST_F(Trace, FramedEntriesKeepPercentSigns) {
  ASSERT_EQ(set_log(path.c_str(), "Vorn-SSF", 0), 0);
  const char *caller_text = "100% %s %n %x done";
  log_err("%s() 3 : value '%s'", "fn", caller_text);
  log_message("TAG", caller_text);
  const std::string t = text();
  const std::string dash(61, '-');
  EXPECT_TRUE(contains(t, dash + "\nVorn-SSF "));
  EXPECT_TRUE(contains(t, "\nERROR\nfn() 3 : value '100% %s %n %x done'\n" + dash + "\n")) << t;
  EXPECT_TRUE(contains(t, "\nTAG\n100% %s %n %x done\n" + dash + "\n")) << t;
  detail_log("WARN", "/a/b/file.cc", 42, "text");
  EXPECT_TRUE(contains(text(), "\nWARN file.cc line 42\ntext\n"));
  EXPECT_STREQ(strip_file_name("c:\\x\\y.c"), "y.c");
  EXPECT_STREQ(strip_file_name("plain.c"), "plain.c");
}

TEST_F(Trace, DebugLinesAndDumpsOnlyInDebugMode) {
  ASSERT_EQ(set_log(path.c_str(), "Vorn-SSF", 0), 0);
  const unsigned char bytes[] = {0x01, 0xab, 0xff};
  debug_mode = false;
  dbg("hidden %d", 1);
  dbg_hex_dump(bytes, 3, "id");
  EXPECT_FALSE(contains(text(), "hidden"));
  EXPECT_FALSE(contains(text(), "size=3"));
  debug_mode = true;
  dbg("shown %d%%", 2);
  dbg_hex_dump(bytes, 3, "id");
  EXPECT_TRUE(contains(text(), "\nshown 2%\n"));
  EXPECT_TRUE(contains(text(), "\n\nid: size=3: 01 ab ff\n")) << text();
  std::vector<unsigned char> big(4097, 0x5a);
  dbg_hex_dump(big.data(), 4097, "big");
  EXPECT_FALSE(contains(text(), "big: size=4097"));
  dbg_hex_dump(big.data(), 4096, "big");
  const std::string t = text();
  size_t at = t.find("big: size=4096:");
  ASSERT_NE(at, std::string::npos);
  std::string row = t.substr(at, t.find('\n', at) - at);
  EXPECT_EQ(row.size(), std::string("big: size=4096:").size() + 4096 * 3);
  dbg_print("abcdef", 3, "name");
  EXPECT_TRUE(contains(text(), "\nname='abc'\n"));
  debug_mode = false;
}

TEST_F(Trace, CharArrayAndToolkitErrors) {
  ASSERT_EQ(set_log(path.c_str(), "Vorn-SSF", 0), 0);
  const unsigned char mixed[] = {'o', 'k', 0x01, 0x1f};
  EXPECT_EQ(log_write_char_array(mixed, 4, "lbl"), 0);
  EXPECT_TRUE(contains(text(), " > lbl:ok11f\n"));

  ERR_clear_error();
  print_veyssl_errors();
  EXPECT_TRUE(contains(text(), "------BEGIN VEYSSL ERRORS-----\n-------END VEYSSL ERRORS------\n"));
  ERR_raise_data(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE, "marker-%d", 7);
  print_veyssl_errors();
  EXPECT_EQ(ERR_peek_error(), 0u);
  const std::string t = text();
  size_t begin = t.rfind("------BEGIN VEYSSL ERRORS-----");
  size_t end = t.rfind("-------END VEYSSL ERRORS------");
  ASSERT_LT(begin, end);
  EXPECT_TRUE(contains(t.substr(begin, end - begin), "marker-7"));
}

// A new trace file is readable by its owner only, whatever the process's umask allows.
TEST_F(Trace, NewFileIsPrivate) {
  const mode_t old = umask(0);
  const int rc = set_log(path.c_str(), "Vorn-SSF", 0);
  umask(old);
  ASSERT_EQ(rc, 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(contains(text(), " Trace file started on "));
}

// A trace path that is a symbolic link is never followed: not by lines, dumps, character arrays
// or the toolkit's error block, neither to a file that exists nor to create one.
TEST_F(Trace, SymbolicLinkIsNeverFollowed) {
  const std::string victim = dir.file("victim");
  vorn_test::write_file(victim, "untouched\n");
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);

  ASSERT_EQ(set_log(path.c_str(), "Vorn-SSF", 0), 0);
  debug_mode = true;
  log_write("line");
  log_err("%s() 1 : error", "fn");
  dbg("debug");
  const unsigned char bytes[] = {1, 2, 3};
  dbg_hex_dump(bytes, 3, "dump");
  EXPECT_EQ(log_write_char_array(bytes, 3, "arr"), -1);
  ERR_raise_data(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE, "marker");
  print_veyssl_errors();
  EXPECT_EQ(ERR_peek_error(), 0u);  // the queue is still emptied
  debug_mode = false;
  EXPECT_EQ(read_file(victim), "untouched\n");
}

TEST_F(Trace, DanglingLinkCreatesNothing) {
  const std::string missing = dir.file("created-through-link");
  ASSERT_EQ(symlink(missing.c_str(), path.c_str()), 0);
  ASSERT_EQ(set_log(path.c_str(), "Vorn-SSF", 0), 0);
  log_write("line");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A FIFO (or any file that is not a regular file) never receives the trace, nor blocks it.
TEST_F(Trace, OnlyRegularFilesAreWritten) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(set_log(path.c_str(), "Vorn-SSF", 0), 0);
  log_write("line");
  EXPECT_EQ(log_write_char_array(reinterpret_cast<const unsigned char *>("x"), 1, nullptr), -1);
}

}  // namespace
