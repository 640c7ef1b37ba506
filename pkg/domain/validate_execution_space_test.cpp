/*
 * Validates edited copies of known-good definitions and compares the whole list of problems,
 * wording and order included. Most tests hand Check a fixture and a table of cases; Check applies
 * each JSON patch, converts the result back into an ExecutionSpace and validates it against a
 * Node. The remaining tests change the struct directly, where they need no Node, a state layout or
 * hundreds of equal entries. Since the lists must match exactly, moving a check or rewording a
 * message breaks cases here, and a case has to list the side effects of its patch in other
 * sections too.
 */
#include "pkg/base/json.h"
#include "pkg/base/unix_socket.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/fixtures.h"
#include "pkg/domain/problem_lines.h"
#include "pkg/domain/validate.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using test::Lines;
using test::Must;
using test::ProblemLines;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A change to a valid definition, as a JSON merge patch, and every problem that it has to cause.
struct Case {
  // Merge patch rules apply: null removes a member, objects merge member by member, and an array
  // replaces the old one whole. A patch to "devices" therefore drops the fixture's devices, while
  // one to "system_load" keeps the fixture's other load settings.
  std::string patch;
  // Each line is a field path, a colon and the message. An empty list means that the patched
  // definition has to be accepted.
  Lines problems;
};

// Cases do not build on each other: each one starts again from `valid`, while the Node is shared
// by the whole table.
void Check(const ExecutionSpace& valid, const std::vector<Case>& cases) {
  Node node = test::ValidNode();
  // Cases refer to this iSCSI pool by name, both where a LUN is allowed and where only a directory
  // pool will do.
  node.StoragePools.push_back({.Name = "san", .Kind = kPoolISCSI});
  for (const auto& [patch, problems] : cases) {
    // Converted afresh for each case, because merge_patch changes the value in place.
    json::Value definition = json::ToValue(valid);
    definition.merge_patch(Must(json::Parse(patch)));
    // Refusing unknown keys turns a misspelt member in a patch into an error; otherwise the case
    // would silently test the unchanged fixture.
    const auto space =
        Must(json::FromValue<ExecutionSpace>(definition, json::UnknownKeys::kRefuse));
    // The comparison is ordered and complete, so an extra problem fails as surely as a missing
    // one. The patch is printed on failure because all cases share this one assertion.
    EXPECT_THAT(ProblemLines(ValidateExecutionSpace(space, &node)),
                testing::ElementsAreArray(problems))
        << patch;
  }
}

// The quotes are part of the result, so it can be spliced into a patch as a JSON string; `length`
// counts only the letters between them.
std::string Text(size_t length) { return '"' + std::string(length, 'a') + '"'; }

// A definition with nothing but one device, `members` added to its id, number and pool.
std::string OneDevice(std::string_view devno, std::string_view members) {
  // The load is removed because its boot device would be gone once the device array is replaced,
  // which would add a problem to every case. Doubled braces are literal braces to fmt.
  return fmt::format(R"({{"system_load":null,"devices":[{{"id":"dev0","devno":"{}",{}}}]}})", devno,
                     members);
}

// Shows which fields may stay empty. The architecture falls back to s390x, while the empty id,
// accelerator and processor mode bring no line. The memory maximum brings none either: it takes
// the initial 0, which is not below the initial memory, not above 4 TiB and a multiple of 1 MiB.
TEST(ValidateExecutionSpace, AnEmptyDefinitionGetsEveryProblemInOrder) {
  EXPECT_EQ(
      ProblemLines(ValidateExecutionSpace({}, nullptr)),
      (Lines{
          "name: must be 1-63 characters of letters, digits, space, dot, underscore or hyphen",
          "execution_space_id: must be at least 1",
          R"(machine_version: unsupported machine version "" for s390x; this build has tormel-ccw-0.1)",
          "vcpus: must be at least 1", "memory_initial_bytes: must be at least 268435456",
          R"(desired_state: unknown desired state "")"}));
}

// Limits and names that depend on a Node must not be reported when there is none, while the fixed
// limits still hold.
TEST(ValidateExecutionSpace, WithoutANodeNothingIsLookedUp) {
  ExecutionSpace space = test::ValidS390XSpace();
  // This and the memory below are the largest values the fixed limits allow. The Node that Check
  // uses would refuse both, as it has 8 vCPUs and 16384 MiB.
  space.VCPUs = 248;
  space.MemoryMaximumBytes = 4 * kTiB;
  // Whether a pool exists, or a network is a bridge that can carry a VLAN, is known only from the
  // Node.
  space.Devices[0].Pool = "elsewhere";
  space.Networks[0].VLAN = 10;
  // Assigning the whole struct also clears the fixture's boot device, which may not stand beside a
  // kernel.
  space.SystemLoad = {.Kernel = "kernel"};
  EXPECT_OK(ValidateExecutionSpace(space, nullptr));
}

