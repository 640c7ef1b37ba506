/*
 * Checks the weight arithmetic, the request that reaches the helper together with what is logged
 * about its answer, and the score set on a real child process.
 */
#include "internal/runtime/balancer.h"

#include "pkg/base/file.h"
#include "pkg/resources/fake_service.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(Balancer, WeighsByProcessorsUnlessTold) {
  EXPECT_EQ(WeightFor({.VCPUs = 0}), 1);
  // 150 processors would weigh 15000, which is cut to the upper limit.
  EXPECT_EQ(WeightFor({.VCPUs = 150}), 10000);
  EXPECT_EQ(WeightFor({.VCPUs = 3, .CPUWeight = 7}), 7);
  EXPECT_EQ(WeightFor({.VCPUs = 3, .CPUWeight = -7}), 300);
  EXPECT_EQ(WeightFor({.VCPUs = 3, .CPUWeight = 20000}), 10000);
}

TEST(Balancer, WarnsOfARefusalButNotOfAnAbsentService) {
  TempDir dir;
  CapturedLog log;
  const Balancer balancer(dir.Path("resourced.sock"), log.logger());
  const domain::ExecutionSpace space{.ID = "es-1",
                                     .Name = "linux1",
                                     .VCPUs = 3,
                                     .MemoryInitialBytes = domain::kGiB,
                                     .MemoryMaximumBytes = 2 * domain::kGiB};

  // Nothing listens at the socket path yet, so both calls meet an absent helper.
  balancer.place(Patiently(), 42, space, "ann");
  balancer.forget("es-1");
  EXPECT_THAT(log.text(), Not(HasSubstr("WARN")));

  // From here on a helper answers at that path and refuses. The balancer made earlier must reach
  // it without being made anew.
  resources::FakeService service(dir.Path("resourced.sock"), R"({"ok":false,"reason":"full"})");
  balancer.place(Patiently(), 42, space, "ann");
  // Both weights are 3 processors times 100, and the memory limit is the 2 GiB maximum plus 512
  // MiB for the engine itself.
  EXPECT_THAT(service.requests(),
              ElementsAre(HasSubstr(R"("es-1","pid":42,"cpu_weight":300,"io_weight":300,)"
                                    R"("memory_high":2684354560,"actor":"ann")")));
  EXPECT_THAT(log.text(), ::testing::ContainsRegex("WARN .* execution_space=linux1 error=full"));
}

TEST(Balancer, RanksAChildFirstForTheOutOfMemoryKiller) {
  Background child(ToolCommand({"sleep", "600"}));
  Balancer("", Logger()).ShedFirst(child.pid());
  // The kernel ends the value it reports with a newline, although none was written.
  EXPECT_EQ(Must(ReadFile(fmt::format("/proc/{}/oom_score_adj", child.pid()))), "300\n");
}

}  // namespace
}  // namespace tormel::runtime
