/*
 * Builds a bootable s390x Linux guest in a cache directory and runs it under the engine with its
 * console on pipes. PrepareLinuxGuest holds a file lock while it goes from packages to unpacked
 * trees to a kernel path and a RAM disk, and each stage is skipped when its result is already in
 * the cache. PrivateApt fetches the packages, ModuleIndex turns the wanted modules into a load
 * order, and InitText and BuildInitramfs put that order into /init and the archive.
 * RunningLinuxGuest then starts the engine on the two files and gathers the console output in one
 * growing string, which its read methods search and return.
 */
#include "test/engine/linux_guest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/process.h"
#include "pkg/base/text.h"
#include "test/support/programs.h"

namespace tormel::test {
namespace {

using namespace std::chrono_literals;

// One deadline for a whole PrepareLinuxGuest call: the downloads, the unpacking, depmod and cpio
// all draw on it.
constexpr Duration kFetchPatience = 10min;
constexpr std::string_view kMetaPackage = "linux-image-s390x";
constexpr std::string_view kBusybox = "busybox-static";
// The underscore ends the package name in a .deb's file name, so a package whose name merely
// starts with busybox-static does not match.
constexpr std::string_view kBusyboxDeb = "busybox-static_";
// Matches the real kernel package, as in linux-image-6.1.0-N-s390x_..., but not the meta-package,
// whose file would begin with "linux-image-s390x_".
constexpr std::string_view kKernelDeb = "linux-image-6.";
constexpr std::string_view kArchiveKeyring = "/usr/share/keyrings/debian-archive-keyring.gpg";

// One entry of a source list, in deb822 form.
struct Source {
  // The first three fields may hold several words separated by spaces. They go back into a stanza
  // as they were read.
  std::string uris;
  std::string suites;
  std::string components;
  // Absolute path of a keyring on the host. Empty stands for kArchiveKeyring, which Stanza() fills
  // in.
  std::string signed_by;

