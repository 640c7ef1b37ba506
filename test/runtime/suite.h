/*
 * Gives each test its own node with the definition "es" already stored; the base's destructor
 * kills the engines that a test leaves running.
 */
#pragma once

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/runtime/manager_peer.h"
#include "test/runtime/test_node.h"

// What the runtime's end-to-end tests have in common.
namespace tormel::runtime {

using namespace test;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A Node with the one Execution Space "es".
class NodeTest : public ::testing::Test, public TestNode {
 protected:
  // `engine` is the copy from activation; the claim and the record are read afresh from the store.
  void ExpectStopped(const domain::Runtime& engine) {
    const std::string& id = engine.ExecutionSpaceID;
    EXPECT_FALSE(Alive(engine));
    EXPECT_EQ(Claim(id), "");
    const domain::Runtime record = Record(id);
    EXPECT_EQ(record.Observed, domain::kObservedInactive);
    EXPECT_EQ(record.PID, 0);
    EXPECT_EQ(record.StartTicks, 0u);
    EXPECT_EQ(record.InstanceToken, "");
  }

  // Initialised after the TestNode base, whose directory and store Define uses.
  domain::ExecutionSpace space = Define("es");
};

}  // namespace tormel::runtime
