// The tuvo command tree: the root, cluster and the eleven cluster commands,
// with their flags, version output and usage text.
#pragma once

#include <memory>
#include <string>

#include "cmd/catalogue.h"
#include "cmd/command_tree.h"

namespace cmd {

// The build's version text.
extern const std::string version;

extern std::unique_ptr<Command> rootCmd;
extern std::unique_ptr<Command> clusterCmd;
extern std::unique_ptr<Command> initCmd;
extern std::unique_ptr<Command> startCmd;
extern std::unique_ptr<Command> stopCmd;
extern std::unique_ptr<Command> statusCmd;
extern std::unique_ptr<Command> syncCmd;
extern std::unique_ptr<Command> resetCmd;
extern std::unique_ptr<Command> registerCmd;
extern std::unique_ptr<Command> restartCmd;
extern std::unique_ptr<Command> prepareCmd;
extern std::unique_ptr<Command> migrateCmd;
extern std::unique_ptr<Command> reloadCmd;

// A cluster command named after the record, with the given one-line help,
// whose action runs that record.
std::unique_ptr<Command> createSubcommand(command& record, const std::string& shortHelp);

// The three steps that make the tree, in the order start-up runs them (the
// logger is made between the second and the third). Each run of the first
// step makes a fresh tree.
void initializePackageVariables();  // messages, commands, the root's version
void attachCommandsAndFlags();      // the tree's shape and the cluster commands' flags
void configureRootCommand();        // help command, version output, usage text, --version

}  // namespace cmd