  // The architecture is fixed to s390x here, whatever the host's own entry said, and the closing
  // blank line lets the stanzas simply be appended to one another.
  std::string Stanza() const {
    return fmt::format(
        "Types: deb\nURIs: {}\nSuites: {}\nComponents: {}\nArchitectures: s390x\nSigned-By: {}\n\n",
        uris, suites, components, signed_by.empty() ? kArchiveKeyring : signed_by);
  }
};

bool IsDebians(std::string_view uri) { return uri.find("debian") != uri.npos; }

// The Debian entries of a deb822 file. A key given inline after Signed-By is not carried over:
// such an entry gets the archive's keyring.
void ReadDeb822(std::string_view text, std::vector<Source>& sources) {
  // Stanzas are parted by a blank line, but Split takes a single character, so each blank line
  // first becomes a form feed.
  const std::string stanzas = ReplaceAll(text, "\n\n", "\f");
  for (std::string_view stanza : Split(stanzas, '\f')) {
    Source source;
    bool deb = false;
    for (std::string_view line : Split(stanza, '\n')) {
      // A line that starts with a space continues the field above it, for example the body of an
      // inline key; skipping it keeps its text from being read as a field.
      if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
      const size_t colon = line.find(':');
      if (colon == line.npos) continue;
      const std::string key = ToLower(Trim(line.substr(0, colon)));
      const std::string value(Trim(line.substr(colon + 1)));
      if (key == "types") {
        // The field may list several types: "deb deb-src" counts, while "deb-src" alone leaves the
        // stanza out.
        for (std::string_view type : Fields(value)) deb = deb || type == "deb";
      } else if (key == "uris") {
        source.uris = value;
      } else if (key == "suites") {
        source.suites = value;
      } else if (key == "components") {
        source.components = value;
      } else if (key == "signed-by" && value.starts_with("/")) {
        source.signed_by = value;
      } else if (key == "enabled" && ToLower(value) == "no") {
        deb = false;
      }
    }
    // An entry without suites is dropped, since apt could not use the stanza made from it.
    if (deb && IsDebians(source.uris) && !source.suites.empty()) sources.push_back(source);
  }
}

// The Debian entries of a one-line file: "deb [options] uri suite component...".
void ReadOneLine(std::string_view text, std::vector<Source>& sources) {
  for (std::string_view line : Split(text, '\n')) {
    std::vector<std::string_view> words = Fields(line);
    // The shortest useful line has four words: deb, uri, suite and one component. Comments and
    // deb-src lines fail the test of the first word.
    if (words.size() < 4 || words[0] != "deb") continue;
    size_t at = 1;
    if (words[at].starts_with("[")) {
      while (at < words.size() && !words[at].ends_with("]")) ++at;
      // Steps past the word that closes the options. In "deb [arch=amd64 signed-by=/k.gpg] URI
      // bookworm main" the loop stops at word 2, so `at` becomes 3, the place of the URI.
      ++at;
    }
    // The options may have used up words that the first count included, so URI, suite and a
    // component are counted again from `at`. This also covers a bracket that is never closed,
    // where `at` has run past the end.
    if (words.size() < at + 3 || !IsDebians(words[at])) continue;
    std::vector<std::string_view> components(words.begin() + at + 2, words.end());
    // signed_by stays empty, as the bracketed options are not carried over; the entry therefore
    // gets the archive's keyring.
    sources.push_back({std::string(words[at]), std::string(words[at + 1]), Join(components, " ")});
  }
}

// The host's Debian archive, as its source lists name it, for s390x.
std::string SourceList() {
  std::vector<Source> sources;
  // A file that cannot be read is passed over here and below: hosts differ in which of these files
  // they have, and an empty result has a fallback.
  if (Result<std::string> text = ReadFile("/etc/apt/sources.list"); text.ok()) {
    ReadOneLine(*text, sources);
  }
  if (DIR* dir = opendir("/etc/apt/sources.list.d")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const std::string path = JoinPath("/etc/apt/sources.list.d", name);
      if (name.ends_with(".sources")) {
        if (Result<std::string> text = ReadFile(path); text.ok()) ReadDeb822(*text, sources);
      } else if (name.ends_with(".list")) {
        if (Result<std::string> text = ReadFile(path); text.ok()) ReadOneLine(*text, sources);
      }
    }
    closedir(dir);
  }
  // A host whose lists name no Debian archive, such as one of another distribution, gets the
  // public archive instead.
  if (sources.empty()) {
    sources = {{"http://deb.debian.org/debian", "bookworm bookworm-updates", "main", ""},
               {"http://deb.debian.org/debian-security", "bookworm-security", "main", ""}};
  }
  std::string list;
  for (const Source& source : sources) list += source.Stanza();
  return list;
}

Result<std::string> Run(const Context& ctx, std::vector<std::string> argv,
                        const std::string& dir = {}, std::string_view input = {}) {
  // Joined before argv is moved into the command, because the error message below still needs it.
  const std::string shown = Join(argv, " ");
  Command command = ToolCommand(std::move(argv));
  command.dir = dir;
  CommandOutput output = TRY(RunCommand(ctx, std::move(command), input));
  // A tool that ran but exited with a failure becomes an error that carries its command line,
  // status and standard error. On success only the standard output is returned.
  if (!output.status.success()) {
    return Errorf("{}: {}: {}", shown, output.status.ToString(), Trim(output.err));
  }
  return output.out;
}

// apt-get and apt-cache over the fixture's own state, cache and source list, with s390x as the
// only architecture.
class PrivateApt {
 public:
  explicit PrivateApt(std::string root) : root_(std::move(root)) {}

  // Must come before Get and Cache, whose options point at these paths. The empty status file
  // tells apt that no package is installed, and the empty sources.list leaves debian.sources as
  // the one list. All three files are written anew on each call, so a change in the host's lists
  // is picked up.
  Status Prepare() {
    for (const char* dir : {"state/lists/partial", "cache/archives/partial", "etc/sources.list.d",
                            "etc/preferences.d"}) {
      TRY(MakeDirs(JoinPath(root_, dir)));
    }
    TRY(WriteFile(JoinPath(root_, "etc/sources.list"), ""));
    TRY(WriteFile(JoinPath(root_, "state/status"), ""));
    return WriteFile(JoinPath(root_, "etc/sources.list.d/debian.sources"), SourceList());
  }

