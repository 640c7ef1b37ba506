/*
 * Holds a table of machine definitions, each with the engine command line expected for it, and
 * turns the table into cases for tests. For each row, JSON defaults are merged with the row's own
 * changes, paths are set below the site's directory, an optional hook adjusts the inputs, and the
 * compact argument text is expanded into a list. GoldenCase::Build runs the launcher on those
 * inputs, so that a caller can hold its result against Expected. Values that depend on the site
 * stay $ names in the table until a case is made.
 */
#include "internal/launcher/golden_cases.h"

#include "pkg/base/json.h"
#include "pkg/base/path.h"
#include "pkg/domain/architecture.h"
#include "test/support/expect.h"

namespace tormel::launcher {
namespace {

// Both InstanceToken and $TOKEN take this value, so the id that InstanceObjectID makes,
// "bdn-instance-" and the token, agrees with the $IDENTITY line.
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

constexpr std::string_view kNode = R"({
  "id": "qnod-0123456789abcdef", "name": "golden",
  "allocatable_vcpus": 64, "allocatable_memory_bytes": 68719476736,
  "storage_pools": [
    {"name": "pool", "kind": "dir"},
    {"name": "san", "kind": "iscsi", "portal": "127.0.0.1", "target": "iqn.2026-01.test:disks",
     "initiator": "iqn.2026-01.test:node", "user": "chap", "password": "never-on-a-command-line"},
    {"name": "open", "kind": "iscsi", "portal": "[::1]:3261", "target": "eui.0123456789abcdef"}],
  "external_networks": [{"name": "lan", "kind": "bridge", "bridge": "br0"},
                        {"name": "nat", "kind": "user"}],
  "internal_networks": [{"name": "back", "segment": 1}]})";

// The expected arguments repeat these values, so a change here has to be made there too: 268435456
// bytes / 1048576 is the 256 of "-m 256M", and the space's id is the 7 of execution-space-id=7.
// One vCPU goes with tb-size=256, and the row with three expects 3 * 256 = 768. That row also sets
// a maximum of 1073741824 bytes, which becomes maxmem=1024M.
constexpr std::string_view kS390xDefaults = R"({
  "id": "part-golden", "name": "Golden 1", "execution_space_id": 7, "desired_state": "active",
  "machine_version": "tormel-ccw-0.1", "vcpus": 1, "memory_initial_bytes": 268435456})";

// Laid over the s390x defaults and not used alone: the name, the ids and the vCPU count still come
// from there. 16777216 bytes become "-m 16M". A definition without a 3215 console expects one at
// devaddr=0x009; S370EveryDevice defines its own with devno 01f, and the expected address becomes
// 0x01f.
constexpr std::string_view kS370Defaults = R"({
  "architecture": "s370", "machine_version": "tormel-s370x", "memory_initial_bytes": 16777216})";

// Runs of lines that most of the lists share; a line with just the name stands for them.
constexpr std::pair<std::string_view, std::string_view> kSharedLines[] = {
    {"$PLAIN_HEAD", R"(
      -no-user-config
      -nodefaults
      $PLAIN_MACHINE)"},
    {"$PLAIN_MACHINE", R"(
      -machine tormel-ccw-0.1,execution-space-name=Golden 1,execution-space-id=7
      $PLAIN_PROCESSOR_TO_IDENTITY)"},
    {"$PLAIN_PROCESSOR_TO_IDENTITY", R"(
      -accel tcg,tb-size=256
      -smp 1
      -m 256M
      -name guest=Golden 1
      -S
      $SOCKETS
      -device sclpconsole,chardev=bdncon0
      -device virtio-balloon-ccw,free-page-reporting=on,deflate-on-oom=on
      $IDENTITY)"},
    {"$SOCKETS", R"(
      -qmp unix:$DIR/qmp.sock,server=on,wait=off
      -chardev socket,id=bdncon0,path=$DIR/console.sock,server=on,wait=off\
        ,logfile=$DIR/console.log,logappend=on)"},
    {"$IDENTITY", "-object memory-backend-ram,id=bdn-instance-$TOKEN,size=1048576"},
};