TEST(ValidateExecutionSpace, MachineAndMemory) {
  // The first two cases sit exactly on their limits: 32 characters, weight 10000, 8 vCPUs, 256 MiB
  // initial, and a maximum of 17179869184 bytes, the Node's 16384 MiB. Later ones step over by
  // one. 4398046511105 is 4 TiB plus one byte: the excess hides the alignment problem, but the
  // Node's limit is checked separately and adds a second line, where integer division prints
  // 4194304 MiB.
  Check(
      test::ValidS390XSpace(),
      {
          {R"({"architecture":"","accelerator":"kvm","cpu_weight":10000,"vcpus":8,"name":)" +
               Text(32) + "}",
           {}},
          {R"({"memory_initial_bytes":268435456,"memory_maximum_bytes":17179869184})", {}},
          {R"({"id":"everything"})",
           {R"(id: "everything" is reserved: in a role assignment it stands for all Execution Spaces)"}},
          {R"({"name":)" + Text(33) + "}",
           {"name: must be at most 32 characters: the TORMEL machine will not accept a longer "
            "Execution Space name"}},
          {R"({"accelerator":"KVM","cpu_mode":"z15","cpu_weight":-1,"vcpus":9,"desired_state":"Active"})",
           {R"(accelerator: unsupported accelerator "KVM")",
            R"(cpu_mode: "z15" is not a processor mode this architecture offers)",
            "cpu_weight: must be between 1 and 10000, or 0 to take the share its execution units "
            "imply",
            "vcpus: exceeds the TORMEL Node capacity of 8",
            R"(desired_state: unknown desired state "Active")"}},
          {R"({"memory_initial_bytes":268435457,"memory_maximum_bytes":0})",
           {"memory_initial_bytes: must be a multiple of 1048576",
            "memory_maximum_bytes: must be a multiple of 1048576"}},
          {R"({"memory_maximum_bytes":4398046511105})",
           {"memory_maximum_bytes: must not exceed 4398046511104",
            "memory_maximum_bytes: 4194304 MiB is more than this Node allocates to Execution "
            "Spaces at all, which is 16384 MiB. Give it less memory, or raise the Node's "
            "allocatable memory if the machine has more to give"}},
      });
  // One value can break several limits: 300 vCPUs exceed the general 248, the machine's 1 and the
  // Node's 8. The third line comes later because processors are checked after the architecture's
  // limits. An initial 32 MiB with a maximum of 8 MiB is likewise reported as too large, as
  // changing size and as a maximum below the initial memory. Two empty networks yield one problem,
  // and the bad user name none, as the machine supports neither feature.
  Check(test::ValidS370Space(),
        {
            {R"({"memory_initial_bytes":1048576,"memory_maximum_bytes":1048576})", {}},
            {R"({"vcpus":300,"memory_initial_bytes":33554432,"memory_maximum_bytes":8388608})",
             {"vcpus: must not exceed 248", "vcpus: a s370 machine has at most 1",
              "memory_initial_bytes: a s370 machine addresses at most 16 MiB",
              "memory_maximum_bytes: a s370 machine's storage does not grow",
              "vcpus: exceeds the TORMEL Node capacity of 8",
              "memory_maximum_bytes: must not be below the initial memory"}},
            {R"({"networks":[{},{}],"guest_init":{"enabled":true,"user":"Bad"}})",
             {"networks: a s370 machine has no network adapter yet",
              "guest_init.enabled: nothing in a s370 machine reads a configuration seed"}},
        });
}

// An unknown architecture does not end the validation: the fixture's channel devices and adapter
// are still judged, as unfit for such a guest.
TEST(ValidateExecutionSpace, AnUnknownArchitectureHasNoChannelDevices) {
  // The VNC display on 5899 is just below the lowest port allowed for its kind and also clashes
  // with the 3270, so endpoints are compared across kinds of console. The one on 5900 is on the
  // limit and brings no line.
  Check(
      test::ValidS390XSpace(),
      {
          {R"({"architecture":"arm","consoles":[
         {"id":"tn0","kind":"3270","listen":{"address":"::1","port":5899}},
         {"id":"vnc0","kind":"vnc","devno":"1","listen":{"address":"::1","port":5899}},
         {"id":"vnc1","kind":"vnc","listen":{"address":"::1","port":5900}}]})",
           {R"(architecture: this installation does not run "arm" Execution Spaces)",
            "devices[0].kind: eckd is a channel-attached DASD; arm guests use virtio devices",
            "devices[0].devno: a arm device has no channel device number",
            "networks[0].devno: a arm adapter has no channel device number",
            "networks[0].adapter: an OSA-Express is a channel adapter; a arm guest takes a virtio "
            "adapter",
            "consoles[0].kind: a 3270 is a display on the channel subsystem; a arm guest has none",
            "consoles[1].devno: a VNC display has no channel device number",
            "consoles[1].listen.port: a VNC display begins at 5900: below it there is no display "
            "number",
            R"(consoles[1].listen: the same endpoint as console "tn0")"}},
      });
}