  Result<std::string> Get(const Context& ctx, std::vector<std::string> words,
                          const std::string& dir = {}) const {
    return Run(ctx, Arguments("apt-get", std::move(words)), dir);
  }
  Result<std::string> Cache(const Context& ctx, std::vector<std::string> words) const {
    return Run(ctx, Arguments("apt-cache", std::move(words)));
  }

 private:
  // Puts the fixture's settings on the command line as "-o Name=value" pairs ahead of the caller's
  // words. Options given there override apt's configuration files, which keeps the host's state,
  // cache and sources out of use.
  std::vector<std::string> Arguments(const char* tool, std::vector<std::string> words) const {
    std::vector<std::string> argv = {tool};
    const auto set = [&](std::string_view option, std::string_view value) {
      argv.push_back("-o");
      argv.push_back(fmt::format("{}={}", option, value));
    };
    set("Dir::State", JoinPath(root_, "state"));
    set("Dir::State::status", JoinPath(root_, "state/status"));
    set("Dir::Cache", JoinPath(root_, "cache"));
    set("Dir::Etc::SourceList", JoinPath(root_, "etc/sources.list"));
    set("Dir::Etc::SourceParts", JoinPath(root_, "etc/sources.list.d"));
    set("Dir::Etc::Preferences", JoinPath(root_, "etc/preferences"));
    set("Dir::Etc::PreferencesParts", JoinPath(root_, "etc/preferences.d"));
    set("APT::Architecture", "s390x");
    set("APT::Architectures", "s390x");
    set("Acquire::Languages", "none");
    set("Debug::NoLocking", "true");
    // As root apt would hand the downloads to its own account, which cannot write here.
    if (geteuid() == 0) set("APT::Sandbox::User", "root");
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
  }

  std::string root_;
};

// The package that the meta-package depends on: "linux-image-6.1.0-N-s390x".
Result<std::string> KernelPackage(const Context& ctx, const PrivateApt& apt) {
  // --no-all-versions limits the answer to the candidate version, so there is one Depends line to
  // look at even when the archive offers several versions.
  const std::string shown =
      TRY(apt.Cache(ctx, {"show", "--no-all-versions", std::string(kMetaPackage)}));
  for (std::string_view line : Split(shown, '\n')) {
    if (!line.starts_with("Depends:")) continue;
    // 8 is the length of "Depends:". From "Depends: linux-image-6.1.0-N-s390x (= 6.1.X)" the first
    // word is the package; when no version follows it, the word may end in a comma, which is
    // trimmed.
    const std::vector<std::string_view> words = Fields(line.substr(8));
    if (!words.empty()) return std::string(TrimRight(words[0], ","));
  }
  return Errorf("{} names no kernel package", kMetaPackage);
}

// The .deb in `dir` whose name begins with `prefix`, or an empty string.
std::string FindDeb(const std::string& dir, std::string_view prefix) {
  // A missing directory gives an empty string, which FetchPackages takes as "not fetched yet".
  // With several matches the last one listed wins, and the listing has no fixed order.
  std::string found;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.starts_with(prefix) && name.ends_with(".deb")) {
        found = JoinPath(dir, name);
      }
    }
    closedir(listing);
  }
  return found;
}

// Returns an empty path when the directory is missing or holds no vmlinuz, which is how
// PrepareLinuxGuest learns that the package has yet to be unpacked.
std::string FindKernel(const std::string& boot) {
  std::string found;
  if (DIR* listing = opendir(boot.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.starts_with("vmlinuz-")) found = JoinPath(boot, name);
    }
    closedir(listing);
  }
  return found;
}

