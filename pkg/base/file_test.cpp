#include "pkg/base/file.h"

#include <filesystem>

#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel {
namespace {

using namespace test;

TEST(File, ReplacingIsPrivateAndLeavesNothingBehindOnFailure) {
  TempDir dir;
  const std::string path = dir.Write("a/file", "old", 0644);
  EXPECT_OK(ReplaceFile(path, "new"));
  EXPECT_EQ(Must(ReadFile(path)), "new");
  EXPECT_EQ(Must(StatFile(path)).st_mode & 0777, 0600u);

  EXPECT_FALSE(ReplaceFile(dir.Path("a"), "a directory is in the way").ok());
  EXPECT_EQ(std::ranges::distance(std::filesystem::directory_iterator(dir.path())), 1);
  EXPECT_THAT(MakeDirs(path + "/below"), FailsWith("mkdir " + path + ": not a directory"));
}

}  // namespace
}  // namespace tormel
