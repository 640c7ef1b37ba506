#include "engine/platform/backends.h"

#include "engine/platform/option_list.h"
#include "engine/platform/placeholder.h"
#include "engine/platform/user_objects.h"

namespace tormel::engine {
namespace {

using Drive = Placeholder<BlockBackend>;
using Netdev = Placeholder<NetBackend>;

// A program and its arguments.
struct HelperCommand {
  std::vector<std::string> words;
};

bool parse_value(std::string_view text, HelperCommand& command, EngineError& error) {
  return split_command_words(text, command.words, error);
}

constexpr TypeInfo kTypes[] = {
    Drive::type_named("drive-none",
                      [](ObjectClass& klass) {
                        Drive::hold<std::string>(
                            klass,
                            {"file", "format", "cache", "media", "file.driver", "file.transport",
                             "file.portal", "file.target", "file.initiator-name", "file.user"});
                        Drive::hold<bool>(klass, {"readonly"});
                        Drive::hold<uint32_t>(klass, {"file.lun"});
                        Drive::hold<Link<Secret>>(klass, {"file.password-secret"});
                      }),
    Netdev::type_named("netdev-bridge",
                       [](ObjectClass& klass) {
                         Netdev::hold<std::string>(klass, {"br"});
                         Netdev::hold<HelperCommand>(klass, {"helper"});
                       }),
    Netdev::type_named("netdev-user",
                       [](ObjectClass& klass) { Netdev::hold<std::string>(klass, {"hostfwd"}); }),
    Netdev::type_named("netdev-dgram",
                       [](ObjectClass& klass) {
                         Netdev::hold<std::string>(
                             klass, {"local.type", "local.path", "remote.type", "remote.path"});
                       }),
};

}  // namespace

void register_backend_types(TypeRegistry& registry) {
  for (const TypeInfo& type : kTypes) registry.add(type);
}

}  // namespace tormel::engine
