/*
 * Checks what the shared connection promises: how errors are classified, that values come back
 * whole, that failed transactions vanish, and that waiting and closing end in errors. Every test
 * starts with its own in-memory database and a table holding the single row ("a", 1), so a count
 * of 1 means that nothing was added.
 */
#include "internal/store/database.h"

#include <latch>
#include <limits>
#include <thread>

#include "internal/store/store_fixture.h"

namespace tormel::store {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest() {
    Must(database.Exec(ctx, "CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER NOT NULL UNIQUE)"));
    Must(database.Exec(ctx, kInsert, {"a", 1}));
  }
  int Rows() { return Must(database.Get<int>(ctx, "SELECT count(*) FROM t", {})); }

  static constexpr char kInsert[] = "INSERT INTO t VALUES (?, ?)";
  static constexpr char kSelect[] = "SELECT n FROM t WHERE id = ?";
  const Context ctx{};
  Database database{Must(Connection::Open(":memory:"))};
};

TEST_F(DatabaseTest, ClassifiesOnlyUniquenessAsConflict) {
  // The first insert repeats only the primary key and the second only `n`; both count as
  // conflicts. The NOT NULL failure below carries no conflict prefix.
  EXPECT_THAT(database.Exec(ctx, kInsert, {"a", 2}), FailsAs(ErrConflict));
  EXPECT_THAT(database.Exec(ctx, kInsert, {"b", 1}), FailsAs(ErrConflict));
  EXPECT_THAT(database.Exec(ctx, kInsert, {"b", 1}),
              FailsWith("conflict: UNIQUE constraint failed: t.n"));
  EXPECT_THAT(database.Exec(ctx, "INSERT INTO t VALUES ('b', NULL)"),
              FailsWith("NOT NULL constraint failed: t.n"));

  auto absent = database.Get<int>(ctx, kSelect, {"b"});
  EXPECT_THAT(absent, FailsAs(ErrNotFound));
  EXPECT_THAT(absent, FailsWith("not found"));
}

TEST_F(DatabaseTest, ValuesSurviveOrAreRefusedButNeverTruncated) {
  constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
  // The explicit length keeps the NUL and the byte after it, which a plain C string would cut off.
  const std::string awkward("x'); --\0\xff", 9);
  Must(database.Exec(ctx, kInsert, {awkward, kLargest}));
  // A default string_view has a null data pointer. Were it bound as NULL, the lookup of "" below
  // would find no row.
  Must(database.Exec(ctx, kInsert, {std::string_view(), 65536}));
  // SQLite keeps text that is not a number as text, even in an INTEGER column.
  Must(database.Exec(ctx, kInsert, {"text", "many"}));

  EXPECT_EQ(Must(database.Get<uint64_t>(ctx, kSelect, {awkward})), kLargest);
  // SQLite integers are signed with 64 bits, so the largest unsigned value is stored as -1 and
  // turned back on reading.
  EXPECT_EQ(Must(database.Get<std::string>(ctx, "SELECT id FROM t WHERE n = -1", {})), awkward);
  // 65536 is one more than a uint16_t holds; truncation would have given 0.
  EXPECT_THAT(database.Get<uint16_t>(ctx, kSelect, {""}), FailsWith(HasSubstr("n holds 65536")));
  EXPECT_THAT(database.Get<int>(ctx, kSelect, {"text"}), FailsWith(HasSubstr("n holds many")));
}

TEST_F(DatabaseTest, TransactionThatFailsOrThrowsLeavesNothingBehind) {
  auto fails = [](Connection& db) -> Status {
    TRY(db.Exec(kInsert, {"b", 2}));
    return Error("changed my mind");
  };
  auto throws = [](Connection& db) -> Status {
    TRY(db.Exec(kInsert, {"b", 2}));
    throw std::logic_error("bug");
  };
  EXPECT_THAT(database.InTx(ctx, fails), FailsWith("changed my mind"));
  EXPECT_THROW((void)database.InTx(ctx, throws), std::logic_error);
  // Also shows that the exception gave up the connection's turn, as this read would otherwise wait
  // forever.
  EXPECT_EQ(Rows(), 1);

  EXPECT_OK(database.InTx(ctx, [](Connection& db) { return db.Exec(kInsert, {"b", 2}); }));
  EXPECT_EQ(Rows(), 2);
}

TEST_F(DatabaseTest, RefusedCommitIsReportedAndRolledBack) {
  // A deferred foreign key is checked at commit, so the insert itself succeeds and the commit is
  // what fails. Were the transaction left open, the count below would see the orphan.
  Must(database.Exec(ctx, "CREATE TABLE child (id REFERENCES t DEFERRABLE INITIALLY DEFERRED)"));
  auto orphan = [](Connection& db) { return db.Exec("INSERT INTO child VALUES ('nobody')"); };
  EXPECT_THAT(database.InTx(ctx, orphan), FailsWith("FOREIGN KEY constraint failed"));
  EXPECT_EQ(Must(database.Get<int>(ctx, "SELECT count(*) FROM child", {})), 0);
}

TEST_F(DatabaseTest, StatementWaitsForATransactionOnlyWhileItsContextLasts) {
  std::latch inside(1), finish(1);
  std::jthread holder([&] {
    EXPECT_OK(database.InTx(ctx, [&](Connection&) {
      inside.count_down();
      finish.wait();
      return Status();
    }));
  });
  // Makes sure the transaction holds the connection before the insert is tried; `finish` keeps it
  // there until the timeout has passed.
  inside.wait();
  EXPECT_THAT(database.Exec(ctx.WithTimeout(10ms), kInsert, {"b", 2}),
              FailsAs(ErrDeadlineExceeded));
  finish.count_down();
  // Waits for the transaction to end, then shows that the insert that timed out did not run late.
  EXPECT_EQ(Rows(), 1);
}

TEST_F(DatabaseTest, UseAfterCloseIsAnError) {
  ASSERT_OK(database.Close());
  EXPECT_THAT(database.Exec(ctx, kInsert, {"b", 2}), FailsWith("the state database is closed"));
}

}  // namespace
}  // namespace tormel::store
