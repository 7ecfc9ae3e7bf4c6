// Running `kqx` in tests: through runKqx in this process, or as the built program in a child
// process where what counts is the process's (exit status, files left behind).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace kqx {

struct KqxRun {
  int status;
  std::string out, err;
};

inline KqxRun kqx(std::vector<std::string> args) {
  args.insert(args.begin(), "kqx");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = runKqx(int(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

inline std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "kqx_" + name;
}

inline std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = tempPath(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `body` with stdin reading `bytes` through a pipe (at most a pipe's buffer of them).
template <class Body>
auto withStdin(const std::vector<std::uint8_t>& bytes, Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fds[1]);
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  std::cin.clear();
  auto result = body();
  dup2(saved, STDIN_FILENO);
  close(saved);
  std::cin.clear();
  return result;
}

}  // namespace kqx
