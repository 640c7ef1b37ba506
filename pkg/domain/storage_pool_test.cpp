/*
 * Checks the default iSCSI port and the rules for pool directories. The path test changes the
 * process-wide list of protected paths and has to restore it.
 */
#include "pkg/domain/storage_pool.h"

#include "pkg/base/defer.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using Cases = std::initializer_list<std::pair<std::string, std::string>>;

TEST(StoragePool, ThePortalGetsTheDefaultPortWhenItHasNone) {
  // An empty portal stays empty instead of turning into a bare port.
  for (const auto& [portal, address] : Cases{{"", ""},
                                             {"192.0.2.5", "192.0.2.5:3260"},
                                             {"192.0.2.5:3261", "192.0.2.5:3261"},
                                             {"fd00::5", "[fd00::5]:3260"},
                                             {"[fd00::5]", "[fd00::5]:3260"},
                                             {"[fd00::5]:3261", "[fd00::5]:3261"}}) {
    EXPECT_EQ(StoragePool{.Portal = portal}.PortalAddress(), address);
  }
}

TEST(PoolPathProblem, KeepsPoolsOutOfTheSystemAndOfTheDaemonsState) {
  // The next call replaces this list, which is why a path below "/srv/forgotten" is accepted
  // further down.
  ProtectPaths({"/srv/forgotten"});
  // The first two entries are skipped as not absolute, and the third is stored as "/var/lib/x".
  ProtectPaths({"", "relative", "/var//lib/x/"});
  // Clears the list when the test ends, so that it cannot affect tests that run later in this
  // process.
  Defer unprotect([] { ProtectPaths({}); });

  const std::string overlap = "must not overlap the directories TORMEL keeps its own state in";
  // "/var/lib/xy" and "/lib64x" begin with the text of a forbidden directory but are siblings of
  // it, so containment must be judged by whole path components.
  for (const auto& [path, problem] : Cases{
           {"", "must be an absolute path"},
           {"srv/pools", "must be an absolute path"},
           {"/srv/a,b", "must not contain a comma or a control character"},
           {"/srv/a\x7f", "must not contain a comma or a control character"},
           {"/srv/../srv", "must not contain \"..\""},
           {"//", "must not be the root directory"},
           {"/.//usr/local/pools", "must not be inside /usr"},
           {"/lib64", "must not be inside /lib64"},
           {"/var/lib", overlap},
           {"/var/lib/x/pools", overlap},
           {"/var/lib/xy", ""},
           {"/lib64x", ""},
           {"/srv/forgotten/données", ""},
       }) {
    EXPECT_EQ(PoolPathProblem(path), problem) << path;
  }
}

}  // namespace
}  // namespace tormel::domain
