#include "cmd/root_command.h"

#include "cmd/cluster_command_action.h"
#include "cmd/usage_text.h"

namespace cmd {

const std::string version = TUVO_VERSION;

std::unique_ptr<Command> rootCmd;
std::unique_ptr<Command> clusterCmd;
std::unique_ptr<Command> initCmd;
std::unique_ptr<Command> startCmd;
std::unique_ptr<Command> stopCmd;
std::unique_ptr<Command> statusCmd;
std::unique_ptr<Command> syncCmd;
std::unique_ptr<Command> resetCmd;
std::unique_ptr<Command> registerCmd;
std::unique_ptr<Command> restartCmd;
std::unique_ptr<Command> prepareCmd;
std::unique_ptr<Command> migrateCmd;
std::unique_ptr<Command> reloadCmd;

std::unique_ptr<Command> createSubcommand(command& record, const std::string& shortHelp) {
  auto subcommand = std::make_unique<Command>(record.name, shortHelp);
  subcommand->SetAction([&record](Command&, const std::vector<std::string>&) { clusterCommandAction(record); });
  return subcommand;
}

void initializePackageVariables() {
  InitializeCatalogueMessages();

  rootCmd = std::make_unique<Command>("tuvo", "");
  clusterCmd = std::make_unique<Command>("cluster", "Perform <command> on each segment host in the cluster");
  initCmd = createSubcommand(InitCommand,
                             "(deprecated) Install TUVO extension under $HXHOME on coordinator, standby coordinator, "
                             "and all segment hosts");
  startCmd = createSubcommand(
      StartCommand, "Start the TUVO server instances on coordinator, standby coordinator, and all segment hosts");
  stopCmd = createSubcommand(
      StopCommand, "Stop the TUVO server instances on coordinator, standby coordinator, and all segment hosts");
  syncCmd = createSubcommand(SyncCommand,
                             "Sync TUVO configs from coordinator to standby coordinator and all segment hosts. Use "
                             "--delete to delete extraneous remote files");
  reloadCmd = createSubcommand(ReloadCommand,
                               "Reload the TUVO caches on coordinator, standby coordinator, and all segment hosts for "
                               "profiles and terminate all related queries.");
  statusCmd = createSubcommand(
      StatusCommand, "Get status of TUVO servers on coordinator, standby coordinator, and all segment hosts");
  registerCmd = createSubcommand(
      RegisterCommand, "Install TUVO extension under $HXHOME on coordinator, standby coordinator, and all segment hosts");
  resetCmd = createSubcommand(ResetCommand, "(deprecated) No operation");
  restartCmd = createSubcommand(
      RestartCommand, "Restart the TUVO server on coordinator, standby coordinator, and all segment hosts");
  prepareCmd = createSubcommand(PrepareCommand,
                                "Prepares a new base directory specified by the $TUVO_BASE environment variable");
  migrateCmd = createSubcommand(MigrateCommand, "Migrates configurations from older installations of TUVO");

  rootCmd->SetVersion(version);
}

void attachCommandsAndFlags() {
  rootCmd->AddCommand(*clusterCmd);
  clusterCmd->AddCommand(*initCmd);
  clusterCmd->AddCommand(*startCmd);
  clusterCmd->AddCommand(*stopCmd);
  clusterCmd->AddCommand(*statusCmd);
  syncCmd->Flags().Switch(&DeleteOnSync, "delete", "d", false, "delete extraneous files on remote host");
  clusterCmd->AddCommand(*syncCmd);
  clusterCmd->AddCommand(*resetCmd);
  clusterCmd->AddCommand(*registerCmd);
  clusterCmd->AddCommand(*restartCmd);
  clusterCmd->AddCommand(*prepareCmd);
  clusterCmd->AddCommand(*migrateCmd);
  clusterCmd->AddCommand(*reloadCmd);
  reloadCmd->Flags().Text(&ReloadProfileName, "profile", "p", "", "profile that TUVO uses to access the data");
  reloadCmd->Flags().Text(&ReloadServerName, "server", "s", "",
                          "the name of a directory residing in $TUVO_BASE/servers/");
  reloadCmd->Flags().Switch(&ReloadAutoConfirm, "auto", "a", false, "auto confirm the action of reload");
}

void configureRootCommand() {
  // The usual "help" command is replaced by a hidden one that does nothing.
  rootCmd->SetHelpCommand(std::make_unique<Command>("no-help", ""));
  rootCmd->SetVersionTemplate("TUVO version %s\n");
  rootCmd->SetUsageFunc(usageText);
  rootCmd->DefineVersionFlag("version", "v", "show the version of TUVO server");
}

}  // namespace cmd