// In `arguments` each line is an option and, after the first blank, its value; a backslash joins
// two lines. $DIR is the site's directory inside an option list, with its commas doubled, and
// $BARE_DIR the same outside of one.
struct Row {
  // The views in a row point to string literals, which live as long as the program; text put
  // together at run time would need an owner that outlives the table.
  std::string_view name;
  bool s370 = false;
  // What differs from the default definition.
  std::string_view definition = "{}";
  // Null when the definition says it all. It runs after the other inputs are set, so it can
  // replace any of them, but it does not touch the expected text: what it changes has to be
  // written into `arguments` by hand. Minimal clears ConsoleLog and therefore spells out its
  // chardev line without a logfile, where other rows use $SOCKETS.
  void (*adjust)(GoldenCase&, const std::string& dir) = nullptr;
  // Paths relative to the site's directory. They can include a file that the definition does not
  // mention: S370EveryDevice names the volume sys.cckd, but its writable drive is expected to open
  // pool/sys.cckd.es7.qcow2, so both are listed. The read-only lib.cckd is opened directly and has
  // no such companion.
  std::vector<std::string_view> files;
  // Starts after the program's path, which MakeCase puts in front.
  std::string_view arguments;
};

// Some expected numbers are derived and not copied from the definition. Boot order is counted from
// 1 again: in VirtioMediaAndSeed the boot_once unit inst0 gets bootindex 1, the boot_device disk0
// gets 2, and disk1, whose own boot_index is 1, moves to 3; inst1 holds no volume and gets none.
// In DASDOnIOThreads, 8 cache tracks go with read-ahead=7. In BridgePorts the trunks "30,20-22"
// come out in order as "20-22;30", with a semicolon, because a single comma would end the helper
// property.
const Row kRows[] = {
    {.name = "Minimal",
     .adjust = [](GoldenCase& golden, const std::string&) { golden.Paths.ConsoleLog.clear(); },
     .arguments = R"(
      -no-user-config
      -nodefaults
      -machine tormel-ccw-0.1,execution-space-name=Golden 1,execution-space-id=7
      -accel tcg,tb-size=256
      -smp 1
      -m 256M
      -name guest=Golden 1
      -S
      -qmp unix:$DIR/qmp.sock,server=on,wait=off
      -chardev socket,id=bdncon0,path=$DIR/console.sock,server=on,wait=off
      -device sclpconsole,chardev=bdncon0
      -device virtio-balloon-ccw,free-page-reporting=on,deflate-on-oom=on
      -object memory-backend-ram,id=bdn-instance-$TOKEN,size=1048576)"},

    {.name = "IncomingWithConsoles",
     .definition = R"({
      "vcpus": 3, "accelerator": "kvm", "memory_maximum_bytes": 1073741824,
      "system_load": {"load_parameter": "ab 1.c"},
      "consoles": [
        {"id": "tn0", "kind": "3270", "devno": "fe.0.0009",
         "listen": {"address": "127.0.0.1", "port": $PORT0}},
        {"id": "tn1", "kind": "3270", "devno": "fe.0.000a",
         "listen": {"address": "127.0.0.1", "port": $PORT1}}]})",
     .adjust =
         [](GoldenCase& golden, const std::string& dir) {
           // Gives the -L line. The path is a whole argument there and not part of an option list,
           // hence $BARE_DIR with its commas left single.
           golden.FirmwareDir = dir;
           // Expected as "-incoming defer" directly after -S; the sockets and consoles follow as
           // they do without it.
           golden.Incoming = true;
           // Four threads are allowed, but the row defines no devices and expects the single
           // iothread vsap0. DASDOnIOThreads allows two and expects both: dasd0 takes vsap0, dasd1
           // takes vsap1, and fba0 is back at vsap0, while the virtio disk between them takes none
           // and does not use up a turn.
           golden.Node.VSAP = {.Enabled = true, .Threads = 4};
         },
     .arguments = R"(
      -no-user-config
      -nodefaults
      -L $BARE_DIR
      -machine tormel-ccw-0.1,execution-space-name=Golden 1,execution-space-id=7,loadparm=AB 1.C
      -object iothread,id=vsap0
      -accel tcg,tb-size=768
      -smp 3
      -m 256M,slots=4,maxmem=1024M
      -name guest=Golden 1
      -S
      -incoming defer
      $SOCKETS
      -device sclpconsole,chardev=bdncon0
      -chardev socket,id=c3270-tn0,host=127.0.0.1,port=$PORT0,server=on,wait=off,tn3270=on
      -device x-terminal3270,chardev=c3270-tn0,devno=fe.0.0009
      -chardev socket,id=c3270-tn1,host=127.0.0.1,port=$PORT1,server=on,wait=off,tn3270=on
      -device x-terminal3270,chardev=c3270-tn1,devno=fe.0.000a
      -device virtio-balloon-ccw,free-page-reporting=on,deflate-on-oom=on
      $IDENTITY)"},

    {.name = "DASDOnIOThreads",
     .definition = R"({
      "system_load": {"boot_device": "dasd1"},
      "devices": [
        {"id": "dasd0", "kind": "eckd", "pool": "pool", "volume": "a.ckd", "format": "raw",
         "devno": "fe.0.0100", "cylinders": 2, "cache_tracks": 8, "boot_index": 1},
        {"id": "disk0", "kind": "virtio-blk", "pool": "pool", "volume": "disk.img",
         "format": "raw", "devno": "fe.0.0200"},
        {"id": "dasd1", "kind": "eckd", "pool": "pool", "volume": "b.ckd", "format": "raw",
         "devno": "fe.0.0101", "cylinders": 2, "cache": "writeback"},
        {"id": "fba0", "kind": "fba", "pool": "pool", "volume": "fba.img", "format": "raw",
         "devno": "fe.1.0102", "read_only": true}]})",
     .adjust = [](GoldenCase& golden,
                  const std::string&) { golden.Node.VSAP = {.Enabled = true, .Threads = 2}; },
     .files = {"pool/a.ckd", "pool/disk.img", "pool/b.ckd", "pool/fba.img"},
     .arguments = R"(
      -no-user-config
      -nodefaults
      -machine tormel-ccw-0.1,execution-space-name=Golden 1,execution-space-id=7
      -object iothread,id=vsap0
      -object iothread,id=vsap1
      $PLAIN_PROCESSOR_TO_IDENTITY
      -drive if=none,id=drv-dasd0,file=$DIR/pool/a.ckd,format=raw
      -device tormel-eckd,drive=drv-dasd0,devno=fe.0.0100,cylinders=2,iothread=vsap0\
        ,cache-tracks=8,read-ahead=7,bootindex=2
      -drive if=none,id=drv-disk0,file=$DIR/pool/disk.img,format=raw
      -device virtio-blk-ccw,drive=drv-disk0,devno=fe.0.0200
      -drive if=none,id=drv-dasd1,file=$DIR/pool/b.ckd,format=raw,cache=writeback
      -device tormel-eckd,drive=drv-dasd1,devno=fe.0.0101,cylinders=2,iothread=vsap1,bootindex=1
      -drive if=none,id=drv-fba0,file=$DIR/pool/fba.img,format=raw,readonly=on
      -device tormel-fba,drive=drv-fba0,devno=fe.1.0102,iothread=vsap0)"},

    {.name = "VirtioMediaAndSeed",
     .definition = R"({
      "system_load": {"boot_device": "disk0", "boot_once": "inst0"},
      "guest_init": {"enabled": true},
      "devices": [
        {"id": "disk0", "kind": "virtio-blk", "pool": "pool", "volume": "root.qcow2",
         "format": "qcow2", "devno": "fe.0.0200", "cache": "writethrough"},
        {"id": "disk1", "kind": "virtio-scsi", "pool": "pool", "volume": "data.img",
         "format": "raw", "devno": "fe.0.0201", "boot_index": 1},
        {"id": "cdrom0", "kind": "virtio-cdrom", "pool": "pool", "volume": "tools.iso",
         "format": "raw", "devno": "fe.0.0202", "read_only": true},
        {"id": "inst0", "kind": "installation-unit", "pool": "pool", "volume": "linux.iso",
         "format": "raw", "devno": "fe.0.0203", "read_only": true},
        {"id": "inst1", "kind": "installation-unit", "format": "raw", "devno": "fe.0.0204",
         "read_only": true, "boot_index": 2}]})",
     .adjust = [](GoldenCase& golden,
                  const std::string& dir) { golden.Paths.GuestSeed = dir + "/cidata.iso"; },
     .files = {"pool/root.qcow2", "pool/data.img", "pool/tools.iso", "pool/linux.iso",
               "cidata.iso"},
     .arguments = R"(
      -no-user-config
      -nodefaults
      -no-reboot
      $PLAIN_MACHINE
      -drive if=none,id=drv-disk0,file=$DIR/pool/root.qcow2,format=qcow2,cache=writethrough
      -device virtio-blk-ccw,drive=drv-disk0,devno=fe.0.0200,bootindex=2
      -drive if=none,id=drv-disk1,file=$DIR/pool/data.img,format=raw
      -device virtio-scsi-ccw,id=scsi-disk1,devno=fe.0.0201
      -device scsi-hd,drive=drv-disk1,bus=scsi-disk1.0,bootindex=3
      -drive if=none,id=drv-cdrom0,file=$DIR/pool/tools.iso,format=raw,readonly=on
      -device virtio-blk-ccw,drive=drv-cdrom0,devno=fe.0.0202
      -drive if=none,id=drv-inst0,file=$DIR/pool/linux.iso,format=raw,readonly=on
      -device virtio-scsi-ccw,id=scsi-inst0,devno=fe.0.0203
      -device scsi-cd,drive=drv-inst0,bus=scsi-inst0.0,bootindex=1
      -drive if=none,id=drv-inst1,media=cdrom
      -device virtio-scsi-ccw,id=scsi-inst1,devno=fe.0.0204
      -device scsi-cd,drive=drv-inst1,bus=scsi-inst1.0
      -drive if=none,id=drv-cidata,file=$DIR/cidata.iso,format=raw,readonly=on,media=cdrom
      -device virtio-scsi-ccw,id=scsi-cidata,devno=fe.0.02f0
      -device scsi-cd,drive=drv-cidata,bus=scsi-cidata.0)"},

    {.name = "ISCSI",
     .definition = R"({"devices": [
        {"id": "lun-a", "kind": "virtio-blk", "pool": "san", "volume": "lun0", "format": "raw",
         "devno": "fe.0.0200", "cache": "none"},
        {"id": "lun-b", "kind": "fba", "pool": "san", "volume": "lun12345", "format": "raw",
         "devno": "fe.0.0201", "read_only": true},
        {"id": "lun-c", "kind": "virtio-blk", "pool": "open", "volume": "lun1", "format": "raw",
         "devno": "fe.0.0202"}]})",
     .files = {"iscsi-san.secret"},
     .arguments = R"(
      $PLAIN_HEAD
      -object secret,id=sec-iscsi-san,file=$DIR/iscsi-san.secret,format=raw
      -drive if=none,id=drv-lun-a,format=raw,file.driver=iscsi,file.transport=tcp\
        ,file.portal=127.0.0.1:3260,file.target=iqn.2026-01.test:disks,file.lun=0\
        ,file.initiator-name=iqn.2026-01.test:node,file.user=chap\
        ,file.password-secret=sec-iscsi-san
      -device virtio-blk-ccw,drive=drv-lun-a,devno=fe.0.0200
      -drive if=none,id=drv-lun-b,format=raw,file.driver=iscsi,file.transport=tcp\
        ,file.portal=127.0.0.1:3260,file.target=iqn.2026-01.test:disks,file.lun=12345\
        ,file.initiator-name=iqn.2026-01.test:node,file.user=chap\
        ,file.password-secret=sec-iscsi-san,readonly=on
      -device tormel-fba,drive=drv-lun-b,devno=fe.0.0201
      -drive if=none,id=drv-lun-c,format=raw,file.driver=iscsi,file.transport=tcp\
        ,file.portal=[::1]:3261,file.target=eui.0123456789abcdef,file.lun=1
      -device virtio-blk-ccw,drive=drv-lun-c,devno=fe.0.0202)"},

    {.name = "InternalNetwork",
     .definition = R"({"networks": [
        {"id": "osa0", "scope": "internal", "network": "back", "adapter": "osa",
         "devno": "fe.0.0600", "mac": "02:00:00:00:00:01"}]})",
     .arguments = R"(
      $PLAIN_HEAD
      -netdev dgram,id=net-osa0,local.type=unix,local.path=$DIR/port.sock\
        ,remote.type=unix,remote.path=$DIR/switch.sock
      -device tormel-osa,netdev=net-osa0,devno=fe.0.0600,mac=02:00:00:00:00:01)"},

    {.name = "UserNetwork",
     .definition = R"({"networks": [
        {"id": "nic0", "scope": "external", "network": "nat", "devno": "fe.0.0700", "forwards": [
          {"protocol": "tcp", "host_port": $PORT0, "guest_port": 22},
          {"protocol": "udp", "host_port": $PORT1, "guest_port": 53, "all_interfaces": true}]}]})",
     .arguments = R"(
      $PLAIN_HEAD
      -netdev user,id=net-nic0,hostfwd=tcp:127.0.0.1:$PORT0-:22,hostfwd=udp::$PORT1-:53
      -device virtio-net-ccw,netdev=net-nic0,devno=fe.0.0700)"},

    {.name = "BridgePorts",
     .definition = R"({"networks": [
        {"id": "osa0", "scope": "external", "network": "lan", "adapter": "osa",
         "devno": "fe.0.0600"},
        {"id": "osa1", "scope": "external", "network": "lan", "adapter": "osa",
         "devno": "fe.0.0603", "vlan": 10},
        {"id": "nic0", "scope": "external", "network": "lan", "adapter": "virtio",
         "devno": "fe.0.0700", "trunks": "30,20-22", "mac": "02:00:00:00:00:02"},
        {"id": "nic1", "scope": "external", "network": "lan", "devno": "fe.0.0701", "vlan": 4094,
         "trunks": "7"}]})",
     .arguments = R"(
      $PLAIN_HEAD
      -netdev bridge,id=net-osa0,br=br0
      -device tormel-osa,netdev=net-osa0,devno=fe.0.0600
      -netdev bridge,id=net-osa1,br=br0,helper=$PREFIX/libexec/qemu-bridge-helper --vlan=10
      -device tormel-osa,netdev=net-osa1,devno=fe.0.0603
      -netdev bridge,id=net-nic0,br=br0\
        ,helper=$PREFIX/libexec/qemu-bridge-helper '--trunks=20-22;30'
      -device virtio-net-ccw,netdev=net-nic0,devno=fe.0.0700,mac=02:00:00:00:00:02
      -netdev bridge,id=net-nic1,br=br0\
        ,helper=$PREFIX/libexec/qemu-bridge-helper --vlan=4094 '--trunks=7'
      -device virtio-net-ccw,netdev=net-nic1,devno=fe.0.0701)"},

    {.name = "KernelFromPool",
     .definition = R"({"system_load": {
        "kernel_pool": "pool", "kernel": "vmlinuz", "initrd": "initrd.img",
        "command_line": "root=/dev/ram0 dasd=100,101", "load_parameter": "unused"}})",
     .files = {"pool/vmlinuz", "pool/initrd.img"},
     .arguments = R"(
      $PLAIN_HEAD
      -kernel $BARE_DIR/pool/vmlinuz
      -initrd $BARE_DIR/pool/initrd.img
      -append root=/dev/ram0 dasd=100,101)"},

    {.name = "KernelFromMedium",
     .definition = R"({"system_load": {"load_parameter": "kept"}})",
     .adjust =
         [](GoldenCase& golden, const std::string& dir) {
           // The kernel comes in through the paths here, and through the definition's kernel_pool
           // in KernelFromPool. The expected lists differ in more than the file names: this row
           // has -no-reboot and carries its load parameter, in capitals, as loadparm=KEPT, while
           // the pool's kernel goes without -no-reboot and its load parameter does not appear.
           golden.Paths.MediumKernel = dir + "/ipl-kernel";
           golden.Paths.MediumInitrd = dir + "/ipl-initrd";
           // The comma stays single in the expected -append value, since a command line is an
           // argument of its own and not an option list.
           golden.Paths.MediumCommandLine = "ro rd.dasd=0.0.0100,0.0.0101";
         },
     .files = {"ipl-kernel", "ipl-initrd"},
     .arguments = R"(
      -no-user-config
      -nodefaults
      -no-reboot
      -machine tormel-ccw-0.1,execution-space-name=Golden 1,execution-space-id=7,loadparm=KEPT
      $PLAIN_PROCESSOR_TO_IDENTITY
      -kernel $BARE_DIR/ipl-kernel
      -initrd $BARE_DIR/ipl-initrd
      -append ro rd.dasd=0.0.0100,0.0.0101)"},

    {.name = "S370Minimal",
     .s370 = true,
     .adjust =
         [](GoldenCase& golden, const std::string& dir) {
           // None of these has a meaning for this machine.
           golden.FirmwareDir = dir;
           // The same flag makes IncomingWithConsoles expect "-incoming defer"; in this row the
           // list goes from -S straight to the sockets. Likewise no -L and no iothread object is
           // expected.
           golden.Incoming = true;
           golden.Node.VSAP.Enabled = true;
         },
     .arguments = R"(
      -no-user-config
      -nodefaults
      -machine tormel-s370x
      -accel tcg
      -m 16M
      -name guest=Golden 1
      -display none
      -S
      $SOCKETS
      -device s370-3215,chardev=bdncon0,devaddr=0x009
      $IDENTITY)"},

    {.name = "S370EveryDevice",
     .s370 = true,
     .definition = R"({
      "memory_initial_bytes": 2097152,
      "system_load": {"boot_device": "dasd1"},
      "consoles": [
        {"id": "tn0", "kind": "3270", "devno": "0c0",
         "listen": {"address": "127.0.0.1", "port": $PORT0}},
        {"id": "operator", "kind": "3215", "devno": "01f"}],
      "devices": [
        {"id": "dasd0", "kind": "s370-dasd", "pool": "pool", "volume": "work.ckd",
         "format": "raw", "devno": "190", "cache": "writeback"},
        {"id": "dasd1", "kind": "s370-dasd", "pool": "pool", "volume": "sys.cckd",
         "format": "cckd", "devno": "148"},
        {"id": "dasd2", "kind": "s370-dasd", "pool": "pool", "volume": "lib.cckd",
         "format": "cckd", "devno": "149", "read_only": true},
        {"id": "tape0", "kind": "s370-tape", "pool": "pool", "volume": "dist.aws",
         "format": "raw", "devno": "480", "read_only": true, "cache": "none"},
        {"id": "tape1", "kind": "s370-tape", "format": "raw", "devno": "481"},
        {"id": "rdr1", "kind": "s370-reader", "devno": "00c"},
        {"id": "pun1", "kind": "s370-punch", "devno": "00d"},
        {"id": "prt1", "kind": "s370-printer", "devno": "00e"},
        {"id": "prt2", "kind": "s370-printer", "devno": "00f", "model": "3211"}]})",
     .files = {"pool/work.ckd", "pool/sys.cckd", "pool/sys.cckd.es7.qcow2", "pool/lib.cckd",
               "pool/dist.aws"},
     .arguments = R"(
      -no-user-config
      -nodefaults
      -machine tormel-s370x,ipl-device=148
      -accel tcg
      -m 2M
      -name guest=Golden 1
      -display none
      -S
      $SOCKETS
      -device s370-3215,chardev=bdncon0,devaddr=0x01f
      -chardev socket,id=con-tn0,host=127.0.0.1,port=$PORT0,server=on,wait=off,tn3270=on
      -device s370-3270,chardev=con-tn0,devaddr=0x0c0
      $IDENTITY
      -drive if=none,id=drv-dasd0,file=$DIR/pool/work.ckd,format=raw,cache=writeback
      -device s370-dasd,drive=drv-dasd0,devaddr=0x190
      -drive if=none,id=drv-dasd1,file=$DIR/pool/sys.cckd.es7.qcow2,format=qcow2
      -device s370-dasd,drive=drv-dasd1,devaddr=0x148
      -drive if=none,id=drv-dasd2,file=$DIR/pool/lib.cckd,format=cckd,readonly=on
      -device s370-dasd,drive=drv-dasd2,devaddr=0x149
      -drive if=none,id=drv-tape0,file=$DIR/pool/dist.aws,format=raw,readonly=on
      -device s370-tape,drive=drv-tape0,devaddr=0x480
      -device s370-tape,devaddr=0x481
      -chardev socket,id=unit-rdr1,path=$DIR/unit-rdr1.sock,server=on,wait=off
      -device s370-reader,chardev=unit-rdr1,devaddr=0x00c,eof=on
      -chardev file,id=unit-pun1,path=$DIR/unit-pun1.txt,append=on
      -device s370-punch,chardev=unit-pun1,devaddr=0x00d
      -chardev file,id=unit-prt1,path=$DIR/unit-prt1.txt,append=on
      -device s370-printer,chardev=unit-prt1,devaddr=0x00e
      -chardev file,id=unit-prt2,path=$DIR/unit-prt2.txt,append=on
      -device s370-printer,chardev=unit-prt2,devaddr=0x00f,model=3211)"},
};

