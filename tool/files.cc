// Whole-file reading and writing for the operation drivers.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tool/signprobe.h"

unsigned char *LoadFile(const char *path, int32_t *size) {
  static const char kName[] = "LoadFile";
  *size = 0;
  struct stat st;
  if (stat(path, &st) != 0) {
    std::printf("\n%s(): failed to stat( '%s' )\n", kName, path);
    return nullptr;
  }
  // The interface carries lengths as signed 32-bit values; a larger file cannot be passed whole.
  if (st.st_size < 0 || st.st_size > INT32_MAX) {
    std::printf("\n%s(): file '%s' is too large ( %lld bytes )\n", kName, path,
                static_cast<long long>(st.st_size));
    return nullptr;
  }
  const auto length = static_cast<size_t>(st.st_size);
  // One byte more than needed, so that an empty file still gives a buffer.
  auto *data = static_cast<unsigned char *>(std::malloc(length + 1));
  if (data == nullptr) {
    std::printf("\n%s(): failed to malloc( %lu )\n", kName, static_cast<unsigned long>(length));
    return nullptr;
  }
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::printf("\n%s(): failed to fopen( '%s' )\n", kName, path);
    std::free(data);
    return nullptr;
  }
  const size_t got = std::fread(data, 1, length, f);
  std::fclose(f);
  if (got != length) {
    std::printf("\n%s(): failed to fread() file '%s'\n", kName, path);
    std::free(data);
    return nullptr;
  }
  *size = static_cast<int32_t>(length);
  return data;
}

int SaveFile(const char *path, const unsigned char *data, int32_t length) {
  static const char kName[] = "SaveFile";
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::printf("\n%s() : failed to open file '%s' for writing\n", kName, path);
    return -1;
  }
  const size_t want = length > 0 ? static_cast<size_t>(length) : 0;
  const size_t put = want > 0 ? std::fwrite(data, 1, want, f) : 0;
  // A write error may only show when the buffered bytes are flushed by fclose.
  const bool closed = std::fclose(f) == 0;
  if (put != want || !closed) {
    std::printf("\n%s() : failed to fwrite() file '%s'\n", kName, path);
    return -1;
  }
  return static_cast<int>(want);
}
