// Gives every test process a temporary folder of its own: CTest runs the tests of one executable
// in parallel processes, and fixtures that write the same file name into a shared folder would
// read each other's half-written files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateTempDir {
 public:
  PrivateTempDir() {
    std::string pattern = ::testing::TempDir() + "kqx-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;  // keep the shared folder then
    path_ = pattern;
    owner_ = ::getpid();
    ::setenv("TEST_TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTempDir() {
    if (path_.empty() || ::getpid() != owner_) return;  // a forked child leaves it alone
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

 private:
  std::string path_;
  pid_t owner_ = 0;
};

const PrivateTempDir folder;

}  // namespace
