#pragma once

#include "internal/store/connection.h"
#include "internal/store/store.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::store {

using test::FailsAs;
using test::FailsWith;
using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A store on a real file, and a second connection that looks at the file behind the store's back.
class StoreFixture : public ::testing::Test {
 protected:
  std::string Text(std::string_view query) { return Must(raw.Get<std::string>(query)); }
  int64_t Count(std::string_view table) {
    return Must(raw.Get<int64_t>(fmt::format("SELECT count(*) FROM {}", table)));
  }
  void Run(const std::string& script) { Must(raw.RunScript(script)); }

  void PutNode(domain::Node node) { Must(store->PutNode(ctx, node)); }

  const Context ctx;
  test::TempDir dir;
  const std::string path = dir.Path("state.db");
  std::unique_ptr<Store> store = Must(Open(ctx, path));
  Connection raw = Must(Connection::Open(path));
};

// One field of every record.
template <class Records, class Record, class Field>
std::vector<Field> Pluck(const Records& records, Field Record::*field) {
  std::vector<Field> values;
  for (const Record& record : records) values.push_back(record.*field);
  return values;
}

}  // namespace tormel::store