// Replaces the $ names in a piece of a row. With the directory "/tmp/a,b", $DIR becomes
// "/tmp/a,,b", as OptionList would write it, and $BARE_DIR becomes "/tmp/a,b". $PREFIX is the
// parent of the engine's directory, so an engine in "/opt/x/bin" has its bridge helper expected
// below "/opt/x/libexec". The site must supply at least two ports.
std::string FillIn(std::string_view text, const GoldenSite& site) {
  const std::pair<std::string_view, std::string> values[] = {
      {"$DIR", ReplaceAll(site.Dir, ",", ",,")},
      {"$BARE_DIR", site.Dir},
      {"$PREFIX", ReplaceAll(DirName(site.EngineDir), ",", ",,")},
      {"$TOKEN", std::string(kToken)},
      {"$PORT0", std::to_string(site.Ports[0])},
      {"$PORT1", std::to_string(site.Ports[1])},
  };
  std::string filled(text);
  // One pass per name, in the order of the list, over text that already holds the earlier values.
  // A site directory that itself contained "$TOKEN" or "$PORT0" would thus be changed too, so it
  // must be free of these names.
  for (const auto& [name, value] : values) filled = ReplaceAll(filled, name, value);
  return filled;
}

// Merges from the general to the particular, and the later value wins. In S370EveryDevice the
// memory is first 268435456, then 16777216 from the s370 defaults, and at last the row's own
// 2097152, which is why "-m 2M" is expected.
domain::ExecutionSpace Definition(const Row& row, const GoldenSite& site) {
  json::Value definition = test::Must(json::Parse(kS390xDefaults));
  if (row.s370) definition.update(test::Must(json::Parse(kS370Defaults)));
  // The names have to be filled in before parsing: a port is written as a bare $PORT0, which is
  // not JSON until a number stands in its place.
  definition.update(test::Must(json::Parse(FillIn(row.definition, site))));
  return test::Must(json::FromValue<domain::ExecutionSpace>(definition));
}