// Each patch leaves a single device, so each expected device line concerns index 0.
TEST(ValidateExecutionSpace, ZArchitectureDevices) {
  auto device = [](std::string members) { return OneDevice("fe.0.0100", members); };
  // A pool and volume that pass, for cases about other members. The trailing comma lets more
  // members follow directly.
  const std::string file = R"("pool":"default","volume":"v",)";
  const std::string eckd = file + R"("kind":"eckd","format":"raw",)";
  // Limits come in pairs: 1182006 cylinders pass and 1182007 do not, a read-ahead of 16 passes and
  // 17 does not. A cache of 1 track breaks its own minimum and also the rule that read-ahead stays
  // below it. An installation unit without a volume is valid, as an empty drive. An unsupported
  // kind does not stop the checks on format, model, cache, volume and pool. For an FBA volume,
  // read_ahead alone is reported under cache_tracks.
  Check(
      test::ValidS390XSpace(),
      {
          {device(eckd + R"("cylinders":1182006,"read_ahead":16,"cache":"unsafe")"), {}},
          {device(R"("kind":"installation-unit","format":"raw","read_only":true)"), {}},
          {device(R"("kind":"fba","format":"raw","pool":"san","volume":"lun0")"), {}},
          {device(eckd + R"("cylinders":1182007,"cache_tracks":1,"read_ahead":1)"),
           {"devices[0].cylinders: 1182007 is more cylinders than a volume may have, which is "
            "1182006",
            "devices[0].cache_tracks: must be between 2 and 4096",
            "devices[0].read_ahead: must be below the cache size of 1 tracks"}},
          {device(file + R"("kind":"eckd","format":"cckd","read_ahead":17)"),
           {"devices[0].cylinders: an ECKD volume needs its cylinder count, which is the one the "
            "volume was created with",
            R"(devices[0].format: ECKD volumes must be raw; "cckd" is not a CKD image)",
            "devices[0].read_ahead: must be between 1 and 16",
            "devices[0].format: only a System/370 volume is a compressed CKD image"}},
          {device(file +
                  R"("kind":"fba","format":"qcow2","cylinders":1,"read_ahead":1,"boot_index":1)"),
           {"devices[0].format: FBA volumes must be raw images of 512-byte blocks",
            "devices[0].cylinders: only ECKD volumes have a cylinder count",
            "devices[0].cache_tracks: only ECKD volumes have a track cache",
            "devices[0].boot_index: a System Load cannot load from an FBA volume yet"}},
          {device(R"("kind":"installation-unit","pool":"gone")"),
           {"devices[0].format: an installation medium is read as it is",
            "devices[0].format: a format is needed: raw and qcow2, and cckd for a System/370 "
            "volume",
            R"(devices[0].pool: no storage pool named "gone" in this TORMEL Node)",
            "devices[0].read_only: installation media must be read-only"}},
          {device(
               R"("kind":"floppy","format":"vmdk","model":"1403","cache":"fast","volume":"../x")"),
           {R"(devices[0].kind: unsupported device kind "floppy"; s390x has virtio-blk, virtio-scsi, virtio-cdrom, installation-unit, eckd, fba)",
            R"(devices[0].format: unsupported image format "vmdk"; the formats are raw and qcow2, and cckd for a System/370 volume)",
            "devices[0].model: only a printer has a model to choose",
            R"(devices[0].cache: unsupported cache mode "fast")",
            "devices[0].volume: must be a single file name within the pool",
            R"(devices[0].pool: no storage pool named "" in this TORMEL Node)"}},
          {device(
               R"("kind":"virtio-cdrom","format":"qcow2","read_only":true,"pool":"san","volume":"a.img")"),
           {"devices[0].pool: an iscsi pool holds LUNs, for virtio-blk, SCSI and FBA volumes; "
            "virtio-cdrom needs a directory pool",
            "devices[0].volume: a volume of an iscsi pool is a LUN, such as lun0",
            "devices[0].format: a LUN is opened raw"}},
          {OneDevice("190", file + R"("kind":"s370-dasd","format":"cckd")"),
           {"devices[0].kind: a s390x machine has no s370-dasd device",
            "devices[0].devno: must be a device number such as fe.0.0100"}},
      });
}

TEST(ValidateExecutionSpace, System370Devices) {
  // System/370 device numbers are short, without the dotted prefix used for s390x.
  auto device = [](std::string members) { return OneDevice("00e", members); };
  // The tape without a volume is accepted, while the DASD without one is not. Reports may name a
  // related field instead of the one that was set: giving the printer a pool is reported under
  // volume, and cache_tracks on the DASD under cylinders.
  Check(
      test::ValidS370Space(),
      {
          {device(R"("kind":"s370-printer","model":"3211")"), {}},
          {device(R"("kind":"s370-tape","format":"raw")"), {}},
          {device(R"("kind":"s370-printer","model":"1443","pool":"default","boot_index":1)"),
           {"devices[0].volume: a s370-printer has no volume: TORMEL keeps what it prints or reads",
            "devices[0].boot_index: a System Load is from a DASD volume",
            "devices[0].model: a printer is a 1403 or a 3211"}},
          {device(R"("kind":"s370-tape","format":"qcow2","boot_index":1)"),
           {"devices[0].format: a tape image is read as it is",
            "devices[0].boot_index: a System Load from tape is not supported"}},
          {device(R"("kind":"s370-dasd","format":"qcow2","cache_tracks":8,"pool":"default")"),
           {"devices[0].cylinders: a System/370 volume is what its image says it is",
            "devices[0].format: a System/370 volume is a CKD image (raw) or a compressed one "
            "(cckd)",
            "devices[0].volume: must be a single file name within the pool"}},
      });
}

