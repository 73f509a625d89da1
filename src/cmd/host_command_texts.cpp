// The shell command texts that the hosts run. Every outside value is quoted
// or escaped so that the shell reads it back as that value and nothing else;
// a value made only of shell-safe characters is written as it stands.
#include <string>

#include "cmd/host_command_builder.h"
#include "cmd/service_contract.h"
#include "util/json_escape.h"
#include "util/shell_quote.h"

namespace cmd {

namespace {

const std::string& valueOf(const ValidInputs& inputs, const envVar& name) {
  static const std::string none;
  auto found = inputs.find(name);
  return found == inputs.end() ? none : found->second;
}

bool readsAsOption(const std::string& word) { return !word.empty() && word.front() == '-'; }

// A command that does nothing but fail with `message` on standard error.
std::string failingCommand(const std::string& message) { return "echo " + util::ShellQuote(message) + " >&2; exit 1"; }

}  // namespace

std::string syncHostCommand(const std::string& deleteOption, const std::string& base, const std::string& host) {
  // rsync hands the host name to ssh as a word of its own, where a leading
  // '-' would be an ssh option; no "--" can stop that, so such a host is refused.
  if (readsAsOption(host)) {
    return failingCommand("tuvo: refusing to sync to host " + host + ": a host name cannot begin with '-'");
  }
  // rsync takes a destination with a '/' before its first ':' for a local
  // path, and the host as what comes before the first ':'; either would send
  // the files somewhere other than the host.
  if (host.find_first_of("/:") != std::string::npos) {
    return failingCommand("tuvo: refusing to sync to host " + host + ": a host name cannot hold '/' or ':'");
  }
  const std::string quotedBase = util::EscapeInsideSingleQuotes(base);
  std::string text =
      std::string(RsyncProgram) + " -az" + deleteOption + " -e '" + SshProgram + " -o " + HostKeyPolicyOption + "'";
  // A base directory beginning with '-' would make the source paths options.
  if (readsAsOption(base)) text += " --";
  text += " '" + quotedBase + "/conf' '" + quotedBase + "/lib' '" + quotedBase + "/servers' '" +
          util::EscapeInsideSingleQuotes(host) + ":" + quotedBase + "'";
  return text;
}

std::string reloadHostCommand(const std::string& protocol, const std::string& port, const std::string& profile,
                              const std::string& server) {
  std::string text = CurlProgram;
  if (protocol == SecureReloadProtocol) {
    // Left for the host's own shell to expand.
    text += " --cacert ${TUVO_SSL_CACERT} --cert ${TUVO_SSL_CERT} --key ${TUVO_SSL_KEY}";
  }
  text += " --silent --fail --show-error --request POST ";
  const std::string url = protocol + "://" + ReloadHost + ":" + port + ReloadPath;
  // A URL beginning with '-' would be read as an option; --url takes it as the URL.
  if (readsAsOption(url)) text += "--url ";
  text += util::ShellQuote(url);
  text += " --header \"Content-Type: application/json\" --data '{\"profile\":\"" +
          util::EscapeInsideSingleQuotes(util::JsonEscape(profile)) + "\",\"server\":\"" +
          util::EscapeInsideSingleQuotes(util::JsonEscape(server)) + "\"}'";
  return text;
}

std::string controlHostCommand(const std::string& name, const ValidInputs& inputs) {
  std::string text;
  for (const char* variable : {"HXHOME", "TUVO_CONF", "TUVO_BASE", "JAVA_HOME"}) {
    const std::string& value = valueOf(inputs, variable);
    if (!value.empty()) text += std::string(variable) + "=" + util::ShellQuote(value) + " ";
  }
  std::string program = valueOf(inputs, "TUVO_HOME") + ControlCommandPath;
  // A script's interpreter is handed the path as its first argument, where a
  // leading '-' would be one of its options; "./" names the same file.
  if (readsAsOption(program)) program = "./" + program;
  text += util::ShellQuoteCommandWord(program) + " " + name;
  if (name == "reset") text += std::string(" ") + ResetForceOption;
  return text;
}

}  // namespace cmd