// Brings the two packages into `debs` unless a kernel package and busybox are there already.
Status FetchPackages(const Context& ctx, const std::string& cache, const std::string& debs) {
  // Goes by the file names alone, so with both packages present neither apt nor the network is
  // touched, even if the archive has a newer kernel.
  if (!FindDeb(debs, kBusyboxDeb).empty() && !FindDeb(debs, kKernelDeb).empty()) {
    return {};
  }
  PrivateApt apt(JoinPath(cache, "apt"));
  TRY(apt.Prepare());
  // An update that reaches no archive still succeeds; the missing package then tells.
  if (Result<std::string> updated = apt.Get(ctx, {"update"}); !updated.ok()) {
    return Errorf("{}: {}", ErrNoArchive, updated.error());
  }
  Result<std::string> kernel = KernelPackage(ctx, apt);
  // Failures of the update, the lookup and the download all carry ErrNoArchive, so that a test can
  // skip for them and still fail for other errors.
  if (!kernel.ok()) return Errorf("{}: {}", ErrNoArchive, kernel.error());
  TRY(MakeDirs(debs));
  // apt-get download writes into its working directory, hence `debs` as the last argument. It
  // takes just the named packages, without their dependencies, and installs nothing.
  if (Result<std::string> got = apt.Get(ctx, {"download", *kernel, std::string(kBusybox)}, debs);
      !got.ok()) {
    return Errorf("{}: {}", ErrNoArchive, got.error());
  }
  return {};
}

// The modules of the unpacked kernel package: where each one is and what it needs loaded first.
// The package leaves modules.dep to depmod at installation, so depmod makes it here.
class ModuleIndex {
 public:
  // `kernel_root` is the top of the unpacked package, not its module directory: depmod -b expects
  // a root that has lib/modules/VERSION beneath it.
  static Result<ModuleIndex> Load(const Context& ctx, const std::string& kernel_root) {
    const std::string modules = JoinPath(kernel_root, "lib/modules");
    std::string version;
    if (DIR* listing = opendir(modules.c_str())) {
      while (const dirent* entry = readdir(listing)) {
        // The directory's name is the kernel version. Entries with a leading dot are skipped, "."
        // and ".." among them.
        if (entry->d_name[0] != '.') version = entry->d_name;
      }
      closedir(listing);
    }
    if (version.empty()) return Errorf("the kernel package holds no modules");
    ModuleIndex index;
    index.root_ = JoinPath(modules, version);
    const std::string dep_file = JoinPath(index.root_, "modules.dep");
    // depmod writes modules.dep into the unpacked tree, so it runs once and later calls read the
    // file it left.
    if (!FileExists(dep_file)) {
      TRY(Run(ctx, {"depmod", "-b", kernel_root, version}));
    }
    const std::string deps = TRY(ReadFile(dep_file));
    for (std::string_view line : Split(deps, '\n')) {
      const size_t colon = line.find(':');
      if (colon == line.npos) continue;
      const std::string path(line.substr(0, colon));
      // Taken even when nothing follows the colon, so a module without needs has an empty list. A
      // line reads "kernel/a/x.ko: kernel/b/y.ko kernel/c/z.ko", with paths relative to root_.
      std::vector<std::string>& needs = index.needs_[path];
      for (std::string_view need : Fields(line.substr(colon + 1))) needs.emplace_back(need);
      index.path_of_[NameOf(path)] = path;
    }
    // This list is optional. Without it a built-in module is unknown to the index, and LoadOrder
    // reports it as missing.
    if (Result<std::string> builtin = ReadFile(JoinPath(index.root_, "modules.builtin"));
        builtin.ok()) {
      for (std::string_view line : Split(*builtin, '\n')) {
        if (!Trim(line).empty()) index.builtin_.insert(NameOf(Trim(line)));
      }
    }
    return index;
  }

  // The files of `names` and of all they need, each after what it needs, relative to root().
  Result<std::vector<std::string>> LoadOrder(const std::vector<std::string>& names) const {
    // One `placed` set serves all the names, so a module that is asked for twice, or needed by
    // several others, comes up once. An empty result is possible when everything asked for is
    // built in.
    std::vector<std::string> order;
    std::set<std::string> placed;
    for (const std::string& wanted : names) {
      // Brings the caller's spelling to the form of the index keys: "virtio-net" finds virtio_net.
      const std::string name = ReplaceAll(wanted, "-", "_");
      if (builtin_.contains(name)) continue;
      const auto found = path_of_.find(name);
      if (found == path_of_.end()) return Errorf("the kernel has no module {}", wanted);
      Place(found->second, placed, order);
    }
    for (const std::string& path : order) {
      // NameOf cuts at ".ko", so x.ko.xz is indexed as x and can get this far. It is refused here,
      // before its bytes could be copied into the RAM disk as a plain x.ko.
      if (!path.ends_with(".ko")) return Errorf("module {} is compressed", path);
    }
    return order;
  }

