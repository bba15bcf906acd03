// The error library of the toolkit additions: its own library number, its strings, and the
// function names its errors carry.
#include <gtest/gtest.h>

#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>

#include "base/errors.h"
#include "tests/support/test_env.h"

namespace {

// Starting the toolkit once serves the whole suite; clearing the queue before each test keeps an
// error left by one test from showing up in the next test's peek or printout.
class ErrorsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vorn_test::StartToolkit(); }
  void SetUp() override { ERR_clear_error(); }
};

// Prints the whole error queue into a memory BIO and returns it as text; ERR_print_errors also
// empties the queue, which is what the last check in the raising test relies on.
std::string PrintErrors() {
  BIO *bio = BIO_new(BIO_s_mem());
  ERR_print_errors(bio);
  char *data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The BIO data has no terminating NUL, so the string is built from the returned length, and it
  // is copied before BIO_free releases the buffer.
  std::string text(data, static_cast<size_t>(len));
  BIO_free(bio);
  return text;
}

TEST_F(ErrorsTest, LibraryOfItsOwn) {
  int lib = vey_ERR_lib();
  EXPECT_GE(lib, ERR_LIB_USER);
  EXPECT_EQ(vey_ERR_lib(), lib);
  // Packing the library number with function and reason 0 asks for the library's own name.
  EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(lib, 0, 0)), "VeySSL additions");
}

TEST_F(ErrorsTest, ReasonStrings) {
  struct {
    int reason;
    const char *text;
  } reasons[] = {
      {VEY_R_FAILED_TO_READ_INITIAL_VALUE, "failed to read initial value"},
      {VEY_R_FAILED_TO_WRITE_INITIAL_VALUE, "failed to write initial value"},
      {VEY_R_FAILED_TO_INITIALIZE_PRNG, "failed to initialize PRNG"},
      {VEY_R_INVALID_STRINGS_NUMBER, "invalid strings number"},
      {VEY_R_EMPTY_VALUE, "empty value"},
  };
  for (const auto &r : reasons) {
    SCOPED_TRACE(r.text);
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(vey_ERR_lib(), 0, r.reason)), r.text);
    // The same numbers in OpenSSL's own libraries keep their own meaning.
    const char *stock = ERR_reason_error_string(ERR_PACK(ERR_LIB_X509V3, 0, r.reason));
    // The same reason number looked up under the X509V3 library must not give this library's text,
    // so strings are kept per library.
    EXPECT_TRUE(stock == nullptr || std::string(stock) != r.text);
  }
}

TEST_F(ErrorsTest, RaisedErrorCarriesLibraryReasonAndFunction) {
  struct {
    int function;
    int reason;
    const char *function_name;
    const char *reason_text;
  } cases[] = {
      {VEY_F_MPRNG_RAND_ADD, VEY_R_FAILED_TO_INITIALIZE_PRNG, "MPRNG_RAND_ADD",
       "failed to initialize PRNG"},
      {VEY_F_V2I_SIGN_TOOL_DESCR, VEY_R_EMPTY_VALUE, "V2I_SIGN_TOOL_DESCR", "empty value"},
      {VEY_F_PKCS12_GEN_MAC_TC26_V1, VEY_R_INVALID_STRINGS_NUMBER, "PKCS12_gen_mac_tc26_v1",
       "invalid strings number"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.function_name);
    VEYerr(c.function, c.reason);
    unsigned long e = ERR_peek_error();
    EXPECT_EQ(ERR_GET_LIB(e), vey_ERR_lib());
    EXPECT_EQ(ERR_GET_REASON(e), c.reason);
    std::string printed = PrintErrors();
    EXPECT_NE(printed.find("VeySSL additions"), std::string::npos) << printed;
    EXPECT_NE(printed.find(c.function_name), std::string::npos) << printed;
    EXPECT_NE(printed.find(c.reason_text), std::string::npos) << printed;
    // Printing emptied the queue, so each case starts clean without relying on SetUp.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

}  // namespace
