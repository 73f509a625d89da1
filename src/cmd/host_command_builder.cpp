// command::GetFunctionToExecute: the environment check, then the generator
// of host commands that suits the record.
#include "cmd/host_command_builder.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "cmd/service_contract.h"
#include "hxlog/logger.h"
#include "operating/system.h"

namespace cmd {

namespace {

// The variable's value when it is set, even to the empty text.
std::string environmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Values in inputs are never empty, so the fallback applies only to a variable that the record
// does not list.
std::string inputOr(const ValidInputs& inputs, const envVar& name, const std::string& fallback) {
  auto found = inputs.find(name);
  return found == inputs.end() ? fallback : found->second;
}

}  // namespace

operating::Result<std::string> validateEnvVar(const envVar& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return operating::Error(name + " must be set");
  if (*value == '\0') return operating::Error(name + " cannot be blank");
  return std::string(value);
}

// Stops at the first bad variable, so a caller gets either every listed value or one error, never
// a partial map.
operating::Result<ValidInputs> makeValidCliInputs(const command& record) {
  ValidInputs inputs;
  for (const envVar& name : record.envVars) {
    auto value = validateEnvVar(name);
    if (!value) return value.error();
    inputs.emplace(name, std::move(value).value());
  }
  return inputs;
}

operating::Result<cluster::HostTextGenerator> command::GetFunctionToExecute() {
  auto checked = makeValidCliInputs(*this);
  if (!checked) return checked.error();
  ValidInputs inputs = std::move(checked).value();

  if (name == "sync") {
    std::string deleteOption = DeleteOnSync ? " --delete" : "";
    // The text depends on the host, so it is built at each call. The captures are by value because
    // the generator outlives this function's locals.
    return cluster::HostTextGenerator(
        [deleteOption = std::move(deleteOption), inputs = std::move(inputs)](const std::string& host) {
          return syncHostCommand(deleteOption, inputOr(inputs, "TUVO_BASE", ""), host);
        });
  }

  if (name == "reload") {
    // These two bypass the checked inputs: unset takes the default, but a port set to the empty
    // text stays empty.
    std::string text =
        reloadHostCommand(environmentOr("TUVO_PROTOCOL", DefaultReloadProtocol),
                          environmentOr("TUVO_PORT", DefaultReloadPort), ReloadProfileName, ReloadServerName);
    if (!ReloadAutoConfirm) {
      warn = true;
      // When Warn returns an error, it is passed on and no generator exists to run.
      if (operating::Status confirmed = Warn(*operating::System->Stdin); !confirmed.ok()) return confirmed.error();
    }
    hxlog::Info("Execute command: %s", text);
    return cluster::HostTextGenerator([text](const std::string&) { return text; });
  }

  // A record without TUVO_BASE takes TUVO_HOME's value as base, so a prepare record has to list
  // TUVO_BASE to get past the comparison below.
  const std::string home = inputOr(inputs, "TUVO_HOME", "");
  const std::string base = inputOr(inputs, "TUVO_BASE", home);
  std::string text = controlHostCommand(name, inputs);
  if (name == "prepare" && home == base) {
    return operating::Error("the TUVO_BASE value must be different from your TUVO installation directory");
  }
  // A TUVO_CONF that the record does not list counts as empty and so differs from any base that is
  // set.
  if (name == "migrate" && inputOr(inputs, "TUVO_CONF", "") == base) {
    return operating::Error("your target TUVO_BASE directory must be different from your existing TUVO_CONF directory");
  }
  // One text serves all hosts; the generator ignores the host it is given.
  return cluster::HostTextGenerator([text = std::move(text)](const std::string&) { return text; });
}

}  // namespace cmd