  const std::string& root() const { return root_; }

  // "kernel/drivers/net/net_failover.ko" is the module net_failover; dashes count as underscores.
  static std::string NameOf(std::string_view path) {
    std::string name = BaseName(path);
    // Without ".ko" in the name, find gives npos and the whole name is kept.
    name = name.substr(0, name.find(".ko"));
    return ReplaceAll(name, "-", "_");
  }

 private:
  // Each file's own line lists everything it needs, so placing those first orders them all.
  void Place(const std::string& path, std::set<std::string>& placed,
             std::vector<std::string>& order) const {
    // The path is marked before its needs are visited, so a module reached again by another route
    // is not placed twice and a circle of needs cannot recurse forever.
    if (!placed.insert(path).second) return;
    if (const auto needs = needs_.find(path); needs != needs_.end()) {
      // depmod lists the needs so that the last must be loaded first, hence the walk from the end.
      // For "virtio_net: net_failover failover" the order becomes failover, net_failover,
      // virtio_net.
      for (auto need = needs->second.rbegin(); need != needs->second.rend(); ++need) {
        Place(*need, placed, order);
      }
    }
    order.push_back(path);
  }

  std::string root_;
  // From the module name in NameOf's form to its path relative to root_.
  std::map<std::string, std::string> path_of_;
  // From a module's path to the paths on its modules.dep line, in that line's order. Both are
  // relative to root_.
  std::map<std::string, std::vector<std::string>> needs_;
  // Names, in NameOf's form, of what is compiled into the kernel and so has no file to load.
  std::set<std::string> builtin_;
};

// /init: devtmpfs gives it a console even where the archive has no device nodes.
constexpr std::string_view kInitStart = R"(#!/bin/busybox sh
/bin/busybox mkdir -p /dev /proc /sys /tmp
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
)";

// The script's file name at the top of the RAM disk. InitText runs it and BuildInitramfs writes it
// under this one name.
constexpr std::string_view kScript = "script";

// `modules` must already be in load order, because insmod loads the one file it is given and does
// not look for what that file needs.
std::string InitText(const std::vector<std::string>& modules, bool script) {
  std::string init(kInitStart);
  for (const std::string& module : modules) {
    const std::string name = ModuleIndex::NameOf(module);
    // A module that fails is reported on the console and /init goes on, so the marker still
    // appears.
    init += fmt::format("insmod /lib/modules/{}.ko || echo \"insmod {} failed\"\n", name, name);
  }
  init += fmt::format("echo {}\n", kLinuxGuestMarker);
  if (script) init += fmt::format("sh /{}\n", kScript);
  // exec lets the shell take over process 1. If it exits, the kernel panics, and the panic=-1 that
  // RunningLinuxGuest passes makes the guest reboot at once instead of hanging.
  init += "exec sh\n";
  return init;
}

// A name of the archive's content: each distinct RAM disk gets a file of its own.
std::string ContentName(std::string_view init, std::string_view script,
                        std::string_view module_root, const std::vector<std::string>& modules,
                        size_t busybox_size) {
  // Everything that shapes the archive has to go in here, or two different RAM disks would share a
  // file. The script is listed beside /init because /init only tells whether there is one;
  // module_root brings in the kernel version, and the size stands in for busybox's content.
  std::string content =
      fmt::format("{}\n{}\n{}\n{}\n", init, script, module_root, busybox_size);
  for (const std::string& module : modules) content += module + "\n";
  return fmt::format("initramfs-{:016x}", std::hash<std::string>()(content));
}

