// What libvornssf shows a host: the exported names against the checked-in list, the generator's
// names as libmprng exports them, and nothing that runs when the library is loaded (no
// namespace-scope objects with constructors or destructors).
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kLibrary = std::string(VORN_BINARY_DIR) + "/libvornssf.so";
const std::string kList = std::string(VORN_SOURCE_DIR) + "/tests/ssf/exported_symbols.txt";

// The parts of a 64-bit ELF shared object the tests read.
struct Elf {
  std::vector<char> bytes;
  const Elf64_Ehdr *header() const { return reinterpret_cast<const Elf64_Ehdr *>(bytes.data()); }
  const Elf64_Shdr *sections() const {
    return reinterpret_cast<const Elf64_Shdr *>(bytes.data() + header()->e_shoff);
  }
  const Elf64_Shdr *section(const char *name) const {
    const Elf64_Shdr *s = sections();
    const char *names = bytes.data() + s[header()->e_shstrndx].sh_offset;
    for (int i = 0; i < header()->e_shnum; ++i)
      if (std::strcmp(names + s[i].sh_name, name) == 0) return &s[i];
    return nullptr;
  }
  // The defined global and weak names of a symbol table, with default or protected visibility.
  std::set<std::string> defined(const char *table, const char *strings) const {
    std::set<std::string> out;
    const Elf64_Shdr *sym = section(table), *str = section(strings);
    if (sym == nullptr || str == nullptr) return out;
    auto *first = reinterpret_cast<const Elf64_Sym *>(bytes.data() + sym->sh_offset);
    for (size_t i = 0; i < sym->sh_size / sizeof(Elf64_Sym); ++i) {
      const Elf64_Sym &s = first[i];
      const int bind = ELF64_ST_BIND(s.st_info), vis = ELF64_ST_VISIBILITY(s.st_other);
      if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (vis != STV_DEFAULT && vis != STV_PROTECTED) continue;
      const std::string name = bytes.data() + str->sh_offset + s.st_name;
      // AddressSanitizer's one-definition-rule markers of exported variables.
      if (name.rfind("__odr_asan", 0) == 0) continue;
      out.insert(name);
    }
    return out;
  }
  // The symbol type (STT_FUNC, STT_OBJECT, ...) of each defined global or weak name.
  std::map<std::string, int> kinds(const char *table, const char *strings) const {
    std::map<std::string, int> out;
    const Elf64_Shdr *sym = section(table), *str = section(strings);
    if (sym == nullptr || str == nullptr) return out;
    auto *first = reinterpret_cast<const Elf64_Sym *>(bytes.data() + sym->sh_offset);
    for (size_t i = 0; i < sym->sh_size / sizeof(Elf64_Sym); ++i) {
      const Elf64_Sym &s = first[i];
      const int bind = ELF64_ST_BIND(s.st_info);
      if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      const std::string name = bytes.data() + str->sh_offset + s.st_name;
      if (name.rfind("__odr_asan", 0) == 0) continue;
      out[name] = ELF64_ST_TYPE(s.st_info);
    }
    return out;
  }
  // Every name of the full symbol table, local ones included.
  std::vector<std::string> all_names() const {
    std::vector<std::string> out;
    const Elf64_Shdr *sym = section(".symtab"), *str = section(".strtab");
    if (sym == nullptr || str == nullptr) return out;
    auto *first = reinterpret_cast<const Elf64_Sym *>(bytes.data() + sym->sh_offset);
    for (size_t i = 0; i < sym->sh_size / sizeof(Elf64_Sym); ++i)
      out.emplace_back(bytes.data() + str->sh_offset + first[i].st_name);
    return out;
  }
};

Elf load(const std::string &path = kLibrary) {
  Elf elf;
  std::ifstream in(path, std::ios::binary);
  elf.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return elf;
}

bool valid(const Elf &elf) {
  return elf.bytes.size() > sizeof(Elf64_Ehdr) &&
         std::memcmp(elf.bytes.data(), ELFMAG, SELFMAG) == 0 &&
         elf.header()->e_ident[EI_CLASS] == ELFCLASS64 &&
         elf.header()->e_shoff + elf.header()->e_shnum * sizeof(Elf64_Shdr) <= elf.bytes.size();
}

std::set<std::string> checked_in_list() {
  std::set<std::string> names;
  std::ifstream in(kList);
  for (std::string line; std::getline(in, line);) {
    line.erase(
        std::find_if(line.rbegin(), line.rend(), [](unsigned char c) { return !std::isspace(c); })
            .base(),
        line.end());
    if (!line.empty() && line[0] != '#') names.insert(line);
  }
  return names;
}

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names) out += "\n  " + n;
  return out;
}