// Blaming one side keeps the list short and points at the entry that repeats a value, with no line
// for index 0.
TEST(ValidateExecutionSpace, OnlyTheLaterOfTwoEqualDevicesIsBlamed) {
  ExecutionSpace space = test::ValidS390XSpace();
  // The copy repeats the id, the device number and boot index 1, hence three problems. Appending
  // an element of the vector to itself is allowed, even if the vector has to reallocate.
  space.Devices.push_back(space.Devices[0]);
  EXPECT_EQ(ProblemLines(ValidateExecutionSpace(space, nullptr)),
            (Lines{R"(devices[1].id: duplicate device id "dasd0")",
                   R"(devices[1].devno: duplicate device number "fe.0.0100")",
                   "devices[1].boot_index: duplicate boot index 1"}));
}

TEST(ValidateExecutionSpace, NetworkAdapters) {
  // nic0 is on "nat", which is not a bridge, and nic1 on "lan", which takes VLANs and trunks. With
  // `second` left empty, the patch has only one adapter.
  auto adapters = [](std::string first, std::string second = "") {
    if (!second.empty())
      second = R"(,{"id":"nic1","scope":"external","network":"lan",)" + second + "}";
    return R"({"networks":[{"id":"nic0","scope":"external","network":"nat",)" + first + "}" +
           second + "]}";
  };
  // Host port 1024 is the lowest one allowed. The first case gives this forward to both adapters
  // and expects no duplicate, although the protocol and port are equal.
  const std::string forward = R"("forwards":[{"protocol":"udp","host_port":1024,"guest_port":1}])";
  // An OSA at fe.0.00ff also holds 0100 and 0101: the first hits the fixture's disk, the second is
  // the number nic1 asks for, so each adapter gets a line. For MAC addresses the first octet
  // decides: 01 has the multicast bit set, and 00 lacks the locally administered bit. In the
  // multicast case both adapters are refused, and the later one is a duplicate as well. Forwards
  // without ports are refused because a missing number reads as 0.
  Check(
      test::ValidS390XSpace(),
      {
          {adapters(R"("devno":"fe.0.fffe","adapter":"osa",)" + forward,
                    R"("devno":"fe.1.0100","vlan":4094,"trunks":"1-5","mac":"02:00:00:00:00:01",)" +
                        forward),
           {}},
          {adapters(R"("devno":"fe.0.00ff","adapter":"osa")", R"("devno":"fe.0.0101")"),
           {R"(networks[0].devno: device number "fe.0.0100" is taken; an OSA occupies 3 consecutive numbers from "fe.0.00ff")",
            R"(networks[1].devno: duplicate device number "fe.0.0101")"}},
          {adapters(R"("devno":"00.0.0600","adapter":"osa")", R"("devno":"00.0.0602")"),
           {R"(networks[1].devno: duplicate device number "00.0.0602")"}},
          {adapters(
               R"("devno":"600","adapter":"e1000","vlan":4095,"trunks":"5000","mac":"02:AB:00:00:00:01")"),
           {R"(networks[0].vlan: a VLAN is a port on a bridge; network "nat" is not one)",
            "networks[0].vlan: VLANs run from 1 to 4094",
            R"(networks[0].trunks: "5000" is not a VLAN: VLANs run from 1 to 4094)",
            "networks[0].devno: must be a channel device number such as fe.0.0003",
            R"(networks[0].adapter: unsupported network adapter "e1000")",
            "networks[0].mac: must be a lowercase colon-separated MAC address"}},
          {adapters(R"("devno":"fe.0.0001","mac":"01:00:00:00:00:01")",
                    R"("devno":"fe.0.0002","mac":"01:00:00:00:00:01")"),
           {"networks[0].mac: must not be a multicast address",
            "networks[1].mac: must not be a multicast address",
            R"(networks[1].mac: duplicate MAC address "01:00:00:00:00:01")"}},
          {adapters(
               R"("devno":"fe.0.0001","mac":"00:00:00:00:00:01","forwards":[{"protocol":"sctp"},
                   {"protocol":"tcp","host_port":22,"guest_port":22},
                   {"protocol":"tcp","host_port":22,"guest_port":23,"name":)" +
               Text(61) + "}]"),
           {R"(networks[0].forwards[0].protocol: must be "tcp" or "udp")",
            "networks[0].forwards[0].host_port: must be a port number",
            "networks[0].forwards[0].guest_port: must be a port number",
            "networks[0].forwards[1].host_port: must be 1024 or above: below that the ports are "
            "the host's own",
            "networks[0].forwards[2].host_port: duplicate host port 22",
            "networks[0].forwards[2].host_port: must be 1024 or above: below that the ports are "
            "the host's own",
            "networks[0].forwards[2].name: at most 60 characters",
            "networks[0].mac: must be locally administered: set the second-least-significant bit "
            "of the first octet"}},
          {R"({"networks":[{"id":"n0","scope":"external","network":"lab","devno":"fe.0.0001","vlan":1},
                       {"id":"nic1","scope":"internal","network":"lan","devno":"fe.0.0002","vlan":1},
                       {"id":"nic1","devno":"fe.0.0003"}]})",
           {"networks[0].id: must be a lowercase identifier",
            R"(networks[0].network: no external network named "lab" in this TORMEL Node)",
            R"(networks[1].network: no TORMEL internal network named "lan" in this TORMEL Node)",
            R"(networks[1].vlan: a VLAN is a port on a bridge; network "lan" is not one)",
            R"(networks[2].id: duplicate network assignment id "nic1")",
            R"(networks[2].scope: unsupported network scope "")"}},
      });
}

