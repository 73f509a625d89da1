/*
 * One static array drives the command tree: it ties each cluster command's slot in the table to
 * its record and help text, so that creating and attaching the commands walk the same list in the
 * same order. Initialization makes the nodes, attaching links them and binds their flags, and
 * configuring adjusts the root alone. The last two steps dereference nodes that the first one
 * made, so it has to run before them. When a cluster command runs, its node's action hands the
 * record to clusterCommandAction.
 */
#include "cmd/root_command.h"

#include "cmd/cluster_command_action.h"
#include "cmd/usage_text.h"

namespace cmd {

// The extern declaration in the header gives this constant external linkage; without it, a const
// at namespace scope would be private to this file.
const std::string version = TUVO_VERSION;

// Its slots are null until initializePackageVariables fills them.
CommandTable commandTable;

namespace {

// The cluster commands in the order they are attached to cluster, each with
// its record and one-line help.
struct ClusterCommandEntry {
  // A pointer to member names a slot, not a node, so a constant entry stays right when the nodes
  // are made afresh.
  std::unique_ptr<CommandNode> CommandTable::*node;
  command* record;
  const char* shortHelp;
};

const ClusterCommandEntry clusterCommandEntries[] = {
    {&CommandTable::initCmd, &InitCommand,
     "(deprecated) Install TUVO extension under $HXHOME on coordinator, standby coordinator, and all segment hosts"},
    {&CommandTable::startCmd, &StartCommand,
     "Start the TUVO server instances on coordinator, standby coordinator, and all segment hosts"},
    {&CommandTable::stopCmd, &StopCommand,
     "Stop the TUVO server instances on coordinator, standby coordinator, and all segment hosts"},
    {&CommandTable::statusCmd, &StatusCommand,
     "Get status of TUVO servers on coordinator, standby coordinator, and all segment hosts"},
    {&CommandTable::syncCmd, &SyncCommand,
     "Sync TUVO configs from coordinator to standby coordinator and all segment hosts. Use --delete to delete "
     "extraneous remote files"},
    {&CommandTable::resetCmd, &ResetCommand, "(deprecated) No operation"},
    {&CommandTable::registerCmd, &RegisterCommand,
     "Install TUVO extension under $HXHOME on coordinator, standby coordinator, and all segment hosts"},
    {&CommandTable::restartCmd, &RestartCommand,
     "Restart the TUVO server on coordinator, standby coordinator, and all segment hosts"},
    {&CommandTable::prepareCmd, &PrepareCommand,
     "Prepares a new base directory specified by the $TUVO_BASE environment variable"},
    {&CommandTable::migrateCmd, &MigrateCommand, "Migrates configurations from older installations of TUVO"},
    {&CommandTable::reloadCmd, &ReloadCommand,
     "Reload the TUVO caches on coordinator, standby coordinator, and all segment hosts for profiles and terminate "
     "all related queries."},
};

}  // namespace

// The pointers are borrowed from the table: null before initialization, and dangling once a
// further initialization has replaced the nodes.
std::vector<CommandNode*> CommandTable::ClusterCommands() const {
  std::vector<CommandNode*> nodes;
  for (const ClusterCommandEntry& entry : clusterCommandEntries) nodes.push_back((this->*entry.node).get());
  return nodes;
}

std::unique_ptr<CommandNode> createSubcommand(command& record, const std::string& shortHelp) {
  auto subcommand = std::make_unique<CommandNode>(record.name, shortHelp);
  // The action holds a reference to the record, so the record must outlive the node, and a change
  // made to it after this call is seen when the command runs. The node and the arguments are
  // ignored.
  subcommand->SetAction([&record](CommandNode&, const std::vector<std::string>&) { clusterCommandAction(record); });
  return subcommand;
}

void initializePackageVariables() {
  InitializeCatalogueMessages();

  commandTable.rootCmd = std::make_unique<CommandNode>("tuvo", "");
  commandTable.clusterCmd =
      std::make_unique<CommandNode>("cluster", "Perform <command> on each segment host in the cluster");
  for (const ClusterCommandEntry& entry : clusterCommandEntries) {
    commandTable.*entry.node = createSubcommand(*entry.record, entry.shortHelp);
  }

  commandTable.rootCmd->SetVersion(version);
}

void attachCommandsAndFlags() {
  commandTable.rootCmd->AddCommand(*commandTable.clusterCmd);
  for (CommandNode* node : commandTable.ClusterCommands()) commandTable.clusterCmd->AddCommand(*node);
  // Flags are bound by address to variables outside the tree, so successive trees share the same
  // variables.
  commandTable.syncCmd->Flags().Switch(&DeleteOnSync, "delete", "d", false, "delete extraneous files on remote host");
  CommandNode& reload = *commandTable.reloadCmd;
  reload.Flags().Text(&ReloadProfileName, "profile", "p", "", "profile that TUVO uses to access the data");
  reload.Flags().Text(&ReloadServerName, "server", "s", "", "the name of a directory residing in $TUVO_BASE/servers/");
  reload.Flags().Switch(&ReloadAutoConfirm, "auto", "a", false, "auto confirm the action of reload");
}

void configureRootCommand() {
  // The usual "help" command is replaced by a hidden one that does nothing.
  CommandNode& root = *commandTable.rootCmd;
  root.SetHelpCommand(std::make_unique<CommandNode>("no-help", ""));
  root.SetVersionTemplate("TUVO version %s\n");
  root.SetUsageFunc(usageText);
  root.DefineVersionFlag("version", "v", "show the version of TUVO server");
}

}  // namespace cmd
