/*
 * Turns bash scripts into a shared command list, and outcomes into text that tests can compare.
 */
#include "support/bash_list.h"

#include <memory>

namespace testsupport {

cluster::CommandList BashList(const std::vector<std::string>& scripts) {
  auto list = std::make_shared<std::vector<cluster::ShellCommand>>();
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // The script stays one argument after -c, so bash parses it whole; scripts[2] goes to host h2.
    list->push_back(cluster::NewShellCommand(cluster::SCOPE_HOSTS, cluster::HostWiseContent, "h" + std::to_string(i),
                                             {"bash", "-c", scripts[i]}));
  }
  return list;
}

std::string OutcomeText(const operating::Status& outcome) { return outcome ? "<none>" : outcome.error().Message(); }

}  // namespace testsupport
