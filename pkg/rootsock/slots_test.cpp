/*
 * Tests the limit of four and the turns within a subject; a short deadline stands for "would have
 * to wait".
 */
#include "pkg/rootsock/slots.h"

#include <future>
#include <list>

#include "test/support/expect.h"

namespace tormel::rootsock {
namespace {

using test::FailsAs;
using test::Must;

Context Briefly() { return Context().WithTimeout(20ms); }

TEST(Slots, TheFifthWaitsForOneOfTheFour) {
  Slots slots;
  std::list<Slots::Slot> held;
  for (int count = 0; count < 4; ++count) held.push_back(Must(slots.Take({})));
  // Waits on another thread until a slot is given back.
  auto patient = std::async(std::launch::async, [&] { return slots.Take(test::Patiently()); });
  EXPECT_THAT(slots.Take(Briefly()), FailsAs(ErrDeadlineExceeded));

  held.pop_front();
  // The freed slot went to the patient waiter, so all four are taken again.
  held.push_back(Must(patient.get()));
  EXPECT_THAT(slots.Take(Briefly()), FailsAs(ErrDeadlineExceeded));
}

TEST(Slots, OperationsOnOneSubjectTakeTurns) {
  Slots slots;
  {
    const Slots::Slot first = Must(slots.Take({}, "alice"));
    EXPECT_THAT(slots.Take(Briefly(), "alice"), FailsAs(ErrDeadlineExceeded));
    // Another subject is not held up by alice.
    EXPECT_OK(slots.Take(test::Patiently(), "bob"));
  }
  // Leaving the block gave alice's slot back.
  EXPECT_OK(slots.Take(test::Patiently(), "alice"));
}

}  // namespace
}  // namespace tormel::rootsock
