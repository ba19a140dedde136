// A fixture for commands run the way an ordinary user runs them: where the
// tests run as root, the binary runs as "nobody" (uid and gid 65534) in a
// work directory that user owns, so that permissions hold as they do for a
// user; the runner already gives it a shell's signal dispositions.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"

namespace tarnwick::fault {

inline constexpr uid_t kNobody = 65534;

class UserEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!asRoot()) return;
    ASSERT_EQ(::chown(dir_.path().c_str(), kNobody, kNobody), 0);
    fs::permissions(dir_.path().parent_path(), fs::perms::others_exec, fs::perm_options::add);
  }

  static bool asRoot() { return ::geteuid() == 0; }

  // The binary, as the user; status 125 when the switch of user failed.
  static RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    if (asRoot()) options.as(kNobody, kNobody);
    return runTarnwick(args, options);
  }

  // A fixture file the user owns, as if the user had written it.
  static void writeUserFile(const fs::path& path, std::string_view bytes) {
    writeBytes(path, bytes);
    if (asRoot()) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
  }
  static void writeUserFile(const fs::path& path, const Bytes& bytes) {
    writeUserFile(path,
                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  test::TempDir dir_;
};

}  // namespace tarnwick::fault
