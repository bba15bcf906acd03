// The tables of the guide in docs/ against the code they describe: the result codes of
// docs/result-codes.md against the code tables of ssf/ssf.h, the texts GetSignerErrorMessage of
// the built provider returns and the texts signprobe prints; the settings of docs/configuration.md
// against the keys start-up reads, the defaults it reports in its trace, and the configuration
// samples of the guide against what the provider reads of them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ssf/ssf.h"
#include "tests/tool/run_program.h"

namespace {

const std::string kSource = VORN_SOURCE_DIR;
const std::string kProvider = std::string(VORN_BINARY_DIR) + "/libvornssf.so";

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trim(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A cell without its blanks and the backquotes of inline code.
std::string cell_text(const std::string &cell) {
  std::string text = trim(cell);
  if (text.size() >= 2 && text.front() == '`' && text.back() == '`')
    text = text.substr(1, text.size() - 2);
  return text;
}

// The rows (cells split at '|') of the Markdown table that follows the marker line `marker` in
// the page, header and separator left out.
std::vector<std::vector<std::string>> table_after(const std::string &page,
                                                  const std::string &marker) {
  const std::vector<std::string> lines = lines_of(read_file(kSource + "/docs/" + page));
  std::vector<std::vector<std::string>> rows;
  size_t i = 0;
  while (i < lines.size() && trim(lines[i]) != marker) ++i;
  if (i == lines.size()) return rows;
  for (++i; i < lines.size() && trim(lines[i]).empty(); ++i) {
  }
  for (size_t n = 0; i < lines.size() && !lines[i].empty() && lines[i][0] == '|'; ++i, ++n) {
    if (n < 2) continue;  // header and separator
    std::vector<std::string> cells;
    std::string line = lines[i].substr(1);
    for (size_t bar; (bar = line.find('|')) != std::string::npos; line.erase(0, bar + 1))
      cells.push_back(cell_text(line.substr(0, bar)));
    rows.push_back(cells);
  }
  return rows;
}

// The named constants of ssf/ssf.h whose names begin with prefix, as its code tables declare them.
std::map<std::string, int> header_constants(const std::string &prefix) {
  std::map<std::string, int> declared;
#define VORN_NAMED(name, value, ...) declared[#name] = name;
  SSF_API_CODES(VORN_NAMED)
  SSF_REC_CODES(VORN_NAMED)
  SSF_RES_CODES(VORN_NAMED, SSF_CODE_OMITTED)
#undef VORN_NAMED
  std::map<std::string, int> constants;
  for (const auto &[name, value] : declared)
    if (name.rfind(prefix, 0) == 0) constants[name] = value;
  return constants;
}

// Rows give (code, name) pairs; every name must be the header's constant of that code, and every
// constant of the header with that prefix must have its row.
void expect_names_match_header(const std::vector<std::vector<std::string>> &rows,
                               const std::string &prefix) {
  const std::map<std::string, int> constants = header_constants(prefix);
  ASSERT_FALSE(constants.empty()) << prefix;
  std::set<std::string> named;
  for (const auto &row : rows) {
    ASSERT_GE(row.size(), 2u);
    if (row[1].empty()) continue;
    SCOPED_TRACE(row[1]);
    named.insert(row[1]);
    const auto it = constants.find(row[1]);
    ASSERT_NE(it, constants.end()) << "not in ssf/ssf.h";
    EXPECT_EQ(std::to_string(it->second), row[0]);
  }
  for (const auto &[name, value] : constants) {
    EXPECT_TRUE(named.count(name)) << name << " has no row";
  }
}

TEST(GuideResultCodes, RecordTextsAreTheProvidersOwn) {
  const auto rows = table_after("result-codes.md", "<!-- codes: record -->");
  ASSERT_FALSE(rows.empty());
  void *library = dlopen(kProvider.c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  using Message = const char *(*)(uint32_t);
  auto message = reinterpret_cast<Message>(dlsym(library, "GetSignerErrorMessage"));
  ASSERT_NE(message, nullptr);
  std::set<uint32_t> documented;
  for (const auto &row : rows) {
    ASSERT_GE(row.size(), 3u);
    SCOPED_TRACE(row[0]);
    const uint32_t code = static_cast<uint32_t>(std::stoul(row[0]));
    EXPECT_TRUE(documented.insert(code).second) << "two rows";
    EXPECT_EQ(row[2], message(code));
  }
  // Every code the provider has a text for has its row.
  const std::string unknown = message(0xFFFFFFFFu);
  for (uint32_t code = 0; code < 4096; ++code) {
    if (unknown != message(code)) {
      EXPECT_TRUE(documented.count(code)) << code << " has no row";
    }
  }
  expect_names_match_header(rows, "SSF_RES_");
  dlclose(library);
}

TEST(GuideResultCodes, ReturnCodesAreTheHeadersAndSignprobePrintsTheirTexts) {
  const auto rows = table_after("result-codes.md", "<!-- codes: return -->");
  ASSERT_FALSE(rows.empty());
  expect_names_match_header(rows, "SSF_API_");
  // signprobe prints the text of the code a call returned; the stand-in provider returns the
  // code it is told to.
  ScratchDir scratch;
  const std::string in = scratch.path() + "/in.txt";
  write_file(in, "document");
  for (const auto &row : rows) {
    SCOPED_TRACE(row[0]);
    const ProgramResult r =
        run_program(SIGNPROBE,
                    {"-library", STUB_PROVIDER, "-sign", "-id", "a", "-profile", "b", "-password",
                     "c", "-in_file", in, "-out_file", scratch.path() + "/out"},
                    {{"SSF_STUB_RC", "SsfSign=" + row[0]}}, scratch.path());
    EXPECT_NE(r.out.find("Result:\n" + row[2] + " (" + row[0] + "):\n"), std::string::npos)
        << r.out;
  }
}

TEST(GuideResultCodes, ListCodesAreTheHeaders) {
  const auto rows = table_after("result-codes.md", "<!-- codes: list -->");
  ASSERT_FALSE(rows.empty());
  expect_names_match_header(rows, "SSF_REC_");
}

// One setting of docs/configuration.md: its heading `section:name`, the text of its "Default:"
// line (the value alone when it is written as code, such as `30`) and its example line.
struct Setting {
  std::string section, name, default_text, example;
};

std::vector<Setting> documented_settings() {
  std::vector<Setting> settings;
  const std::regex heading("^### `(\\w+):(\\w+)`$");
  const std::regex default_line("^- Default: (?:`([^`]*)`|(.+))$");
  const std::regex example_line("^- Example: `([^`]*)`$");
  bool in_setting = false;  // the lines belong to the last setting read
  for (const std::string &line : lines_of(read_file(kSource + "/docs/configuration.md"))) {
    std::smatch m;
    if (line.rfind("#", 0) == 0) {
      in_setting = std::regex_search(line, m, heading);
      if (in_setting) settings.push_back({m[1], m[2], "", ""});
    } else if (in_setting && std::regex_search(line, m, default_line)) {
      settings.back().default_text = m[1].matched ? m[1].str() : m[2].str();
    } else if (in_setting && std::regex_search(line, m, example_line)) {
      settings.back().example = m[1];
    }
  }
  return settings;
}

// Starts the built provider once with the configuration text (log_dir pointing into the scratch
// directory is added first) and returns its trace.
std::string start_up_trace(const ScratchDir &scratch, const std::string &name,
                           const std::string &config) {
  const std::string dir = scratch.path() + "/" + name;
  std::filesystem::create_directories(dir);
  write_file(dir + "/vorn-ssf-server.cfg", "log_dir = " + dir + "\n" + config);
  const ProgramResult r = run_program(SIGNPROBE, {"-library", kProvider, "-version"},
                                      {{"DIR_LIBRARY", dir}}, scratch.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string trace;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("vorn-ssf-server.log", 0) == 0)
      trace += read_file(entry.path().string());
  }
  EXPECT_FALSE(trace.empty()) << "no trace in " << dir;
  EXPECT_EQ(trace.find("cannot be parsed"), std::string::npos) << trace;
  return trace;
}

TEST(GuideSettings, EverySettingStartUpReadsIsDocumented) {
  std::set<std::string> documented;
  for (const Setting &s : documented_settings())
    EXPECT_TRUE(documented.insert(s.section + ":" + s.name).second) << s.name << " twice";
  // The keys are the string literals "section:name" of the configuration module's sources.
  std::set<std::string> read;
  std::string sources;
  for (const auto &entry : std::filesystem::directory_iterator(kSource + "/ssf/config")) {
    if (entry.path().extension() == ".cc") sources += read_file(entry.path().string());
  }
  const std::regex key("\"((common|cades|proxy|hok):\\w+)\"");
  for (std::sregex_iterator it(sources.begin(), sources.end(), key), end; it != end; ++it)
    read.insert((*it)[1]);
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(documented, read);
  EXPECT_NE(sources.find("\"cdp_forwarding\""), std::string::npos);
  EXPECT_NE(read_file(kSource + "/docs/configuration.md").find("### `[cdp_forwarding]`"),
            std::string::npos);
}

TEST(GuideSettings, EveryDocumentedSettingHasItsDefaultAndExample) {
  const std::vector<Setting> settings = documented_settings();
  ASSERT_FALSE(settings.empty());
  for (const Setting &s : settings) {
    SCOPED_TRACE(s.name);
    EXPECT_FALSE(s.default_text.empty());
    EXPECT_FALSE(s.example.empty());
    EXPECT_EQ(s.example.rfind(s.name + " = ", 0), 0u) << s.example;
  }
}

// The trace names the value each setting took ("timeout is 30", "max_tsp_ocsp_diff = 60",
// "debug_mode is 'off'"); with no settings in the file those are the defaults.
TEST(GuideSettings, DocumentedDefaultsAreTheOnesStartUpReports) {
  ScratchDir scratch;
  const std::string trace = start_up_trace(scratch, "empty", "");
  std::map<std::string, std::string> documented;
  for (const Setting &s : documented_settings()) documented[s.name] = s.default_text;
  const std::regex value_line("^init_lib\\(\\) : (\\w+) (?:is '([^']*)'|is (-?\\d+)|= (-?\\d+))$");
  int compared = 0;
  for (const std::string &line : lines_of(trace)) {
    std::smatch m;
    if (!std::regex_search(line, m, value_line)) continue;
    SCOPED_TRACE(line);
    const auto it = documented.find(m[1]);
    ASSERT_NE(it, documented.end()) << "the trace reports a setting the guide lacks";
    std::string value = m[2].matched ? m[2].str() : m[3].matched ? m[3].str() : m[4].str();
    if (value == "on") value = "yes";
    if (value == "off") value = "no";
    EXPECT_EQ(it->second, value);
    ++compared;
  }
  EXPECT_GT(compared, 0) << trace;
}

// A configuration made of every setting's example (trace settings aside, which would move the
// trace): the file parses and start-up finds every one of them.
TEST(GuideSettings, DocumentedExamplesAreRead) {
  std::map<std::string, std::string> sections;
  for (const Setting &s : documented_settings()) {
    if (s.name == "write_log" || s.name == "log_dir" || s.name == "server_mode") continue;
    sections[s.section] += s.example + "\n";
  }
  std::string config;
  for (const auto &[section, body] : sections) config += "[" + section + "]\n" + body;
  const std::string doc = read_file(kSource + "/docs/configuration.md");
  const std::regex forwarding("### `\\[cdp_forwarding\\]`[^]*?- Example: `([^`]*)`");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(doc, m, forwarding));
  config += "[cdp_forwarding]\n" + m[1].str() + "\n";
  ScratchDir scratch;
  const std::string trace = start_up_trace(scratch, "examples", config);
  EXPECT_EQ(trace.find("parameter not found"), std::string::npos) << config << trace;
  EXPECT_NE(trace.find("CDP [00]"), std::string::npos) << trace;
}

// The ```ini blocks marked <!-- config --> in the guide name documented settings only, parse, and
// start-up reads each of their settings.
TEST(GuideSettings, ConfigurationSamplesUseDocumentedSettingsThatStartUpReads) {
  std::set<std::string> documented;
  for (const Setting &s : documented_settings()) documented.insert(s.section + ":" + s.name);
  int samples = 0;
  ScratchDir scratch;
  for (const auto &entry : std::filesystem::directory_iterator(kSource + "/docs")) {
    const std::vector<std::string> lines = lines_of(read_file(entry.path().string()));
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (trim(lines[i]) != "<!-- config -->") continue;
      SCOPED_TRACE(entry.path().filename().string() + ":" + std::to_string(i + 1));
      ASSERT_EQ(lines[i + 1], "```ini");
      std::string section, config;
      std::vector<std::string> keys;
      for (size_t j = i + 2; j < lines.size() && lines[j] != "```"; ++j) {
        const std::string line = trim(lines[j]);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
          section = line.substr(1, line.find(']') - 1);
        } else if (section != "cdp_forwarding") {
          const std::string key = section + ":" + trim(line.substr(0, line.find('=')));
          EXPECT_TRUE(documented.count(key)) << key << " is no documented setting";
          // The trace goes to the scratch directory.
          if (key == "common:log_dir") continue;
          keys.push_back(key);
        }
        config += line + "\n";
      }
      const std::string trace =
          start_up_trace(scratch, "sample" + std::to_string(++samples), "[common]\n" + config);
      for (const std::string &key : keys) {
        EXPECT_EQ(trace.find("'" + key + "' parameter not found"), std::string::npos) << key;
      }
    }
  }
  EXPECT_GT(samples, 0);
}

}  // namespace