TEST(ValidateExecutionSpace, GuestInitialisation) {
  // The fixture's guest_init is merged, not replaced, so members that a case leaves out keep the
  // fixture's values.
  auto enabled = [](std::string members) {
    return R"({"guest_init":{"enabled":true,)" + members + "}}";
  };
  // While guest initialisation is off, its members are not judged: the first case has a bad user
  // name and a device number that is in use. Once enabled, a password may hold non-ASCII letters
  // and YAML punctuation, and a private key may have either kind of line ending. Control
  // characters are refused elsewhere, even within the zone of a DNS server's address. An interface
  // needs exactly one of address and DHCP, yet an address given beside DHCP is still checked for
  // its form.
  Check(
      test::ValidS390XSpace(),
      {
          {R"({"guest_init":{"user":"Bad","devno":"fe.0.0100"}})", {}},
          {enabled(
               R"("hostname":"web.lan","user":"ann","password":"pä: #ss","ssh_keys":["ecdsa-sha2-nistp256 A a@b"],
                  "ssh_private_key":"-----BEGIN KEY-----\r\nAAAA\n-----END KEY-----\n",
                  "interfaces":[{"network":"osa0","address":"fd00::2/64","gateway":"fe80::1","dns":["192.0.2.1"],"search":["lan"]}])"),
           {}},
          {enabled(
               R"("hostname":"a_b","user":"Ann","ssh_keys":["ssh-rsa A","sk-ssh-ed25519 A"],"devno":"2f0",
                  "interfaces":[{"network":"osa9"},
                                {"network":"osa0","dhcp":true,"address":"10.0.0.5","gateway":"gw","dns":["::1","ns"]}])"),
           {"guest_init.hostname: must be a hostname", "guest_init.user: must be a user name",
            "guest_init.ssh_keys[1]: must be a public key, as it appears in authorized_keys",
            "guest_init.devno: must be a channel device number such as fe.0.02f0",
            R"(guest_init.interfaces[0].network: no network adapter "osa9" in this Execution Space)",
            "guest_init.interfaces[0].address: give an address, or ask for DHCP",
            "guest_init.interfaces[1].address: an address and DHCP are alternatives, not both",
            "guest_init.interfaces[1].address: must be an address with its prefix, such as "
            "192.0.2.10/24",
            "guest_init.interfaces[1].gateway: must be an address",
            "guest_init.interfaces[1].dns[1]: must be an address"}},
          {enabled(
               R"("password":"a\rb","ssh_keys":["ssh-rsa A\nssh-rsa B"],"ssh_private_key":"a\n\u001b",
                  "interfaces":[{"network":"osa0","dhcp":true,"dns":["fe80::1%a\nb"],"search":["lan","a\u0000"]}])"),
           {"guest_init.password: must not contain control characters",
            "guest_init.ssh_keys[0]: must not contain control characters",
            "guest_init.ssh_private_key: must not contain control characters other than line ends",
            "guest_init.interfaces[0].dns[0]: must be an address",
            "guest_init.interfaces[0].search[1]: must not contain control characters"}},
      });
}