// Turns the text of a row into single arguments: shared lines are expanded first, then lines are
// joined at their backslashes, split into option and value, and filled in for the site.
void AppendArguments(const Row& row, const GoldenSite& site, std::vector<std::string>& arguments) {
  std::string text(row.arguments);
  // A single pass is enough because each shared block refers only to names that come later in
  // kSharedLines: $PLAIN_HEAD brings in $PLAIN_MACHINE, that brings in
  // $PLAIN_PROCESSOR_TO_IDENTITY, and that $SOCKETS and $IDENTITY. A block that used an earlier
  // name would leave it unexpanded.
  for (const auto& [name, lines] : kSharedLines) text = ReplaceAll(text, name, lines);
  std::string line;
  for (std::string_view piece : Split(text, '\n')) {
    // Trimming takes off the indentation, so a continued line joins without a gap: "wait=off\" and
    // the indented ",logfile=..." become "wait=off,logfile=...".
    line += TrimRight(Trim(piece), "\\");
    // Skips the empty first line of each raw string, and keeps collecting after a backslash. The
    // test looks at the untrimmed piece, so the backslash must be the very last character of its
    // line. The last line of a row must not end in one, since what is still in `line` after the
    // loop is not added.
    if (line.empty() || piece.ends_with('\\')) continue;
    // Only the first blank separates: "-name guest=Golden 1" gives "-name" and "guest=Golden 1",
    // with the second blank kept in the value. "-S" has no blank and gives one argument.
    const size_t blank = line.find(' ');
    arguments.push_back(line.substr(0, blank));
    // Filled in only now, after splitting and trimming, so a blank or line break in the site's
    // directory stays inside its value. The option itself is not filled in, so $ names belong in
    // values only.
    if (blank != line.npos) arguments.push_back(FillIn(line.substr(blank + 1), site));
    line.clear();
  }
}

