/*
 * Registers the commands that the QMP server answers and holds the code behind most of the
 * queries. Control commands act on the System or request a shutdown, queries read its state into a
 * QmpValue, and the migration commands are entered by name as unsupported. action(), query() and
 * fallible() wrap functions that take no arguments into the handler form that QmpCommand needs;
 * the two qom commands do take arguments and write out their handlers in full.
 */
#include "engine/system/qmp_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "engine/platform/device.h"
#include "engine/platform/user_objects.h"
#include "engine/system/tormel_insns.h"

namespace tormel::engine {
namespace {

// What the daemon sends to move an Execution Space to another Node.
constexpr const char* kMigrationCommands[] = {"announce-self",
                                              "block-export-add",
                                              "block-export-del",
                                              "block-job-cancel",
                                              "block-job-complete",
                                              "drive-mirror",
                                              "migrate",
                                              "migrate-cancel",
                                              "migrate-incoming",
                                              "migrate-set-capabilities",
                                              "migrate-set-parameters",
                                              "nbd-server-start",
                                              "nbd-server-stop",
                                              "query-block",
                                              "query-block-jobs",
                                              "query-migrate"};

// "singlestep" is a constant here; the other two fields come from the same run state.
QmpValue query_status(const System& system) {
  return {{"running", system.state() == RunState::kRunning},
          {"singlestep", false},
          {"status", run_state_name(system.state())}};
}

QmpValue query_cpus_fast(const System& system, std::string_view target_name) {
  QmpValue list = QmpValue::array();
  for (const CpuThread& thread : system.cpu_threads()) {
    // The target's name is the same in each entry, whatever the thread.
    list.push_back({{"cpu-index", thread.cpu().cpu_index()},
                    {"thread-id", thread.thread_id()},
                    {"target", target_name}});
  }
  return list;
}

QmpValue query_iothreads(const System& system) {
  QmpValue list = QmpValue::array();
  for (const IoThread* thread : system.assembly().all<IoThread>()) {
    list.push_back({{"id", thread->id()}, {"thread-id", thread->thread_id()}});
  }
  return list;
}

bool qom_list(const System& system, const std::string& path, QmpValue& list, EngineError& error) {
  // The user objects are the one directory that can be listed. The match is exact, so "/objects/"
  // with a final slash is not found.
  if (path != "/objects") return error.set("path '{}' not found", path);
  list = QmpValue::array();
  for (const UserObject* object : system.assembly().all<UserObject>()) {
    list.push_back(
        {{"name", object->id()}, {"type", fmt::format("child<{}>", object->type().name)}});
  }
  return true;
}

// Reads one property of a user object ("/objects/<id>") or of a device with an id
// ("/machine/peripheral/<id>"). Numbers come back as numbers, everything else as text.
bool qom_get(const System& system, const std::string& path, const std::string& property,
             QmpValue& value, EngineError& error) {
  const Object* found = nullptr;
  // Generic, because the two lists hold pointers to different classes; the result is brought to
  // their common base. The first object with the id wins.
  const auto named = [&](const auto& objects, std::string_view id) {
    for (const Object* object : objects) {
      if (object->id() == id) return object;
    }
    return static_cast<const Object*>(nullptr);
  };
  if (path.starts_with("/objects/")) {
    // 9 is the length of "/objects/", so "/objects/io1" leaves "io1". In the same way 20 is the
    // length of "/machine/peripheral/". Change a prefix and its number together.
    found = named(system.assembly().all<UserObject>(), path.substr(9));
  } else if (path.starts_with("/machine/peripheral/")) {
    found = named(system.assembly().all<Device>(), path.substr(20));
  }
  // A path that ends right after the prefix asks for the empty id, which would match the first
  // object made without one, so such a hit counts as not found.
  if (found == nullptr || found->id().empty()) return error.set("Device '{}' not found", path);
  const std::optional<std::string> text = found->property(property);
  if (!text) return error.set("Property '{}.{}' not found", found->type().name, property);
  // At most 19 digits pass, and the largest such number, 9999999999999999999, still fits in 64
  // bits, so std::stoull cannot overflow. "4096" comes back as a number, "-1" and the empty text
  // as text, and so does a number of 20 digits. Leading zeros are lost: "007" becomes 7.
  const bool number = !text->empty() && text->size() < 20 &&
                      std::ranges::all_of(*text, [](char c) { return c >= '0' && c <= '9'; });
  value = number ? QmpValue(std::stoull(*text)) : QmpValue(*text);
  return true;
}

// Commands without arguments, by what they yield.
QmpCommand action(std::function<void()> act) {
  // The function is captured by value, since the command is called long after the parameter is
  // gone.
  return {[act](const QmpValue&, QmpValue&, EngineError&) {
    act();
    return true;
  }};
}

QmpCommand query(std::function<QmpValue()> ask) {
  return {[ask](const QmpValue&, QmpValue& result, EngineError&) {
    result = ask();
    return true;
  }};
}

// For commands without arguments that can fail: the outcome of `run` and its error pass straight
// through to the server.
QmpCommand fallible(std::function<bool(QmpValue&, EngineError&)> run) {
  return {
      [run](const QmpValue&, QmpValue& result, EngineError& error) { return run(result, error); }};
}

// The lambdas capture a reference parameter by reference, which binds them to the System itself
// and not to this call, so they can run after the function has returned.
void register_control(QmpServer& qmp, System& system) {
  qmp.add_command("cont",
                  fallible([&](QmpValue&, EngineError& error) { return system.resume(error); }));
  qmp.add_command("stop", action([&] { system.pause(); }));
  qmp.add_command("system_reset",
                  fallible([&](QmpValue&, EngineError& error) { return system.reset(error); }));
  qmp.add_command("system_powerdown", action([&] { system.power_down(); }));
  // Asks for the shutdown and returns, so the command itself succeeds.
  qmp.add_command("quit", action([] { request_shutdown(ShutdownCause::kQmpQuit); }));
}

void register_queries(QmpServer& qmp, const System& system, const EngineTarget& target) {
  qmp.add_command("query-status", query([&] { return query_status(system); }));
  qmp.add_command("query-cpus-fast", query([&] { return query_cpus_fast(system, target.name); }));
  qmp.add_command("query-iothreads", query([&] { return query_iothreads(system); }));
  qmp.add_command("qom-list",
                  {.run =
                       [&](const QmpValue& arguments, QmpValue& result, EngineError& error) {
                         // The names looked up here are those declared under `parameters`; keep
                         // the two in step.
                         return qom_list(system, arguments["path"], result, error);
                       },
                   .parameters = {"path"}});
  qmp.add_command("qom-get",
                  {.run =
                       [&](const QmpValue& arguments, QmpValue& result, EngineError& error) {
                         return qom_get(system, arguments["path"], arguments["property"], result,
                                        error);
                       },
                   .parameters = {"path", "property"}});
  qmp.add_command("query-execution-space", fallible([&](QmpValue& result, EngineError& error) {
                    // The answer is the target's own, reached through a pointer that this call
                    // does not check for null.
                    return target.query_execution_space(system, result, error);
                  }));
  qmp.add_command("query-execution-space-instructions",
                  fallible([&](QmpValue& result, EngineError& error) {
                    return qmp_query_execution_space_instructions(system.machine(), result, error);
                  }));
}

}  // namespace

void qmp_register_all_commands(QmpServer& qmp, System& system, const EngineTarget& target) {
  register_control(qmp, system);
  register_queries(qmp, system, target);
  // With an entry of their own, these names are told apart from commands that the server has not
  // heard of.
  for (const char* name : kMigrationCommands) qmp.add_unsupported_command(name);
}

}  // namespace tormel::engine
