/*
 * Drives the volume and image requests of a served Node through curl, and through raw sockets
 * where a client has to stall, then compares the replies with the files in the pool's directory
 * and with the audit trail. The fixture makes the directory "pool" and starts the server before a
 * test body runs. PoolFiles also shows hidden files, so it reveals uploads in progress and
 * leftovers that a listing does not. The test that needs a full disk runs only in a second
 * process, which the last test starts in its own mount namespace.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "internal/api/listener.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/test_image.h"
#include "test/api/api_node.h"
#include "test/api/storage_curl.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::api {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The last test sets this variable for the process it starts; without it the tmpfs test skips
// itself.
constexpr std::string_view kInside = "TORMEL_TEST_IN_MOUNT_NAMESPACE";

class VolumeAPITest : public ::testing::Test, public APINode {
 protected:
  // PoolFiles throws if the directory does not exist, so it is made before any request.
  VolumeAPITest() : curl(Serve()) { Must(MakeDirs(dir.Path("pool"))); }

  std::string Volumes() const { return "/api/v1/nodes/" + node.ID + "/volumes"; }
  std::string Images(std::string_view query) const {
    return fmt::format("/api/v1/nodes/{}/images?{}", node.ID, query);
  }
  // The names in the pool's directory, hidden ones included.
  std::vector<std::string> PoolFiles(const std::string& pool = "pool") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path(pool))) {
      names.push_back(entry.path().filename());
    }
    // Directory iteration has no fixed order, and the tests compare whole lists.
    std::ranges::sort(names);
    return names;
  }
  // The node's audit records of one action, as "<outcome>: <detail>".
  std::vector<std::string> Audited(std::string_view action) {
    std::vector<std::string> found;
    for (const std::string& line : AuditTrail(node.ID)) {
      // The space ends the action's name, so a longer action with the same beginning does not
      // match. The same space is the extra character cut off in the next line.
      if (line.starts_with(std::string(action) + " "))
        found.push_back(line.substr(action.size() + 1));
    }
    return found;
  }

  Curl curl;
};

// A compressed volume made by the image library goes in through the API, comes out plain and
// compressed again with the same tracks, is renamed and deleted, each step audited.
TEST_F(VolumeAPITest, CompressedVolumeUploadedConvertedRenamedAndDeleted) {
  // These four tracks are what the API later reports as 2 cylinders.
  const std::string plain = dir.Write(
      "work/source.ckd",
      ckd::fixture::PlainImage({ckd::fixture::Track(0, {"data"}), ckd::fixture::Track(1, {"more"}),
                                ckd::fixture::Track(2, {}), ckd::fixture::Track(3, {})}));
  const std::string packed = dir.Path("work/packed.cckd");
  Must(ckd::Convert(plain, packed, ckd::kFormatCompressed));

  CurlReply uploaded = curl.Upload(Images("pool=default&name=vol.cckd"), packed);
  ASSERT_EQ(uploaded.status, 201) << uploaded.body;
  EXPECT_EQ(uploaded.Json()["format"], "cckd");
  EXPECT_EQ(uploaded.Json()["bytes"], std::filesystem::file_size(packed));
  // The upload is stored byte for byte, still compressed.
  EXPECT_EQ(Must(ReadFile(dir.Path("pool/vol.cckd"))), Must(ReadFile(packed)));

  CurlReply listed = curl.Call("GET", Volumes());
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.Json()["volumes"].size(), 1) << listed.body;
  EXPECT_EQ(listed.Json()["volumes"][0]["name"], "vol.cckd");
  EXPECT_EQ(listed.Json()["volumes"][0]["cylinders"], 2);
  EXPECT_EQ(listed.Json()["geometries"].size(), 5);
  EXPECT_EQ(listed.Json()["geometries"][0]["name"], "3390-1");

  // The request gives a pool and a new name but no format: the compressed volume comes out as
  // eckd, and the plain one below as cckd.
  CurlReply unpacked = curl.Call("POST", Volumes() + "/vol.cckd/convert",
                                 R"({"pool":"default","name":"plain.ckd"})");
  ASSERT_EQ(unpacked.status, 201) << unpacked.body;
  EXPECT_EQ(unpacked.Json()["format"], "eckd");
  EXPECT_EQ(unpacked.Json()["cylinders"], 2);
  CurlReply again = curl.Call("POST", Volumes() + "/plain.ckd/convert",
                              R"({"pool":"default","name":"again.cckd"})");
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(again.Json()["format"], "cckd");
  // The tracks are compared, not the file bytes, because one file is compressed and the other
  // plain.
  EXPECT_EQ(Must(ckd::fixture::ReadTracks(Must(ReadFile(dir.Path("pool/again.cckd"))))),
            Must(ckd::fixture::ReadTracks(Must(ReadFile(plain)))));
  CurlReply taken = curl.Call("POST", Volumes() + "/plain.ckd/convert",
                              R"({"pool":"default","name":"again.cckd"})");
  EXPECT_EQ(taken.status, 409) << taken.body;
  EXPECT_EQ(taken.Json()["code"], "exists");

  CurlReply renamed =
      curl.Call("PATCH", Volumes() + "/plain.ckd?pool=default", R"({"name":"renamed.ckd"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.Json()["name"], "renamed.ckd");
  // A volume's name alone does not find it here: without the pool in the query the delete answers
  // 404 and the file stays for the next request.
  CurlReply no_pool = curl.Call("DELETE", Volumes() + "/renamed.ckd");
  EXPECT_EQ(no_pool.status, 404) << no_pool.body;
  CurlReply deleted = curl.Call("DELETE", Volumes() + "/renamed.ckd?pool=default");
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  EXPECT_THAT(PoolFiles(), ElementsAre("again.cckd", "vol.cckd"));

  EXPECT_THAT(Audited("image-upload"),
              ElementsAre(fmt::format("success: default/vol.cckd, {} bytes",
                                      std::filesystem::file_size(packed))));
  // Three conversions were asked for, but the one refused for a taken name is not counted here.
  // The delete without a pool is likewise missing from the single volume-delete record below.
  EXPECT_EQ(Audited("volume-convert").size(), 2);
  EXPECT_THAT(Audited("volume-rename"), ElementsAre("success: default/plain.ckd to renamed.ckd"));
  EXPECT_EQ(Audited("volume-delete").size(), 1);
}

// One table of requests on a shared pool, run in order: the patches need the volumes made by the
// first rows. The "eckd" row leaves out the kind and gives cylinders instead of bytes, and its
// expected size is computed from those 10 cylinders.
TEST_F(VolumeAPITest, VolumesAreMadeByKindAndOnlyFBAAndRawOnesGrow) {
  struct Step {
    std::string what;
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string code;  // Of a failure; or the size of a volume.
  };
  // The pool is part of the query, as a patch body carries only the change. The "no pool given"
  // row drops it and gets 404.
  const std::string grow = Volumes() + "/data.fba?pool=default";
  const std::vector<Step> steps = {
      {"fba", "POST", Volumes(),
       R"({"pool":"default","name":"data.fba","kind":"fba","size_bytes":1048576})", 201, "1048576"},
      {"raw", "POST", Volumes(),
       R"({"pool":"default","name":"disk.raw","kind":"virtio-scsi","size_bytes":1048576})", 201,
       "1048576"},
      {"eckd", "POST", Volumes(), R"({"pool":"default","name":"sys.ckd","cylinders":10})", 201,
       std::to_string(domain::VolumeFileBytes(10))},
      {"taken", "POST", Volumes(),
       R"({"pool":"default","name":"sys.ckd","kind":"eckd","cylinders":10})", 409, "exists"},
      {"tape", "POST", Volumes(), R"({"pool":"default","name":"t.aws","kind":"tape"})", 400,
       "invalid"},
      {"wrong ending", "POST", Volumes(),
       R"({"pool":"default","name":"data.raw","kind":"fba","size_bytes":1048576})", 409,
       "conflict"},
      {"no pool", "POST", Volumes(),
       R"({"pool":"none","name":"x.fba","kind":"fba","size_bytes":1048576})", 404, "not_found"},
      {"unknown key", "POST", Volumes(), R"({"pool":"default","name":"x.fba","size":1})", 400,
       "malformed"},
      {"grown", "PATCH", grow, R"({"size_bytes":2097152})", 200, "2097152"},
      {"shrunk", "PATCH", grow, R"({"size_bytes":1048576})", 409, "conflict"},
      {"eckd resized", "PATCH", Volumes() + "/sys.ckd?pool=default", R"({"size_bytes":99999999})",
       409, "conflict"},
      {"no pool given", "PATCH", Volumes() + "/data.fba", R"({"size_bytes":4194304})", 404,
       "not_found"},
  };
  for (const Step& step : steps) {
    const CurlReply reply = curl.Call(step.method, step.path, step.body);
    EXPECT_EQ(reply.status, step.status) << step.what << ": " << reply.body;
    // The code column has two meanings: for a success it is the volume's size in bytes as decimal
    // text, for a failure the error code.
    if (step.status < 300) {
      EXPECT_EQ(std::to_string(reply.Json()["bytes"].get<uint64_t>()), step.code) << step.what;
    } else {
      EXPECT_EQ(reply.Json()["code"], step.code) << step.what;
    }
  }
  EXPECT_EQ(curl.Call("POST", Volumes(), R"({"pool":"default","name":"t.aws","kind":"tape"})")
                .Json()["message"],
            "unknown volume kind \"tape\"");
  // The file was made with 1048576 bytes and grown to 2097152. The later requests for 1048576 and
  // 4194304 bytes were refused, so the grown size must still be on disk.
  EXPECT_EQ(std::filesystem::file_size(dir.Path("pool/data.fba")), 2097152);
}

// A body of unknown length is refused before it is read, an empty one by the size rule, and a
// name that is taken before a byte is stored.
TEST_F(VolumeAPITest, UploadsWithoutAUsableLengthAreRefused) {
  // The 8 bytes of the header text and 4088 zeros make 4096 bytes.
  const std::string image = dir.Write("work/image.ckd", "CKD_P370" + std::string(4088, '\0'));
  dir.Write("pool/taken.ckd", "x");
  struct Case {
    std::string what;
    std::string query;
    std::vector<std::string> arguments;
    int status;
    std::string code;
    std::string problem;
  };
  // With the chunked header curl sends no Content-Length, which is what the first row needs. The
  // "taken" row relies on the file put in the pool above, and the last row is accepted, so its
  // file remains afterwards.
  const std::vector<Case> cases = {
      {"chunked",
       "pool=default&name=a.ckd",
       {"-H", "Transfer-Encoding: chunked"},
       411,
       "length_required",
       "an image upload must declare its length"},
      {"empty",
       "pool=default&name=a.ckd",
       {"--data-binary", ""},
       400,
       "invalid",
       "size: the image size must be declared"},
      {"taken",
       "pool=default&name=taken.ckd",
       {},
       409,
       "exists",
       "a volume of that name already exists: default/taken.ckd"},
      {"no pool", "pool=none&name=a.ckd", {}, 404, "not_found", ""},
      {"not an image", "pool=default&name=a.img", {}, 201, "", ""},
  };
  for (const Case& c : cases) {
    CurlReply reply;
    // Upload always adds the file as data, and curl joins several data options with "&", so an
    // empty body can only be sent through Run.
    if (c.what == "empty") {
      reply = curl.Run({"-H", "Content-Type: application/octet-stream", "--data-binary", ""},
                       Images(c.query));
    } else {
      reply = curl.Upload(Images(c.query), image, c.arguments);
    }
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    if (c.status >= 300) {
      EXPECT_EQ(reply.Json()["code"], c.code) << c.what;
    }
    if (!c.problem.empty()) {
      EXPECT_EQ(reply.Problem(), c.problem) << c.what;
    }
  }
  // This upload declares its 5000 bytes and its name is free, so it is the content that gets it
  // refused.
  const std::string text = dir.Write("work/notes.txt", std::string(5000, 'x'));
  const CurlReply refused = curl.Upload(Images("pool=default&name=notes.ckd"), text);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_THAT(refused.Problem(), HasSubstr("file: the file is not an installation image"));
  // Only the accepted upload joins the file that was there before; the refused ones leave neither
  // a volume nor a temporary file.
  EXPECT_THAT(PoolFiles(), ElementsAre("a.img", "taken.ckd"));
}

// Four uploads whose clients stall mid-body hold a connection each and nothing else: a listing
// is answered while they wait, and when their clients go nothing of theirs stays in the pool.
TEST_F(VolumeAPITest, StalledUploadsHoldUpNoOtherRequest) {
  // The port is whatever follows the last colon, so the address must end in digits with no slash
  // after them. Repeated calls to Serve() have to give the same address for this to work.
  const uint16_t port = ParseInt<uint16_t>(Serve().substr(Serve().rfind(':') + 1)).value();
  std::vector<UniqueFd> stalled;
  for (int i = 0; i < 4; ++i) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The head promises 1048576 bytes, but only the 8 bytes "CKD_P370" follow, so the server is
    // left waiting for 1048568 more.
    const std::string head = fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: 1048576\r\n\r\nCKD_P370",
        Images(fmt::format("pool=default&name=slow{}.ckd", i)), port);
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a signal
    // that would end the test process.
    ASSERT_EQ(send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    stalled.push_back(std::move(fd));
  }
  // Each upload has its temporary file once it receives.
  ASSERT_TRUE(test::Eventually([&] { return PoolFiles().size() == 4; }));
  const CurlReply listed = curl.Call("GET", Volumes());
  EXPECT_EQ(listed.status, 200) << listed.body;
  // The four temporary files are in the directory at this point but are not listed as volumes.
  EXPECT_THAT(listed.Json()["volumes"], IsEmpty());
  // Destroying the descriptors closes the sockets, which is how the server learns that the clients
  // have gone.
  stalled.clear();
  EXPECT_TRUE(test::Eventually([&] { return PoolFiles().empty(); })) << Join(PoolFiles(), " ");
  // The server finishes each broken upload in its own time, so the audit records are waited for as
  // well; an upload cut short still gets one.
  EXPECT_TRUE(test::Eventually([&] { return Audited("image-upload").size() == 4; }));
}

// The same align request is sent twice: while the Execution Space runs it is refused with a
// message naming that space, and after the forced stop it succeeds and leaves a file size
// divisible by 4096.
TEST_F(VolumeAPITest, VolumeOfARunningEngineIsNotAligned) {
  const domain::ExecutionSpace space = Define("align1");
  const std::string volume = space.Devices[0].Volume;
  Activate(space.ID);
  const CurlReply refused =
      curl.Call("POST", Volumes() + "/" + volume + "/align", R"({"pool":"default"})");
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(refused.Json()["code"], "in_use");
  EXPECT_THAT(refused.Json()["message"].get<std::string>(), HasSubstr(space.Name));
  Must(manager->ForceStop(ctx, kActor, space.ID, true));
  const CurlReply aligned =
      curl.Call("POST", Volumes() + "/" + volume + "/align", R"({"pool":"default"})");
  EXPECT_EQ(aligned.status, 200) << aligned.body;
  EXPECT_EQ(aligned.Json()["aligned"], true);
  EXPECT_EQ(std::filesystem::file_size(dir.Path("pool/" + volume)) % 4096, 0);
}

// In a mount namespace of its own, with a small tmpfs as a pool: an upload larger than the room
// is refused before a byte is stored.
TEST_F(VolumeAPITest, UploadBeyondThePoolsRoomLeavesNothing) {
  // The test mounts a file system, so it must not run in the namespace of an ordinary test run.
  // getenv needs a terminated string, hence the copy of the view.
  if (!getenv(std::string(kInside).c_str())) GTEST_SKIP() << "runs inside its own namespace";
  const std::string small = dir.Path("small");
  Must(MakeDirs(small));
  test::RunTool({"mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", small});
  // The pool is written straight to the store, not added through the API.
  node.StoragePools.push_back(
      {.ID = "pool-0000000000000002", .Name = "small", .Kind = domain::kPoolDir, .Path = small});
  Must(stores.nodes.PutNode(ctx, node));
  // The image is 16 MiB in all, (16 << 20) - 8 filler bytes after an 8-byte header, twice the 8
  // MiB of the tmpfs. It is written outside that pool, so the pool starts empty.
  const std::string big = dir.Write("work/big.ckd", "CKD_P370" + std::string((16 << 20) - 8, 'x'));
  const CurlReply refused = curl.Upload(Images("pool=small&name=big.ckd"), big);
  EXPECT_EQ(refused.status, 507) << refused.body;
  EXPECT_EQ(refused.Json()["code"], "no_space");
  EXPECT_THAT(PoolFiles("small"), IsEmpty());
  // A directory cannot be removed while something is mounted on it.
  test::RunTool({"umount", small});
}

// Starts this test binary again under unshare, with a filter that selects only the tmpfs test, and
// judges it by its exit status and output.
TEST(VolumeAPIInANamespace, UploadBeyondThePoolsRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // The link is resolved here because in the shell below /proc/self/exe would name the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // Making the mounts private keeps the tmpfs from spreading to the parent namespace. exec
  // replaces the shell, so the exit status is that of the test binary.
  Command command = test::ToolCommand(
      {"unshare", "--mount", "sh", "-c",
       fmt::format("mount --make-rprivate / && exec {} "
                   "--gtest_filter=VolumeAPITest.UploadBeyondThePoolsRoomLeavesNothing",
                   self)});
  command.env.push_back(fmt::format("{}=1", kInside));
  const CommandOutput run =
      Must(RunCommand(test::Patiently(), command, {}, OutputStreams::kMerged));
  EXPECT_TRUE(run.status.success()) << run.out;
  // A skipped test also exits with success, but then the summary counts 0 passed tests, so this
  // line proves that the test really ran.
  EXPECT_THAT(run.out, HasSubstr("[  PASSED  ] 1 test"));
}

}  // namespace
}  // namespace tormel::api
