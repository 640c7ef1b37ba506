/*
 * Checks permission decisions by turning them into text. Rights() asks Allowed() for read and
 * write in each group, with the built-in roles as the lookup, and a table compares the resulting
 * line with the expected one. The remaining tests fix the order of the built-in roles and the JSON
 * form of assignments.
 */
#include "pkg/rbac/rbac.h"

#include "pkg/base/json_form.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"

namespace tormel::rbac {
namespace {

const Scope kEverything{.Everything = true};
const Scope kOnlyA{.ExecutionSpaces = {"part-a"}};

// The highest level allowed in each group.
std::string Rights(const std::vector<Assignment>& assignments, std::string_view id) {
  std::vector<std::string> rights;
  for (const GroupDescription& row : Groups()) {
    const bool read = Allowed(assignments, FindBuiltin, row.Group, kRead, id);
    const bool write = Allowed(assignments, FindBuiltin, row.Group, kWrite, id);
    // Write without read would be hidden by the line below, which lists a group only if it can be
    // read.
    EXPECT_TRUE(read || !write) << row.Group;
    // The rights come in the order of Groups(), so the expected texts must keep that order.
    if (read) rights.push_back(Permission{row.Group, write ? kWrite : kRead}.String());
  }
  return Join(rights, " ");
}

TEST(Allowed, GrantsEachRoleOverItsOwnScopeOnly) {
  const std::string user = "execution-spaces:read lifecycle:write console:write";
  const std::string auditor =
      "execution-spaces:read lifecycle:read storage:read networks:read nodes:read audit:read";
  // "retired" is no built-in role and grants nothing, and the administrator role reaches only
  // part-a. For part-b the auditor role alone is left, although it comes last.
  const std::vector<Assignment> mixed = {{"ann", "retired", kEverything},
                                         {"ann", "administrator", kOnlyA},
                                         {"ann", "auditor", kEverything}};
  // An empty ID asks about no single Execution Space, and listing "" in a scope does not cover it.
  // Listing "everything" as an ID does not make a scope unlimited either; only the flag does.
  const struct {
    std::vector<Assignment> assignments;
    std::string id;
    std::string rights;
  } cases[] = {
      {{}, "part-a", ""},
      {{{"ann", "administrator", kEverything}},
       "",
       "execution-spaces:write lifecycle:write console:write host-console:write storage:write "
       "networks:write nodes:write audit:write settings:write users:write"},
      {{{"ann", "operator", kEverything}},
       "",
       "execution-spaces:write lifecycle:write console:write storage:write networks:write "
       "nodes:read audit:read"},
      {{{"ann", "auditor", kEverything}}, "part-a", auditor},
      {{{"ann", "execution-space-user", kEverything}}, "", user},
      {{{"ann", "execution-space-user", kOnlyA}}, "part-a", user},
      {{{"ann", "execution-space-user", kOnlyA}}, "part-b", ""},
      {{{"ann", "execution-space-user", kOnlyA}}, "PART-A", ""},
      {{{"ann", "administrator", {.ExecutionSpaces = {"part-a", ""}}}}, "", ""},
      {{{"ann", "administrator", {.ExecutionSpaces = {"everything"}}}}, "part-a", ""},
      {{{"ann", "administrator", {}}}, "part-a", ""},
      {{{"ann", "Administrator", kEverything}}, "part-a", ""},
      {mixed, "part-b", auditor},
  };
  for (const auto& [assignments, id, rights] : cases) {
    EXPECT_EQ(Rights(assignments, id), rights) << json::Encode(assignments) << " on " << id;
  }
}

TEST(Builtin, IsSortedByName) {
  std::vector<std::string> names;
  // The loop keeps the returned temporary vector alive until it ends.
  for (const Role& role : Builtin()) names.push_back(role.Name);
  EXPECT_THAT(names,
              testing::ElementsAre("administrator", "auditor", "execution-space-user", "operator"));
}

TEST(Assignment, WritesOnlyTheHalfOfTheScopeThatIsSet) {
  // Each entry sets one half of its scope, and the other half must not appear, not even as false
  // or an empty list.
  EXPECT_EQ(json::Encode(std::vector<Assignment>{{"ann", "auditor", kEverything},
                                                 {"bo", "operator", kOnlyA}}),
            R"([{"user":"ann","role":"auditor","scope":{"everything":true}},)"
            R"({"user":"bo","role":"operator","scope":{"execution_spaces":["part-a"]}}])");
}

}  // namespace
}  // namespace tormel::rbac