TEST(LibraryExports, ExactlyTheCheckedInNames) {
  const Elf elf = load();
  ASSERT_TRUE(valid(elf)) << kLibrary;
  const std::set<std::string> exported = elf.defined(".dynsym", ".dynstr");
  const std::set<std::string> expected = checked_in_list();
  ASSERT_FALSE(expected.empty()) << kList;
  std::vector<std::string> extra, missing;
  std::set_difference(exported.begin(), exported.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), exported.begin(), exported.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << "exported but not in " << kList
                             << " (an internal helper marked VORN_EXPORT?):" << joined(extra);
  EXPECT_TRUE(missing.empty()) << "listed but no longer exported:" << joined(missing);
  // The host binds the seventeen entry points by these names.
  for (const char *name :
       {"SsfVersion", "SsfQueryProperties", "SsfSign", "SsfAddSign", "SsfVerify", "SsfEnvelope",
        "SsfDevelope", "SsfDigest", "SsfEncode", "SsfDecode", "SsfEnhanceSignatures",
        "SsfNEWSigRcpSsfInfo", "SsfINSSigRcpSsfInfo", "SsfDELSigRcpSsfInfo",
        "SsfDELSigRcpSsfInfoList", "SsfDELSsfOctetstring", "GetSignerErrorMessage"})
    EXPECT_TRUE(exported.count(name)) << name;
  // C linkage only: no mangled C++ name leaves the library.
  for (const std::string &name : exported) EXPECT_NE(name.rfind("_Z", 0), 0u) << name;
}

// libvornssf carries its own copy of the generator and exports it under the names libmprng
// exports, each as the same kind of symbol; the time source answers through either library.
TEST(LibraryExports, GeneratorNamesAsLibmprng) {
  const std::string mprng_path = std::string(VORN_BINARY_DIR) + "/libmprng.so";
  const Elf ssf = load(), mprng = load(mprng_path);
  ASSERT_TRUE(valid(ssf)) << kLibrary;
  ASSERT_TRUE(valid(mprng)) << mprng_path;
  const std::map<std::string, int> ours = ssf.kinds(".dynsym", ".dynstr");
  const std::map<std::string, int> theirs = mprng.kinds(".dynsym", ".dynstr");
  for (const char *name :
       {"MPRNG_init", "MPRNG_init_ex", "MPRNG_get_random_bytes", "MPRNG_TZ_by_id",
        "MPRNG_TZ_by_name", "MPRNG_Gost_Gamm_rng_m", "make_little_test", "make_big_test",
        "mprng_rng_gamm", "mprng_rng_make_new_seed", "mprng_rng_init_iv",
        "mprng_rng_init_iv_by_time", "mprng_rng_change", "cross_gettimeofday", "MPRNG_TZ_28147_89"})
    EXPECT_TRUE(theirs.count(name)) << "libmprng lacks " << name;
  for (const auto &[name, kind] : theirs) {
    const auto it = ours.find(name);
    ASSERT_NE(it, ours.end()) << "libvornssf does not export " << name;
    EXPECT_EQ(it->second, kind) << name;
  }
  // cross_gettimeofday of each library tells the time of day.
  for (const std::string &path : {kLibrary, mprng_path}) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using TimeOfDay = void (*)(uint32_t *, uint32_t *);
    auto now = reinterpret_cast<TimeOfDay>(dlsym(handle, "cross_gettimeofday"));
    ASSERT_NE(now, nullptr) << path;
    uint32_t seconds = 0, microseconds = 1000000;
    now(&seconds, &microseconds);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    EXPECT_LE(static_cast<long>(tv.tv_sec) - static_cast<long>(seconds), 1L) << path;
    EXPECT_GE(static_cast<long>(tv.tv_sec), static_cast<long>(seconds)) << path;
    EXPECT_LT(microseconds, 1000000u) << path;
    dlclose(handle);
  }
}

TEST(LibraryExports, NothingRunsWhenLoaded) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer adds constructors of its own that register the globals";
#endif
  const Elf elf = load();
  ASSERT_TRUE(valid(elf)) << kLibrary;
  // A namespace-scope object with a constructor or destructor shows as a static initialiser
  // function (_GLOBAL__sub_I_...) and as an extra entry of .init_array, beside the compiler's
  // single frame_dummy entry; .ctors and .dtors are not used at all.
  const std::vector<std::string> names = elf.all_names();
  ASSERT_FALSE(names.empty()) << "the library has no symbol table (stripped?)";
  for (const std::string &name : names) {
    EXPECT_EQ(name.find("_GLOBAL__sub_I"), std::string::npos) << name;
    EXPECT_EQ(name.find("_GLOBAL__sub_D"), std::string::npos) << name;
  }
  const Elf64_Shdr *init = elf.section(".init_array");
  if (init != nullptr) {
    EXPECT_LE(init->sh_size, sizeof(Elf64_Addr)) << "constructors in .init_array";
  }
  const Elf64_Shdr *fini = elf.section(".fini_array");
  if (fini != nullptr) {
    EXPECT_LE(fini->sh_size, sizeof(Elf64_Addr)) << "destructors in .fini_array";
  }
  EXPECT_EQ(elf.section(".ctors"), nullptr);
  EXPECT_EQ(elf.section(".dtors"), nullptr);
}

}  // namespace
