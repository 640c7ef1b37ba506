/*
 * Turns the arguments into a CommandLine by way of a table, kRules, that gives for each option the
 * form of its value and the function that applies it. parse_command_line() walks the arguments,
 * splits list values into an OptionList and calls the rule's function, which stores what it reads.
 * Those functions take the keys they know out of the list; what is left is either refused by
 * check_all_taken() or handed on as an object's properties. Checks that span several options wait
 * until the last one is read.
 */
#include "engine/system/command_line.h"

#include <algorithm>
#include <cctype>

#include "pkg/base/text.h"

namespace tormel::engine {
namespace {

// One option being read, with its value taken apart if that is a list.
struct Option {
  std::string origin;
  std::string value;
  OptionList list;
};

// With kList the value is split into Option::list before the rule is applied; with kText it stays
// whole in Option::value.
enum class Takes { kNothing, kText, kList };

struct OptionRule {
  std::string_view name;
  Takes takes;
  bool (*apply)(Option&, CommandLine&, EngineError&);
  // The key of a leading item written without one: "-smp 4" reads as cpus=4. Empty for the rules
  // that leave it out.
  std::string_view implied_key;
};

// Leaves `value` alone when the key is absent.
template <typename T>
bool take_value(OptionList& list, std::string_view key, T& value, EngineError& error) {
  // Taking the key out of the list is what lets check_all_taken() complain about the keys that
  // nobody asked for. An absent key counts as success.
  const std::optional<std::string> text = list.take(key);
  return !text || parse_value(*text, value, error) ||
         error.set("parameter '{}' {}", key, error.message());
}

bool expect_value(const Option& option, std::string_view only, EngineError& error) {
  return option.value == only || error.set("only '{}' is supported", only);
}

// Options that matter only to parts of a machine that no engine has, such as firmware.
bool ignore(Option&, CommandLine&, EngineError&) { return true; }

// The member is a template argument, so that each flag gives a plain function that fits
// OptionRule::apply.
template <bool CommandLine::*flag>
bool set_flag(Option&, CommandLine& line, EngineError&) {
  line.*flag = true;
  return true;
}

// Fills an object from the list: the type under `type_key`, which must be there, and the id, which
// may be missing and is then empty. Whether an id is needed is decided in Assembly::create_one().
bool read_object(Option& option, std::string_view type_key, ObjectOption& object,
                 EngineError& error) {
  std::optional<std::string> type = option.list.take(type_key);
  if (!type) return error.set("parameter '{}' is missing", type_key);
  object = {.origin = option.origin, .type = *type, .id = option.list.take("id").value_or("")};
  // Comes after both take() calls, so that the type and the id are not set as properties too.
  object.properties = std::move(option.list);
  return true;
}

template <std::vector<ObjectOption> CommandLine::*objects>
bool add_object(Option& option, CommandLine& line, EngineError& error) {
  return read_object(option, "type", (line.*objects).emplace_back(), error);
}

bool add_drive(Option& option, CommandLine& line, EngineError& error) {
  return read_object(option, "if", line.drives.emplace_back(), error);
}

bool set_machine(Option& option, CommandLine& line, EngineError& error) {
  // Must precede emplace(), which would replace the machine chosen before.
  if (line.machine) return error.set("the machine is already chosen");
  return read_object(option, "type", line.machine.emplace(), error);
}

bool set_accelerator(Option& option, CommandLine& line, EngineError& error) {
  const std::string name = option.list.take("accel").value_or("");
  if (name == "harness") {
    // A test plays the guest through the socket; the daemon never asks for it.
    line.machine_config.accelerator = Accelerator::kHarness;
    line.harness_socket = option.list.take("socket").value_or("");
    if (line.harness_socket.empty()) return error.set("the harness needs socket=PATH");
    return option.list.check_all_taken(error);
  }
  if (name != "tcg" && name != "kvm") return error.set("unknown accelerator '{}'", name);
  line.machine_config.accelerator = name == "tcg" ? Accelerator::kTcg : Accelerator::kKvm;
  // The number is read and dropped, but one that does not parse is still an error.
  uint32_t translation_cache_mib = 0;  // nothing is translated to host code
  return take_value(option.list, "tb-size", translation_cache_mib, error) &&
         option.list.check_all_taken(error);
}

bool set_processors(Option& option, CommandLine& line, EngineError& error) {
  // Without "cpus" the count keeps the value it had, so the check for zero covers that as well.
  if (!take_value(option.list, "cpus", line.machine_config.cpus, error)) return false;
  if (line.machine_config.cpus == 0) return error.set("a machine needs a processor");
  return option.list.check_all_taken(error);
}

bool set_memory(Option& option, CommandLine& line, EngineError& error) {
  std::string size_text = option.list.take("size").value_or("");
  // A bare number counts mebibytes.
  if (!size_text.empty() && std::isdigit(static_cast<unsigned char>(size_text.back()))) {
    // "-m 512" becomes "512M", while "2G" ends in a letter and stays as it is. The rule is applied
    // to the size alone; "maxmem" is parsed as written.
    size_text += 'M';
  }
  ByteSize size;
  ByteSize maximum;
  // Parsed so that a bad count is refused, then dropped.
  uint32_t hotplug_slots = 0;
  if (!parse_value(size_text, size, error) || !take_value(option.list, "maxmem", maximum, error) ||
      !take_value(option.list, "slots", hotplug_slots, error)) {
    return false;
  }
  if (size.bytes == 0) return error.set("a machine needs memory");
  line.machine_config.ram_size = size.bytes;
  line.machine_config.max_ram_size = maximum.bytes;
  return option.list.check_all_taken(error);
}

// The name is there for people who read the process list.
bool check_name(Option& option, CommandLine&, EngineError& error) {
  // Taken and thrown away, so that check_all_taken() accepts it.
  option.list.take("guest");
  return option.list.check_all_taken(error);
}

// The address is no key=value item, and its path may hold a "=".
bool set_qmp(Option& option, CommandLine& line, EngineError& error) {
  constexpr std::string_view kScheme = "unix:";
  if (!option.value.starts_with(kScheme)) return error.set("only unix:PATH is supported");
  // Both start at the values that are refused below, so the option has to give server=on and
  // wait=off itself.
  bool server = false;
  bool wait = true;
  OptionList& list = option.list;
  // Replacing the scheme by a key makes the whole value a list:
  // "unix:/run/q.sock,server=on,wait=off" is parsed as "path=/run/q.sock,server=on,wait=off".
  if (!list.parse("path=" + option.value.substr(kScheme.size()), "", error) ||
      !take_value(list, "path", line.qmp_socket, error) ||
      !take_value(list, "server", server, error) || !take_value(list, "wait", wait, error) ||
      !list.check_all_taken(error)) {
    return false;
  }
  if (line.qmp_socket.empty()) return error.set("the socket needs a path");
  return (server && !wait) || error.set("only sockets with server=on,wait=off are supported");
}

bool set_incoming(Option& option, CommandLine& line, EngineError& error) {
  line.incoming = true;
  return expect_value(option, "defer", error);
}

bool check_display(Option& option, CommandLine&, EngineError& error) {
  return expect_value(option, "none", error);
}

bool set_log_items(Option& option, CommandLine& line, EngineError& error) {
  using Named = std::pair<std::string_view, LogItem>;
  static constexpr Named kItems[] = {
      {"int", LogItem::kInterrupt}, {"mmu", LogItem::kMmu}, {"unimp", LogItem::kUnimplemented}};
  // "int,mmu" adds two items. An unknown name ends the parse with an error, even if names before
  // it were already added.
  for (const std::string_view name : Split(option.value, ',')) {
    const Named* item = std::ranges::find(kItems, name, &Named::first);
    if (item == std::end(kItems)) return error.set("the log items are int, mmu and unimp");
    line.log_items.push_back(item->second);
  }
  return true;
}

bool set_kernel(Option& option, CommandLine& line, EngineError& error) {
  // An empty kernel means "not given" to the check at the end of parse_command_line(), so an empty
  // value cannot be let through here. The same holds for the RAM disk.
  if (option.value.empty()) return error.set("the kernel needs a file");
  line.machine_config.kernel = option.value;
  return true;
}

bool set_initrd(Option& option, CommandLine& line, EngineError& error) {
  if (option.value.empty()) return error.set("the RAM disk needs a file");
  line.machine_config.initrd = option.value;
  return true;
}

bool set_append(Option& option, CommandLine& line, EngineError&) {
  // Unlike the kernel's, this member tells an empty text from an absent one, so an empty -append
  // still requires -kernel.
  line.machine_config.append = option.value;
  return true;
}

// The service processor's console on standard input and output, with no display.
bool set_nographic(Option& option, CommandLine& line, EngineError& error) {
  // The console finds its chardev by this id. A second -nographic would add the same id again,
  // which Assembly::create_one() refuses as a duplicate.
  constexpr std::string_view kId = "nographic";
  line.chardevs.push_back({.origin = option.origin, .type = "stdio", .id = std::string(kId)});
  ObjectOption& console = line.devices.emplace_back(
      ObjectOption{.origin = option.origin, .type = "sclpconsole"});
  return console.properties.parse(fmt::format("chardev={}", kId), "", error);
}

bool add_trace_pattern(Option& option, CommandLine& line, EngineError&) {
  line.trace_patterns.push_back(option.value);
  return true;
}

// Searched from the front for an exact match of the name, so the order of the rows has no effect
// on the result.
constexpr OptionRule kRules[] = {
    {"-L", Takes::kText, ignore},
    {"-S", Takes::kNothing, set_flag<&CommandLine::start_paused>},
    {"-accel", Takes::kList, set_accelerator, "accel"},
    {"-append", Takes::kText, set_append},
    {"-chardev", Takes::kList, add_object<&CommandLine::chardevs>, "type"},
    {"-d", Takes::kText, set_log_items},
    {"-device", Takes::kList, add_object<&CommandLine::devices>, "type"},
    {"-display", Takes::kText, check_display},
    {"-drive", Takes::kList, add_drive},
    {"-incoming", Takes::kText, set_incoming},
    {"-initrd", Takes::kText, set_initrd},
    {"-kernel", Takes::kText, set_kernel},
    {"-m", Takes::kList, set_memory, "size"},
    {"-machine", Takes::kList, set_machine, "type"},
    {"-name", Takes::kList, check_name, "guest"},
    {"-netdev", Takes::kList, add_object<&CommandLine::netdevs>, "type"},
    {"-no-reboot", Takes::kNothing, set_flag<&CommandLine::no_reboot>},
    {"-no-user-config", Takes::kNothing, ignore},
    {"-nodefaults", Takes::kNothing, ignore},
    {"-nographic", Takes::kNothing, set_nographic},
    {"-object", Takes::kList, add_object<&CommandLine::user_objects>, "type"},
    {"-qmp", Takes::kText, set_qmp},
    {"-smp", Takes::kList, set_processors, "cpus"},
    {"-trace", Takes::kText, add_trace_pattern},
};

}  // namespace

bool parse_command_line(std::span<const std::string> arguments, CommandLine& line,
                        EngineError& error) {
  for (auto next = arguments.begin(); next != arguments.end();) {
    // Reading the option advances `next`, and reading its value advances it again, so the loop
    // header has no step of its own.
    Option option{.origin = *next++};
    const auto* rule = std::ranges::find(kRules, option.origin, &OptionRule::name);
    if (rule == std::end(kRules)) return error.set("{}: invalid option", option.origin);
    if (rule->takes != Takes::kNothing) {
      if (next == arguments.end()) return error.set("{}: requires an argument", option.origin);
      option.value = *next++;
      // Done before the value is parsed, so that errors from here on, and later those of the
      // objects made, show the option with its value, such as "-m 512".
      option.origin += " " + option.value;
    }
    const bool parsed =
        rule->takes != Takes::kList || option.list.parse(option.value, rule->implied_key, error);
    if (!parsed || !rule->apply(option, line, error)) return error.prepend(option.origin);
  }
  // Options may come in any order, so -initrd and -append can be held against -kernel only when
  // all have been read.
  const MachineConfig& config = line.machine_config;
  if (config.kernel.empty()) {
    if (!config.initrd.empty()) return error.set("-initrd {}: requires -kernel", config.initrd);
    if (config.append) return error.set("-append: requires -kernel");
  }
  return true;
}

}  // namespace tormel::engine
