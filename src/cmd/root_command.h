// The tuvo command tree: the root, cluster and the eleven cluster commands,
// with their flags, version output and usage text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/catalogue.h"
#include "cmd/command_tree.h"

namespace cmd {

// The build's version text.
extern const std::string version;

// Every node of the tuvo tree, in one table that initializePackageVariables
// fills afresh: the root, cluster, and the eleven cluster commands.
struct CommandTable {
  std::unique_ptr<CommandNode> rootCmd;
  std::unique_ptr<CommandNode> clusterCmd;
  std::unique_ptr<CommandNode> initCmd, startCmd, stopCmd, statusCmd, syncCmd, resetCmd, registerCmd, restartCmd,
      prepareCmd, migrateCmd, reloadCmd;

  // The eleven cluster commands, in the order they are attached to cluster.
  std::vector<CommandNode*> ClusterCommands() const;
};

extern CommandTable commandTable;

// A cluster command named after the record, with the given one-line help,
// whose action runs that record.
std::unique_ptr<CommandNode> createSubcommand(command& record, const std::string& shortHelp);

// The three steps that make the tree, in the order start-up runs them (the
// logger is made between the second and the third). Each run of the first
// step makes a fresh tree.
void initializePackageVariables();  // messages, commands, the root's version
void attachCommandsAndFlags();      // the tree's shape and the cluster commands' flags
void configureRootCommand();        // help command, version output, usage text, --version

}  // namespace cmd