// The seed medium is an extra device that the definition does not list, so its number and id can
// collide with those of listed devices and consoles.
TEST(ValidateExecutionSpace, TheSeedMediumNeedsANumberAndAnIDOfItsOwn) {
  // The problem is reported on guest_init.devno even if the number is the default one and the
  // definition never set it.
  auto taken = [](std::string devno) {
    return "guest_init.devno: device number \"" + devno +
           "\" of the configuration seed medium is already used by another device";
  };
  // This drive has both the id and the default number of the seed medium, so one device can cause
  // both collisions.
  const std::string cdrom = R"("system_load":null,"devices":[{"id":"cidata","devno":"fe.0.02f0",
                               "kind":"installation-unit","format":"raw","read_only":true}])";
  // With guest initialisation off there is no seed medium, and the same drive is accepted. The
  // number fe.0.0602 is in use without being written in the fixture as a device: it belongs to the
  // range of three that the fixture's OSA adapter occupies. The last case shows that a console
  // collides in the same two ways as a device.
  Check(test::ValidS390XSpace(),
        {
            {"{" + cdrom + "}", {}},
            {R"({"guest_init":{"enabled":true},)" + cdrom + "}",
             {taken("fe.0.02f0"),
              R"(devices[0].id: "cidata" is the id of the configuration seed medium)"}},
            {R"({"guest_init":{"enabled":true,"devno":"fe.0.0602"}})", {taken("fe.0.0602")}},
            {R"({"guest_init":{"enabled":true},"consoles":[
           {"id":"cidata","kind":"3270","devno":"fe.0.02f0","listen":{"address":"::1","port":3270}}]})",
             {taken("fe.0.02f0"),
              R"(consoles[0].id: "cidata" is the id of the configuration seed medium)"}},
        });
}

TEST(ValidateExecutionSpace, Consoles) {
  // The console is valid apart from its listen object, so the expected lines come from the members
  // passed in.
  auto listening = [](std::string listen) {
    return R"({"consoles":[{"id":"tn0","kind":"3270","devno":"fe.0.0009","listen":{)" + listen +
           "}}]}";
  };
  // Expected for port 1023 and also when the port is missing, since that reads as 0.
  const std::string privileged =
      "consoles[0].listen.port: must be 1024 or above: the Execution Space process is not "
      "privileged";
  // The message repeats the address in the form the definition used, so each case passes its own
  // spelling.
  auto unconfirmed = [](std::string address) {
    return "consoles[0].listen.address: " + address +
           " listens on every interface of the Node; set all_interfaces to confirm it";
  };
  // The IPv4-mapped form of the wildcard address needs the same confirmation as the plain one.
  // Confirming all interfaces for a multicast address brings only the line about the flag; without
  // the flag the address itself is refused. In the last case the number fe.0.0601 lies within the
  // range of the fixture's OSA adapter. The VNC, 3215 and SCLP consoles have no listen address,
  // yet each brings only the line about its kind.
  Check(
      test::ValidS390XSpace(),
      {
          {listening(R"("address":"::","port":1024,"all_interfaces":true)"), {}},
          {listening(""),
           {"consoles[0].listen.address: say which address of the Node to listen on", privileged}},
          {listening(R"("address":"0.0.0.0","port":1023)"), {unconfirmed("0.0.0.0"), privileged}},
          {listening(R"("address":"::ffff:0.0.0.0","port":3270)"), {unconfirmed("::ffff:0.0.0.0")}},
          {listening(R"("address":"fe80::1%eth0","port":3270)"),
           {R"(consoles[0].listen.address: must be an IP address, not "fe80::1%eth0")"}},
          {listening(R"("address":"224.0.0.1","port":3270,"all_interfaces":true)"),
           {"consoles[0].listen.all_interfaces: applies only to the address 0.0.0.0 or ::"}},
          {listening(R"("address":"ff02::1","port":3270)"),
           {"consoles[0].listen.address: must not be a multicast address"}},
          {R"({"consoles":[{"id":"tn0","kind":"3270","devno":"fe.0.0601","listen":{"address":"::1","port":3270}},
                       {"id":"tn0","kind":"3270","devno":"0c0","listen":{"address":"::1","port":3270}},
                       {"id":"vnc0","kind":"vnc"},{"id":"con0","kind":"3215"},
                       {"id":"sclp0","kind":"sclp"},{"id":"X","kind":"vt"}]})",
           {R"(consoles[0].devno: device number "fe.0.0601" is already used by another device)",
            R"(consoles[1].id: duplicate console id "tn0")",
            "consoles[1].devno: must be a channel device number such as fe.0.0009",
            R"(consoles[1].listen: the same endpoint as console "tn0")",
            "consoles[2].kind: a s390x guest has no graphics adapter; its console is the operator "
            "console",
            "consoles[3].kind: a 3215 is the operator's console of a System/370 machine",
            "consoles[4].kind: the SCLP system console is always present and is not configured",
            "consoles[5].id: must be a lowercase identifier",
            R"(consoles[5].kind: unsupported console kind "vt")"}},
      });
  // The first 3215 is accepted, and further ones are refused wherever they are. Device numbers
  // must be in lower case, so 0C0 is refused.
  Check(
      test::ValidS370Space(),
      {
          {R"({"consoles":[{"id":"con0","kind":"3215","devno":"01f"},{"id":"con1","kind":"3215","devno":"01f"},
                       {"id":"con2","kind":"3215"},
                       {"id":"tn0","kind":"3270","devno":"0C0","listen":{"address":"::1","port":3270}}]})",
           {"consoles[1].kind: the machine has one operator's console",
            R"(consoles[1].devno: device number "01f" is already used by another device)",
            "consoles[2].kind: the machine has one operator's console",
            "consoles[2].kind: the machine has one operator's console",
            "consoles[2].devno: must be a device number such as 009",
            "consoles[3].devno: must be a device number such as 0c0"}},
      });
}

