/*
 * Tests ValidateNode with a table of faulty and borderline definitions and with a network name
 * that is too long for its socket. Each row of the table changes a valid Node through JSON: the
 * fixture is turned into a JSON value, the patch is merged in, and the result is read back as a
 * Node and validated. The rows therefore also rely on the JSON field names of a Node.
 */
#include "pkg/base/json.h"
#include "pkg/domain/fixtures.h"
#include "pkg/domain/problem_lines.h"
#include "pkg/domain/validate.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using test::Must;

// The rows expect the complete list of problems, so a check that is added or moved in ValidateNode
// can change several of them.
TEST(ValidateNode, ReportsEveryProblemInOrder) {
  // One character over the limit of 512 for a description. The quotes are part of the text because
  // it is spliced into a patch as a JSON string.
  const std::string long_text = '"' + std::string(513, 'a') + '"';
  // A merge patch replaces an array as a whole, so a row that gives storage_pools has just the
  // pools it lists, and a field left out of such a pool has no value from the fixture. Members
  // that the patch doesn't name keep their valid values. The first row expects no problems: it
  // sets limits that are still allowed, such as 16 threads and an MTU of 1280 or 9000, next to an
  // empty kind and UUID. The row after next goes one past some of them, with 17 threads and one
  // byte of memory too few.
  const struct {
    std::string patch;  // A JSON merge patch on a valid Node.
    test::Lines problems;
  } cases[] = {
      {R"({"kind":"","uuid":"","allocatable_memory_bytes":268435456,"vsap":{"cpus":"1,3-5","threads":16},
           "storage_pools":[{"name":"san","kind":"iscsi","portal":"[fd00::1]:3260","target":"eui.0123456789abcdef","user":"u","password":"p"}],
           "internal_networks":[{"name":"lan","segment":1,"mtu":1280},{"name":"lab","segment":2,"mtu":9000}]})",
       {}},
      {R"({"kind":"remote"})", {"management_address: a remote Node must say where it is reached"}},
      {R"({"name":"","uuid":"U","kind":"cloud","management_address":"node_1","allocatable_vcpus":0,"total_vcpu_capacity":0,
           "allocatable_memory_bytes":268435455,"vsap":{"cpus":"1, 3","threads":17}})",
       {"name: must be 1-63 characters of letters, digits, space, dot, underscore or hyphen",
        "uuid: must be a lowercase UUID", R"(kind: must be "local" or "remote")",
        "management_address: must be a hostname or an IP address",
        "allocatable_vcpus: must be at least 1",
        "allocatable_memory_bytes: must be at least 268435456",
        "vsap.cpus: must be a cpu list such as 3, 2-3 or 1,3-5",
        "vsap.threads: must be at most 16"}},
      {R"({"storage_pools":[{"name":"Default","kind":"dir","path":"/etc/pools"},{"name":"san","kind":"nfs"},
                            {"name":"san","kind":"iscsi","path":"/srv","initiator":"me","password":"p"},
                            {"name":"san2","kind":"iscsi","portal":"san","target":"eui.0123456789abcdef","user":"a,b"}]})",
       {"storage_pools[0].name: must be a lowercase identifier",
        "storage_pools[0].path: must not be inside /etc",
        R"(storage_pools[1].kind: unsupported pool kind "nfs")",
        R"(storage_pools[2].name: duplicate pool name "san")",
        "storage_pools[2].path: an iscsi pool has a portal and a target, not a path",
        "storage_pools[2].portal: must be a host or address, with an optional port, such as "
        "192.0.2.10:3260",
        "storage_pools[2].target: must be an iSCSI name such as iqn.2026-09.com.example:storage",
        "storage_pools[2].initiator: must be an iSCSI name such as iqn.2026-09.com.example:tormel",
        "storage_pools[2].password: a password needs a user",
        "storage_pools[3].user: must be 1-64 letters, digits, dot, underscore or hyphen"}},
      {R"({"storage_pools":[{"name":"san","kind":"iscsi","portal":"san","target":"eui.0123456789abcdef",
                             "user":"ann@example","password":"p"}]})",
       {"storage_pools[0].user: must not hold an at sign: the iSCSI tools would read what follows "
        "it as the portal"}},
      {R"({"external_networks":[{"name":"nat","kind":"user","host_interface":"a b"},{"name":"nat","kind":"bridge","bridge":"eth0.10"},
                                {"name":"wan","uuid":"U","description":)" +
           long_text + "}]}",
       {"external_networks[0].host_interface: a NAT network leaves through the host's routing, not "
        "one interface",
        "external_networks[0].host_interface: must be a host interface name",
        R"(external_networks[1].name: duplicate network name "nat")",
        "external_networks[1].bridge: bridge networks must name a bridge interface",
        R"(external_networks[2].kind: unsupported external network kind "")",
        "external_networks[2].uuid: must be a lowercase UUID",
        "external_networks[2].description: must be at most 512 characters"}},
      {R"({"internal_networks":[{"name":"lab","segment":5,"mtu":1279},
                                {"name":"lab","segment":5,"mtu":9001,"uuid":"U","description":)" +
           long_text + "}]}",
       {"internal_networks[0].mtu: must be 0 for the default, or between 1280 and 9000",
        R"(internal_networks[1].name: duplicate network name "lab")",
        "internal_networks[1].segment: duplicate segment 5",
        "internal_networks[1].uuid: must be a lowercase UUID",
        "internal_networks[1].description: must be at most 512 characters",
        "internal_networks[1].mtu: must be 0 for the default, or between 1280 and 9000"}},
  };
  for (const auto& [patch, problems] : cases) {
    // Built anew for each row, so no patch can affect the next one.
    json::Value node = json::ToValue(test::ValidNode());
    node.merge_patch(Must(json::Parse(patch)));
    // Compares order and number as well as text, and an empty list demands that there is no
    // problem at all. A failure prints the patch, which identifies the row.
    EXPECT_THAT(test::ProblemLines(ValidateNode(Must(json::FromValue<Node>(node)))),
                testing::ElementsAreArray(problems))
        << patch;
  }
}

// The names around the limit are valid identifiers, so the only thing that can fail is the length
// of the socket path.
TEST(ValidateNode, RefusesANetworkWhoseSwitchCouldNotBindItsSocket) {
  // The limit found below holds for this directory; a longer one would leave less room for the
  // name.
  const StateLayout layout("/var/lib/tormel");
  Node node = test::ValidNode();
  // With 61 letters the path just fits. The one letter added afterwards takes it over the limit,
  // so the pair pins the exact boundary.
  node.InternalNetworks[0].Name = std::string(61, 'n');
  EXPECT_OK(ValidateNode(node, &layout));
  node.InternalNetworks[0].Name += 'n';
  // Exactly one problem is expected, and only the start of its text is fixed, which leaves the
  // rest of the message free to change.
  EXPECT_THAT(test::ProblemLines(ValidateNode(node, &layout)),
              testing::ElementsAre(
                  testing::StartsWith("internal_networks[0].name: makes the socket path")));
}

}  // namespace
}  // namespace tormel::domain
