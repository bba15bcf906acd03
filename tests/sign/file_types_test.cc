// Every file the provider reads by path, replaced by a FIFO that nobody writes to, a directory or
// a device that never ends: signing through signprobe, as a host would, returns at once with the
// code of a file that cannot be read. Each run has a watchdog, so a call that blocks fails the
// test instead of hanging it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "signing_env.h"

namespace signing {
namespace {

constexpr int kWatchdogSeconds = 30;

enum class Kind { kFifo, kDirectory, kDevice };

const char *kind_name(Kind kind) {
  switch (kind) {
    case Kind::kFifo:
      return "FIFO";
    case Kind::kDirectory:
      return "directory";
    case Kind::kDevice:
      return "device";
  }
  return "";
}

// A FIFO, an empty directory, or a symbolic link to /dev/zero at `path`.
bool make_special(Kind kind, const std::string &path) {
  switch (kind) {
    case Kind::kFifo:
      return mkfifo(path.c_str(), 0600) == 0;
    case Kind::kDirectory:
      return mkdir(path.c_str(), 0700) == 0;
    case Kind::kDevice:
      return symlink("/dev/zero", path.c_str()) == 0;
  }
  return false;
}

// One setting that names a file. In `config` (lines of section "common") and `profile`, "@"
// stands for the special file, placed as `file` in the case directory, which is also
// DIR_LIBRARY and the trace directory.
struct Setting {
  std::string what, file, config, profile;
  bool toolkit_config;  // VEYSSL_CONF names the special file
  int rc;
  const char *result;  // the record's result as signprobe prints it; null on success
};

std::string with_file(std::string text, const std::string &path) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size()))
    text.replace(at, 1, path);
  return text;
}

TEST(FileTypes, EveryPathSettingRefusesWhatIsNoRegularFile) {
  const std::string pem = pem_profile("signer");
  const std::vector<Setting> settings = {
      {"configuration file", "vorn-ssf-server.cfg", "", pem, false, 5,
       "Certificate not found (26)"},
      {"certfile=", "cert.pem", "", "certfile=@,keyfile=" + fx("signer.key"), false, 5,
       "Security profile not usable (24)"},
      {"keyfile=", "key.pem", "", "certfile=" + fx("signer.pem") + ",keyfile=@", false, 5,
       "Security profile not usable (24)"},
      {"PKCS#12 profile", "signer.p12", "", "@", false, 5, "Security profile not found (23)"},
      {"common:ca_file", "ca.pem", "cert_check_options = check_chain\nca_file = @\n", pem, false, 5,
       "Certificate not found (26)"},
      {"token= module", "module.so", "", "token=@", false, 5, "Security profile not found (23)"},
      {"toolkit configuration (VEYSSL_CONF)", "veyssl.cnf", "", pem, true, 0, nullptr},
      {"trace file", "vorn-ssf-server.log", "", pem, false, 0, nullptr},
  };
  for (const Setting &s : settings) {
    for (Kind kind : {Kind::kFifo, Kind::kDirectory, Kind::kDevice}) {
      SCOPED_TRACE(s.what + " as " + kind_name(kind));
      vorn_test::TempDir dir;
      const std::string special = dir.file(s.file);
      ASSERT_TRUE(make_special(kind, special));
      if (s.file != "vorn-ssf-server.cfg")
        vorn_test::write_file(
            dir.file("vorn-ssf-server.cfg"),
            "[common]\nlog_dir = " + dir.path() + "\n" + with_file(s.config, special));
      vorn_test::write_file(dir.file("doc.txt"), "document\n");
      const std::string command =
          "timeout -s KILL " + std::to_string(kWatchdogSeconds) + " env DIR_LIBRARY='" +
          dir.path() + "' VEYSSL_CONF='" + (s.toolkit_config ? special : dir.file("absent.cnf")) +
          "' " + VORN_BINARY_DIR + "/signprobe -library " + VORN_BINARY_DIR +
          "/libvornssf.so -sign -id " + sha1_id("signer") + " -profile '" +
          with_file(s.profile, special) + "' -password secret -in_file " + dir.file("doc.txt") +
          " -out_file " + dir.file("doc.p7s") + " 2>&1";
      std::string output;
      const auto started = std::chrono::steady_clock::now();
      const int rc = vorn_test::run(command, &output);
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_NE(rc, 137) << "blocked for " << kWatchdogSeconds << " s\n" << output;
      EXPECT_EQ(rc, s.rc) << output;
      if (s.result != nullptr)
        EXPECT_TRUE(vorn_test::contains(output, std::string("Result: ") + s.result)) << output;
      else
        EXPECT_TRUE(vorn_test::contains(output, "SUCCESS")) << output;
      EXPECT_LT(took, std::chrono::seconds(kWatchdogSeconds));
    }
  }
}

}  // namespace
}  // namespace signing