// A System/370 machine has an operator's console even if no 3215 is listed, and it then takes
// number 009.
TEST(ValidateExecutionSpace, TheUnlistedOperatorsConsoleNeedsItsNumberToo) {
  // The path is plain "consoles" without an index, because there is no entry in the definition to
  // point at.
  const Lines taken = {
      R"(consoles: device number "009" of the operator's console is already used by another )"
      "device; add a 3215 console at a free number"};
  // The number clashes with a device and a console alike. The last case keeps the 3270 at 009 and
  // is accepted, because a listed 3215 moves the operator's console to 01f.
  Check(
      test::ValidS370Space(),
      {
          {OneDevice("009", R"("kind":"s370-punch")"), taken},
          {R"({"consoles":[{"id":"tn0","kind":"3270","devno":"009","listen":{"address":"::1","port":3270}}]})",
           taken},
          {R"({"consoles":[{"id":"tn0","kind":"3270","devno":"009","listen":{"address":"::1","port":3270}},
                             {"id":"con0","kind":"3215","devno":"01f"}]})",
           {}},
      });
}

// A request of one megabyte holds tens of thousands of consoles; a problem for every pair of them
// would exhaust the host's memory.
TEST(ValidateExecutionSpace, ClashingConsolesDoNotYieldAProblemPerPair) {
  // Among 300 equal consoles there are 300 * 299 / 2 = 44850 pairs, far above the bound of 20 *
  // 300 = 6000. A report per pair fails, while several problems per entry still pass.
  constexpr size_t kCount = 300;
  // Only one 3215 may exist, whereas several 3270 displays may, so the two kinds run into
  // different rules about repetition.
  for (const ConsoleKind& kind : {kConsole3215, kConsole3270}) {
    ExecutionSpace space = test::ValidS370Space();
    // All entries share id, device number and endpoint, so every kind of clash occurs at once.
    space.Consoles.assign(kCount, {"con0", kind, "0c0", {"127.0.0.1", 3270}});
    // The forwards use the same TCP port as the consoles, so they repeat one another as well as
    // the consoles' port.
    space.Networks.assign(kCount, {.Forwards = {{"tcp", 3270, 23}}});
    EXPECT_LT(ProblemLines(ValidateExecutionSpace(space, nullptr)).size(), 20 * kCount) << kind;
    // The endpoint check is also called by itself and has to stay within the same bound.
    EXPECT_LT(ProblemLines(ValidateConsoleEndpoints(space, {}, {})).size(), 20 * kCount) << kind;
  }
}

TEST(ValidateExecutionSpace, SystemLoad) {
  // Extended below with the devices and the console that the cases refer to; the fixture's own
  // boot device stays in place.
  ExecutionSpace space = test::ValidS390XSpace();
  // A valid device that still cannot be loaded from: naming it in boot_device or boot_once must be
  // refused there.
  space.Devices.push_back({.ID = "fba0",
                           .Kind = kDeviceFBA,
                           .Pool = "san",
                           .Volume = "lun1",
                           .Format = kFormatRaw,
                           .DevNo = "fe.0.0200"});
  // It has no pool or volume, so the drive is empty. That is valid for the device but not as the
  // source of a load.
  space.Devices.push_back({.ID = "dvd0",
                           .Kind = kDeviceInstallationUnit,
                           .Format = kFormatRaw,
                           .ReadOnly = true,
                           .DevNo = "fe.0.0300"});
  // The only display console_wait can name. The first case writes its number in capitals and still
  // matches.
  space.Consoles = {{"tn0", kConsole3270, "fe.0.000a", {"::1", 3270}}};
  // The members are merged into the fixture's load, so its boot device remains unless a case sets
  // it to null.
  auto load = [](std::string members) { return R"({"system_load":{)" + members + "}}"; };
  // One reply here and 32 from the loop make 33, one more than allowed.
  std::string many_replies = R"({"match":"m"})";
  for (int i = 0; i < 32; ++i) many_replies += R"(,{"match":"m"})";

  // With a boot device and no kernel, the initrd and command line are not checked: a path with
  // dots and 4097 characters pass. With a kernel, 4096 characters are accepted. Offsets in the
  // command line count bytes: in "root=/dév" the é takes two in UTF-8, so the tab after it is at
  // offset 10. A match made only of spaces counts as empty. Problems with boot_once come before
  // those with boot_device.
  Check(
      space,
      {
          {load(R"("console_wait":"FE.0.000A","initrd":"../x","command_line":)" + Text(4097)), {}},
          {load(R"("boot_device":null,"kernel":"k","kernel_pool":"default","command_line":)" +
                Text(4096)),
           {}},
          {load(R"("boot_device":"fba0","boot_once":"dvd0","load_parameter":"a,b")"),
           {"system_load.load_parameter: must be at most 8 characters of letters, digits, space or "
            "dot",
            "system_load.boot_once: the installation unit is empty: put a medium in it, or load "
            "from another device",
            "system_load.boot_device: a System Load cannot load from an FBA volume yet; choose an "
            "ECKD or virtio-blk device"}},
          {load(R"("boot_device":"osa0","boot_once":"fba0")"),
           {"system_load.boot_once: a System Load cannot load from an FBA volume yet",
            R"(system_load.boot_device: no device "osa0" is attached to this Execution Space)"}},
          {load(
               R"("kernel":"a/b","initrd":".i","kernel_pool":"san","command_line":"root=/dév\tx\n")"),
           {"system_load: name either a boot device or a kernel to load directly, not both",
            "system_load.kernel: must be a single file name within the pool",
            "system_load.initrd: must be a single file name within the pool",
            R"(system_load.kernel_pool: no directory storage pool named "san" in this TORMEL Node)",
            "system_load.command_line: must not contain control characters (offset 10)"}},
          {load(
               R"("console_wait":"fe.0.0100","auto_reply":[{"match":"   "},{"match":"a\nb"},{"match":)" +
               Text(241) + R"(,"reply":)" + Text(241) + "}]"),
           {R"(system_load.console_wait: no 3270 display of this Execution Space is at device number "fe.0.0100")",
            "system_load.auto_reply[0].match: say which message this answers",
            "system_load.auto_reply[1].reply: a reply is one line",
            "system_load.auto_reply[2].match: at most 240 characters",
            "system_load.auto_reply[2].reply: at most 240 characters"}},
          {load(R"("auto_reply":[)" + many_replies + "]"),
           {"system_load.auto_reply: at most 32 replies"}},
      });
  // The patch turns dasd0 into a card reader while the fixture's load still names it, hence the
  // last line, about boot_device. An initrd without a kernel is already enough for the line about
  // loading from a volume.
  Check(test::ValidS370Space(),
        {
            {R"({"devices":[{"id":"dasd0","kind":"s370-reader","devno":"00c"}],
           "system_load":{"initrd":"i","boot_once":"dasd0","load_parameter":"1"}})",
             {"system_load.kernel: a System/370 machine is loaded from a volume",
              "system_load.boot_once: a System/370 machine has no installation medium",
              "system_load.load_parameter: a System/370 IPL takes no load parameter",
              "system_load.boot_device: a System Load is from a DASD volume"}},
        });
}

