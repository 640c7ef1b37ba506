#include "pkg/base/error.h"

#include <memory>

#include "pkg/base/result.h"
#include "test/support/expect.h"

namespace tormel {
namespace {

using namespace test;

constexpr ErrorClass kErrMissing{"not found"};
constexpr ErrorClass kErrNamesake{"not found"};

TEST(Error, ClassesAndDetailsAreFoundThroughEveryWrap) {
  Error inner = Errorf("{}: pool {}: {}", kErrMissing, "main", Error::FromErrno(EACCES));
  Error outer = Error::WithDetail("locked", 42, {inner}).Wrap("preparing").Wrap("activating es-1");

  EXPECT_EQ(inner.message(), "not found: pool main: permission denied");
  EXPECT_EQ(outer.message(), "activating es-1: preparing: locked");
  EXPECT_TRUE(outer.Is(kErrMissing));
  EXPECT_FALSE(outer.Is(kErrNamesake)) << "a class is not its text";
  EXPECT_TRUE(outer.IsErrno(EACCES));
  EXPECT_FALSE(outer.IsErrno(ENOENT));
  EXPECT_THAT(outer.As<int>(), ::testing::Pointee(42));
  EXPECT_EQ(inner.As<int>(), nullptr);
  EXPECT_FALSE(Errorf("quoting {}", inner.message()).Is(kErrMissing));
}

TEST(Result, TryYieldsTheValueOrReturnsTheWrappedError) {
  auto find = [](bool present) -> Result<std::unique_ptr<int>> {
    if (!present) return kErrMissing;
    return std::make_unique<int>(7);
  };
  auto twice = [&](bool present) -> Result<int> {
    return 2 * *TRY(find(present).Wrap("finding {}", "it"));
  };
  EXPECT_EQ(Must(twice(true)), 14);
  EXPECT_THAT(twice(false), FailsWith("finding it: not found"));
  EXPECT_THAT(twice(false), FailsAs(kErrMissing));
}

}  // namespace
}  // namespace tormel