Result<std::string> BuildInitramfs(const Context& ctx, const std::string& cache,
                                   const std::string& busybox_root,
                                   const std::string& kernel_root,
                                   const LinuxGuestOptions& options) {
  std::vector<std::string> modules;
  std::string module_root;
  // Without modules the index is not loaded, so depmod is not needed for a plain guest.
  if (!options.modules.empty()) {
    const ModuleIndex index = TRY(ModuleIndex::Load(ctx, kernel_root).Wrap("reading the modules"));
    modules = TRY(index.LoadOrder(options.modules));
    module_root = index.root();
  }
  const std::string busybox_file = JoinPath(busybox_root, "bin/busybox");
  const struct stat busybox_stat = TRY(StatFile(busybox_file));
  const std::string init = InitText(modules, !options.init.empty());
  const std::string name =
      ContentName(init, options.init, module_root, modules, static_cast<size_t>(busybox_stat.st_size));
  const std::string archive = JoinPath(cache, name + ".cpio");
  // A file under this name is complete, because it is put in place only after packing has
  // succeeded. It can be handed out without looking inside.
  if (FileExists(archive)) return archive;

  // A tree left by an interrupted run is written over. What else it may hold does no harm, since
  // cpio packs the listed names and nothing more.
  const std::string root = JoinPath(cache, name);
  TRY(MakeDirs(JoinPath(root, "bin"), 0755));
  TRY(MakeDirs(JoinPath(root, "lib/modules"), 0755));
  const std::string busybox = TRY(ReadFile(busybox_file));
  TRY(WriteFile(JoinPath(root, "bin/busybox"), busybox, 0755));
  TRY(WriteFile(JoinPath(root, "init"), init, 0755));
  // cpio reads the names to pack from its input, one per line and relative to `root`. Each
  // directory stands before its content, because the kernel unpacks in archive order and does not
  // create missing parents.
  std::string listing = ".\nbin\nbin/busybox\ninit\nlib\nlib/modules\n";
  if (!options.init.empty()) {
    TRY(WriteFile(JoinPath(root, kScript), options.init, 0755));
    listing += fmt::format("{}\n", kScript);
  }
  for (const std::string& module : modules) {
    // The modules lie flat in one directory, under the name that InitText puts on the insmod line:
    // kernel/drivers/net/virtio_net.ko becomes lib/modules/virtio_net.ko.
    const std::string file = fmt::format("lib/modules/{}.ko", ModuleIndex::NameOf(module));
    const std::string bytes = TRY(ReadFile(JoinPath(module_root, module)));
    TRY(WriteFile(JoinPath(root, file), bytes, 0644));
    listing += file + "\n";
  }
  // newc is a cpio format that the kernel can unpack, and --owner makes root the owner in the
  // guest whichever user runs the test.
  const std::string packed = TRY(Run(ctx, {"cpio", "--create", "--format=newc", "--quiet",
                                           "--owner=0:0"},
                                     root, listing));
  // Written whole under a new name: an engine of another test may be reading an older one.
  TRY(ReplaceFile(archive, packed, 0644));
  // The archive holds it all: the tree it was packed from would only fill the cache.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return archive;
}

}  // namespace

std::string LinuxGuestCache() { return JoinPath(TORMEL_TEST_CACHE_DIR, "linux-guest"); }

Result<LinuxGuest> PrepareLinuxGuest(const LinuxGuestOptions& options,
                                     const std::string& cache) {
  const Context ctx = Context().WithTimeout(kFetchPatience);
  // Tests that run at the same time share the cache: one prepares it, the others wait.
  TRY(MakeDirs(cache));
  // The lock lasts until this descriptor closes at the end of the function, on the error paths
  // too. O_CLOEXEC keeps the tools started below from inheriting it and holding the lock longer.
  const UniqueFd lock = TRY(OpenFile(JoinPath(cache, "lock"), O_CREAT | O_RDWR | O_CLOEXEC));
  if (flock(lock.get(), LOCK_EX) != 0) return SystemError("flock", JoinPath(cache, "lock"));
  const std::string debs = JoinPath(cache, "debs");
  TRY(FetchPackages(ctx, cache, debs).Wrap("fetching the packages"));
  const std::string kernel_root = JoinPath(cache, "kernel");
  const std::string busybox_root = JoinPath(cache, "busybox");
  LinuxGuest guest;
  // A vmlinuz in the tree is the sign that the kernel package is already unpacked.
  guest.kernel = FindKernel(JoinPath(kernel_root, "boot"));
  if (guest.kernel.empty()) {
    // dpkg-deb -x only extracts the files: it runs none of the package's scripts and leaves the
    // host's package database alone.
    TRY(Run(ctx, {"dpkg-deb", "-x", FindDeb(debs, kKernelDeb), kernel_root}));
    guest.kernel = FindKernel(JoinPath(kernel_root, "boot"));
    if (guest.kernel.empty()) return Errorf("the kernel package holds no vmlinuz");
  }
  if (!FileExists(JoinPath(busybox_root, "bin/busybox"))) {
    TRY(Run(ctx, {"dpkg-deb", "-x", FindDeb(debs, kBusyboxDeb), busybox_root}));
  }
  guest.initramfs = TRY(BuildInitramfs(ctx, cache, busybox_root, kernel_root, options)
                            .Wrap("building the RAM disk"));
  return guest;
}