// A definition must be refused if one of its sockets could not be bound later, and must not be
// refused for any shorter path.
TEST(ValidateExecutionSpace, RefusesExactlyTheSocketPathsThatCannotBeBound) {
  const StateLayout layout("/var/lib/tormel/state");
  ExecutionSpace space = test::ValidS370Space();
  // A card reader has a socket of its own whose path contains the device id. It is appended after
  // the fixture's device, hence index 1.
  space.Devices.push_back({.ID = "rdr", .Kind = kDeviceS370Reader, .DevNo = "00c"});
  // Tries each id length from 3 to 62 and leaves an id of 63 characters behind for the check after
  // the loop. The reference points into the vector, so no device may be added while it is in use.
  for (std::string& id = space.Devices[1].ID; id.size() < 63; id += 'x') {
    // The expected answer comes from building a real socket address rather than from a fixed
    // number, so the validator must agree with it on both sides of the limit.
    const bool bindable =
        UnixAddress::Of(S370ReaderSocket(layout.ExecutionSpaceDir(space.ID), id)).ok();
    EXPECT_EQ(ValidateExecutionSpace(space, nullptr, &layout).ok(), bindable) << id;
  }
  // The id now has 63 characters and is too long for the path. Exactly one problem is expected, so
  // the id is not refused for any other reason.
  EXPECT_THAT(ProblemLines(ValidateExecutionSpace(space, nullptr, &layout)),
              ElementsAre(StartsWith("devices[1].id: makes the socket path")));

  // Starts over with a space without a card reader, so only the common sockets and those of the
  // network count.
  space = test::ValidS390XSpace();
  // The socket paths of a network are checked only for the internal scope. No Node is given, so
  // the made-up network name below is not looked up.
  space.Networks[0].Scope = kScopeInternal;
  // With the fixture's id, 38 characters still fit. The name is not changed again, so the later
  // problem with it comes from the longer space id alone.
  space.Networks[0].Network = std::string(38, 'n');
  EXPECT_OK(ValidateExecutionSpace(space, nullptr, &layout));
  // The state directory has 21 bytes, "/execution-spaces/" 18, the id 56 and "/console.sock" 13,
  // which makes 108, one more than the host allows.
  space.ID = std::string(56, 'i');
  // One line stands for all three sockets of the space, naming the longest path. The second
  // appears because the port socket's path contains the space id as well as the network name.
  EXPECT_THAT(
      ProblemLines(ValidateExecutionSpace(space, nullptr, &layout)),
      ElementsAre("id: makes the socket path \"/var/lib/tormel/state/execution-spaces/" + space.ID +
                      "/console.sock\" 108 bytes long, and the host allows 107: use shorter names "
                      "or a shorter state directory",
                  StartsWith("networks[0].network: makes the socket path")));
}

}  // namespace
}  // namespace tormel::domain
