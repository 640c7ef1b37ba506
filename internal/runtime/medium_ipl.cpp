/*
 * Finds the installation medium that a guest boots from and turns its IPL description into
 * extracted files and a command line. MediumIPLFor chooses the image and checks its path,
 * ReadMediumIPL takes the named components out of it, and WithOSA and then WithDASD complete the
 * parameters. An empty optional means that there is no such load to make, while an error means
 * that a medium was chosen but could not be used.
 */
#include "internal/runtime/medium_ipl.h"

#include <charconv>

#include "internal/runtime/iso_reader.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/domain/devno.h"

namespace tormel::runtime {
namespace {

// The load address decides the role of a file, whatever its name. The first two must match
// exactly, while the third is a lower bound, so a file at 0x02000000 counts as an initrd too.
constexpr uint64_t kKernelAddress = 0x00000000;
constexpr uint64_t kParameterFileAddress = 0x00010480;
constexpr uint64_t kInitrdAddress = 0x00800000;

// A line of an IPL description: a file name and its load address, "0x" and hexadecimal digits.
std::optional<std::pair<std::string, uint64_t>> DescriptionLine(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < line.size();) {
    const size_t start = line.find_first_not_of(kWhitespace, at);
    if (start == line.npos) break;
    // The last word has no whitespace after it, and the npos found there is cut down to the end of
    // the line.
    const size_t end = std::min(line.find_first_of(kWhitespace, start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  // Comments and malformed lines drop out here: "* a comment" has three words, and a bare "0x" has
  // no digits.
  if (words.size() != 2 || !words[1].starts_with("0x") || words[1].size() == 2) return std::nullopt;
  uint64_t address = 0;
  const std::string_view digits = words[1].substr(2);
  const auto [end, failure] =
      std::from_chars(digits.data(), digits.data() + digits.size(), address, 16);
  // A number too large for 64 bits sets `failure`, and "0x12zz" stops before the end of the
  // digits. Both reject the line.
  if (failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{std::string(words[0]), address};
}

std::string Joined(std::string_view command_line, std::string_view parameter) {
  return std::string(Trim(fmt::format("{} {}", command_line, parameter)));
}

}  // namespace

Result<std::optional<MediumIPL>> ReadMediumIPL(const std::string& image,
                                               const std::string& destination) {
  const ISOReader reader = TRY(ISOReader::Open(image));
  const std::optional<ISODescription> description = TRY(reader.FindINS());
  if (!description) return std::nullopt;

  std::string kernel, parameters, initrd;
  // A later line for the same role replaces an earlier one. An address that fits no role, such as
  // 0x00010000, is passed over.
  for (std::string_view line : Split(description->Contents, '\n')) {
    const auto named = DescriptionLine(line);
    if (!named) continue;
    if (named->second == kKernelAddress) {
      kernel = named->first;
    } else if (named->second == kParameterFileAddress) {
      parameters = named->first;
    } else if (named->second >= kInitrdAddress) {
      initrd = named->first;
    }
  }
  if (kernel.empty()) return Error("the medium's IPL description names no kernel");

  // Names are relative to the description, but some media name files at the root.
  auto resolve = [&](const std::string& name) {
    const std::string beside = description->Directory + name;
    if (reader.Find(beside)) return beside;
    const std::string at_root = "/" + name;
    // When neither place has the file, the path beside the description is returned, so that the
    // failure to extract it names that path.
    return reader.Find(at_root) ? at_root : beside;
  };
  MediumIPL medium{.Kernel =
                       TRY(reader.Extract(resolve(kernel), JoinPath(destination, "ipl-kernel")))};
  if (!initrd.empty()) {
    medium.Initrd = TRY(reader.Extract(resolve(initrd), JoinPath(destination, "ipl-initrd")));
  }
  if (!parameters.empty()) {
    // The parameters are optional: a file that is missing or longer than the limit leaves the
    // command line empty, and the load goes on.
    if (Result<std::string> text = reader.File(resolve(parameters), kMaxBootTextBytes); text.ok()) {
      std::replace(text->begin(), text->end(), '\n', ' ');
      medium.CommandLine = std::string(Trim(*text));
    }
  }
  return medium;
}

std::string WithOSA(const std::string& command_line, const domain::ExecutionSpace& space) {
  for (const domain::NetworkAssignment& network : space.Networks) {
    if (network.Adapter != domain::kAdapterOSA) continue;
    const Result<std::string> channels = domain::OSAChannels(network.DevNo);
    // An adapter whose device number gives no channels is passed over, and the next one may serve
    // instead.
    if (!channels.ok()) continue;
    if (command_line.find("rd.znet=") != std::string::npos) return command_line;
    std::string ids = *channels;
    std::replace(ids.begin(), ids.end(), ':', ',');
    return Joined(command_line, fmt::format("rd.znet=qeth,{},layer2=1", ids));
  }
  return command_line;
}

std::string WithDASD(const std::string& command_line, const domain::ExecutionSpace& space) {
  std::vector<std::string> ids;
  for (const domain::DeviceAssignment& device : space.Devices) {
    if (device.Kind != domain::kDeviceECKD && device.Kind != domain::kDeviceFBA) continue;
    if (const Result<std::string> id = domain::GuestBusID(device.DevNo); id.ok()) {
      ids.push_back(*id);
    }
  }
  // Either parameter on the command line keeps both from being added, since the two are written
  // with the same list.
  if (ids.empty() || command_line.find("rd.dasd=") != std::string::npos ||
      command_line.find("dasd_mod.dasd=") != std::string::npos) {
    return command_line;
  }
  const std::string list = Join(ids, ",");
  return Joined(command_line, fmt::format("rd.dasd={} dasd_mod.dasd={}", list, list));
}

Result<std::optional<MediumIPL>> MediumIPLFor(const domain::ExecutionSpace& space,
                                              const domain::Node& node,
                                              const std::string& destination) {
  const domain::SystemLoad& load = space.SystemLoad;
  const std::string& boot = load.BootOnce.empty() ? load.BootDevice : load.BootOnce;
  if (boot.empty() || !load.Kernel.empty()) return std::nullopt;
  const auto device = std::find_if(space.Devices.begin(), space.Devices.end(), [&](auto& d) {
    return d.ID == boot && d.Kind == domain::kDeviceInstallationUnit && !d.Volume.empty();
  });
  if (device == space.Devices.end()) return std::nullopt;
  const domain::StoragePool* pool = node.Pool(device->Pool);
  if (!pool || pool->Kind != domain::kPoolDir) return std::nullopt;
  const std::string image = JoinPath(pool->Path, device->Volume);
  // Joining resolves "..", so "../x.iso" no longer starts with the pool's path. The slash keeps a
  // sibling such as "/pool2" from passing for "/pool".
  if (!image.starts_with(CleanPath(pool->Path) + "/")) {
    return Errorf("{} is not in pool {}", Quote(device->Volume), Quote(device->Pool));
  }
  std::optional<MediumIPL> medium = TRY(ReadMediumIPL(image, destination));
  if (medium) medium->CommandLine = WithDASD(WithOSA(medium->CommandLine, space), space);
  return medium;
}

}  // namespace tormel::runtime