// Builds the inputs and the expected list of one row side by side from the same site, so that both
// speak of the same paths and ports. The node is decoded anew for each case, which lets a row's
// hook change it without effect on the others.
GoldenCase MakeCase(const Row& row, const GoldenSite& site) {
  const std::string& dir = site.Dir;
  GoldenCase golden;
  golden.Name = row.name;
  golden.Node = test::Must(json::Decode<domain::Node>(kNode));
  golden.Node.StoragePools.front().Path = dir + "/pool";
  golden.Space = Definition(row, site);
  golden.Space.NodeID = golden.Node.ID;
  golden.EnginePath =
      JoinPath(site.EngineDir, row.s370 ? "tormel-system-s370x" : "tormel-system-s390x");
  golden.InstanceToken = kToken;
  // The map keys must match the names in kNode: "back" is the internal network and "san" the iSCSI
  // pool with a login. The "open" pool has none and therefore no entry. Sockets and secrets get a
  // path in every case, even where the row has no use for them; only UnitRecordDir depends on the
  // machine, and the s370 unit-record devices have their sockets and text files expected in it.
  golden.Paths = {.QMPSocket = dir + "/qmp.sock",
                  .ConsoleSocket = dir + "/console.sock",
                  .ConsoleLog = dir + "/console.log",
                  .SwitchSockets = {{"back", dir + "/switch.sock"}},
                  .PortSockets = {{"back", dir + "/port.sock"}},
                  .ISCSISecrets = {{"san", dir + "/iscsi-san.secret"}},
                  .UnitRecordDir = row.s370 ? dir : ""};
  // Comes after the assignment to Paths, which would otherwise overwrite what the hook sets there.
  if (row.adjust) row.adjust(golden, dir);
  // The list begins with the program itself, just as Arguments does when it is constructed.
  golden.Expected = {golden.EnginePath};
  AppendArguments(row, site, golden.Expected);
  for (std::string_view file : row.files) golden.Files.push_back(JoinPath(dir, file));
  return golden;
}

}  // namespace

// Passes on the fields as MakeCase and the row's hook left them and does not look at Expected; the
// comparison is up to the caller. No row sets Installation, so it keeps its default.
Result<std::vector<std::string>> GoldenCase::Build() const {
  return launcher::Build(Space, Node, EnginePath, FirmwareDir, InstanceToken, Incoming, Paths,
                         Installation);
}

// The cases come in the order of the table. Files are only named in them, not created.
std::vector<GoldenCase> GoldenCases(const GoldenSite& site) {
  std::vector<GoldenCase> cases;
  for (const Row& row : kRows) cases.push_back(MakeCase(row, site));
  return cases;
}

}  // namespace tormel::launcher
