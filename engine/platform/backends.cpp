#include "engine/platform/backends.h"

#include "engine/platform/option_list.h"
#include "engine/platform/placeholder.h"

namespace tormel::engine {
namespace {

using Netdev = Placeholder<NetBackend>;

// A program and its arguments.
struct HelperCommand {
  std::vector<std::string> words;
};

bool parse_value(std::string_view text, HelperCommand& command, EngineError& error) {
  return split_command_words(text, command.words, error);
}

constexpr TypeInfo kTypes[] = {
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
