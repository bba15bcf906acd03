// Start-up, vector files, peers and small helpers shared by the engine tests.
#ifndef VORN_TESTS_ENGINES_ENGINE_FIXTURE_H
#define VORN_TESTS_ENGINES_ENGINE_FIXTURE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/core/vector_file.h"
#include "tests/support/test_env.h"

namespace vorn_test {

using Bytes = std::vector<uint8_t>;

using vectors::FromHex;
using vectors::ToHex;

// Reads the records of a vector file under tests/vectors: "Key = value" lines, records separated
// by blank lines, "#" comments.
std::vector<std::map<std::string, std::string>> ReadVectors(const std::string &file);

// nettle's GOST R 34.11-2012 of |msg| with a |size|-byte result.
Bytes NettleStreebog(size_t size, const uint8_t *msg, size_t len);

// Writes an openssl configuration file that loads the "gost" engine from libvornssf through the
// dynamic engine, and returns its path.
std::string OpensslEngineConfig(const TempDir &dir);

// The start of a command line that runs the openssl command able to load this build's engine,
// with the configuration file `config` when one is given.
std::string OpensslCommand(const std::string &config = {});

}  // namespace vorn_test

#endif  // VORN_TESTS_ENGINES_ENGINE_FIXTURE_H
