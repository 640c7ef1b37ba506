/*
 * Checks what Open leaves behind: the schema version, the journal settings and the mode bits of
 * the files, and also which paths and contents it refuses. The fixture has already opened a
 * database at `path`, so opening that path again works on a file in use. Tests that need a new
 * file choose another name.
 */
#include "internal/store/open.h"

#include "internal/store/store_fixture.h"
#include "pkg/base/file.h"

namespace tormel::store {
namespace {

using OpenTest = StoreFixture;

mode_t ModeOf(const std::string& path) { return Must(StatFile(path)).st_mode & 0777; }

TEST_F(OpenTest, FreshDatabaseIsFullyMigratedAndInWALMode) {
  EXPECT_EQ(Must(database->Version(ctx)), 18);
  EXPECT_EQ(Count("schema_migrations"), 18);
  EXPECT_EQ(Text("SELECT name FROM schema_migrations WHERE version = 14"), "");
  // The journal mode is kept in the file, unlike the synchronous setting below, where 1 stands for
  // NORMAL.
  EXPECT_EQ(Text("PRAGMA journal_mode"), "wal");
  // The setting is the connection's own: it is read through the store's.
  EXPECT_EQ(Must(database->With(
                ctx, [](Connection& db) { return db.Get<int64_t>("PRAGMA synchronous"); })),
            1);
}

TEST_F(OpenTest, OpenRestrictsFilesThatOthersCouldRead) {
  const std::string files[] = {path, path + "-wal", path + "-shm"};
  // The fixture's open connection keeps the -wal and -shm files in existence, so all three can be
  // widened here.
  for (const std::string& file : files) ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  auto reopened = Must(Open(ctx, path));
  for (const std::string& file : files) EXPECT_EQ(ModeOf(file), 0600) << file;
}

TEST_F(OpenTest, NewFilesArePrivateWhateverTheUmask) {
  // With a umask of 0 nothing is masked out, so the 0600 must come from the code that creates the
  // files. The umask belongs to the whole process, hence the restore.
  mode_t before = umask(0);
  Defer restore([&] { umask(before); });
  auto fresh = Must(Open(ctx, dir.Path("fresh.db")));
  for (const char* file : {"fresh.db", "fresh.db-wal", "fresh.db-shm"}) {
    EXPECT_EQ(ModeOf(dir.Path(file)), 0600) << file;
  }
}

TEST_F(OpenTest, NewerSchemaIsRefusedAndLeftByteForByte) {
  PutNode(test::ValidNode());
  // Leaving WAL mode needs the file without other connections, so the store's is closed first.
  // After that the whole database is in the one file that is compared.
  ASSERT_OK(database->Close());
  Run("INSERT INTO schema_migrations VALUES (19, 'future', ''); UPDATE nodes SET uuid = '';"
      "PRAGMA journal_mode = DELETE");
  ASSERT_OK(raw.Close());
  std::string before = Must(ReadFile(path));

  EXPECT_THAT(Open(ctx, path),
              FailsWith(StartsWith("opening state database: it has schema version 19, but this "
                                   "build knows only versions up to 18")));
  EXPECT_TRUE(Must(ReadFile(path)) == before);
}

TEST_F(OpenTest, WhatIsNoDatabaseIsRefused) {
  std::string directory = dir.Path("directory");
  Must(MakeDirs(directory));
  std::string text = dir.Write("text", std::string(4096, 'x'));
  for (const std::string& wrong : {directory, text, dir.Path("absent/state.db"), std::string()}) {
    EXPECT_THAT(Open(ctx, wrong), FailsWith(StartsWith("opening state database: "))) << wrong;
  }
  // RestrictExisting passes over what is not a regular file; with 0600 the directory could no
  // longer be entered.
  EXPECT_EQ(ModeOf(directory), 0700);
}

TEST_F(OpenTest, SpecialNamesAreNotTakenForPaths) {
  // Both databases live in memory, so neither name may turn up as a file.
  for (const std::string& name : {std::string(":memory:"), "file:" + path + "2?mode=memory"}) {
    EXPECT_EQ(Must(Must(Open(ctx, name))->Version(ctx)), 18);
    EXPECT_FALSE(FileExists(name));
  }
}

}  // namespace
}  // namespace tormel::store