RunningLinuxGuest::RunningLinuxGuest(const LinuxGuest& guest,
                                     const std::vector<std::string>& devices,
                                     std::string_view console) {
  int to_guest[2];
  int from_guest[2];
  if (pipe2(to_guest, O_CLOEXEC) != 0 || pipe2(from_guest, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  // The engine's ends of the pipes are owned by locals and close here when the constructor
  // returns. If this process kept the write end of the console open, reading console_ would never
  // come to an end after the engine exits.
  UniqueFd guest_input(to_guest[0]);
  UniqueFd guest_output(from_guest[1]);
  input_ = UniqueFd(to_guest[1]);
  console_ = UniqueFd(from_guest[0]);
  // Non-blocking, so that the caller's patience bounds every read.
  fcntl(console_.get(), F_SETFL, O_NONBLOCK);
  std::vector<std::string> argv = {BuiltProgram("tormel-system-s390x"),
                                   "-machine", "tormel-ccw-0.1", "-m", "512M", "-nographic",
                                   "-kernel", guest.kernel, "-initrd", guest.initramfs,
                                   "-append", fmt::format("console={} panic=-1", console)};
  // The caller's arguments come last, after the fixed machine, memory and kernel options.
  argv.insert(argv.end(), devices.begin(), devices.end());
  engine_ = std::make_unique<Background>(Command{
      .argv = argv, .stdin_fd = guest_input.get(), .stdout_fd = guest_output.get()});
}

const std::string& RunningLinuxGuest::ReadUntil(std::string_view wanted, Duration patience) {
  const Context ctx = Context().WithTimeout(patience);
  char buffer[4096];
  // Searches everything seen since the start, so text that arrives split over two reads is still
  // found. Text that has already been shown returns at once without reading, so waiting for a
  // second occurrence needs a different string.
  while (seen_.find(wanted) == std::string::npos) {
    const Result<size_t> got = ReadSome(ctx, console_.get(), buffer);
    // A read of zero bytes means that the console was closed, usually because the engine has
    // ended; an error includes running out of patience.
    if (!got.ok() || *got == 0) {
      throw std::runtime_error(fmt::format(
          "waiting for {}: {}; the console showed:\n{}\nthe engine said:\n{}", Quote(wanted),
          got.ok() ? std::string("end of output") : got.error().message(), seen_, output()));
    }
    seen_.append(buffer, *got);
  }
  return seen_;
}

// Running out of time is the normal end here and not an error. The reference returned is to the
// same string that later reads extend.
const std::string& RunningLinuxGuest::ReadFor(Duration patience) {
  const Context ctx = Context().WithTimeout(patience);
  char buffer[4096];
  for (;;) {
    const Result<size_t> got = ReadSome(ctx, console_.get(), buffer);
    if (!got.ok() || *got == 0) return seen_;
    seen_.append(buffer, *got);
  }
}

// The text is sent as it stands, so a command needs its own newline before the guest's shell acts
// on it.
Status RunningLinuxGuest::Type(std::string_view text) {
  return WriteAll(Context().WithTimeout(30s), input_.get(), text);
}

// Reads nothing from the console; what the guest printed last can still be fetched with ReadFor
// afterwards.
Result<ExitStatus> RunningLinuxGuest::Wait(Duration patience) {
  return engine_->process().Wait(Context().WithTimeout(patience));
}

}  // namespace tormel::test
