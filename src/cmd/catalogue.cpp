/*
 * Defines the records that tell a cluster command where it runs, which environment variables it
 * needs and what it prints. Each record is constructed with an empty message table, and
 * InitializeCatalogueMessages fills the tables later, so it has to run before any text is looked
 * up. Until then Message hands back the empty text for every kind. Most texts are printf-style
 * templates, and the number and order of their placeholders are a contract with the code that
 * fills them in.
 */
#include "cmd/catalogue.h"

#include <string>

namespace cmd {

namespace {

using namespace cluster;

// The two masks share 0x09 and differ in one bit: 0x02 selects the coordinator here, 0x04 selects
// the local scope for sync. Sync copies files from the coordinator host, so that host is not among
// its targets.
constexpr Scope everyHost = SCOPE_HOSTS | SCOPE_COORDINATOR | SCOPE_STANDBY;  // 0x0b
constexpr Scope syncHosts = SCOPE_HOSTS | SCOPE_LOCAL | SCOPE_STANDBY;        // 0x0d

// The commas belong to the fragment, so a status line reads well with or without it: "on
// coordinator host, standby coordinator host, and 3 segment hosts..." or "on coordinator host and
// 3 segment hosts...".
const std::string standbyFragment = ", standby coordinator host,";

std::string asteriskRow() { return std::string(77, '*') + "\n"; }

// The banners of the two deprecated commands; printed with the progress
// line in one piece, an empty line between them.
std::string initBanner() {
  // The banner becomes the front part of a format string, so a literal percent sign in it would
  // have to be doubled. The row already ends its own line, which is why one more newline is enough
  // for the empty line.
  return asteriskRow() +
         "* DEPRECATION NOTICE:\n"
         "* The \"tuvo cluster init\" command is deprecated and will be removed\n"
         "* in a future release of TUVO.\n"
         "*\n"
         "* Use the \"tuvo cluster register\" command instead.\n"
         "*\n" +
         asteriskRow() + "\n";
}

std::string resetBanner() {
  return asteriskRow() +
         "* DEPRECATION NOTICE:\n"
         "* The \"tuvo cluster reset\" command is deprecated and will be removed\n"
         "* in a future release of TUVO.\n" +
         asteriskRow() + "\n";
}

// All four parameters are strings, so swapping two of them compiles without complaint and shows up
// only as the wrong text. The order is status, standby, success, error, which is not the numeric
// order of the kinds.
std::map<messageType, std::string> messages(std::string status, std::string standby, std::string success,
                                            std::string error) {
  return {{MSG_STATUS, std::move(status)},
          {MSG_STANDBY, std::move(standby)},
          {MSG_SUCCESS, std::move(success)},
          {MSG_ERROR, std::move(error)}};
}

}  // namespace

// The empty braces in each record are its message table, and the last value is the confirmation
// switch, off in all of them at start.
command InitCommand{"init", {}, everyHost, {"HXHOME", "TUVO_HOME", "JAVA_HOME"}, false};
command StartCommand{"start", {}, everyHost, {"TUVO_HOME", "TUVO_BASE"}, false};
command StopCommand{"stop", {}, everyHost, {"TUVO_HOME", "TUVO_BASE"}, false};
command SyncCommand{"sync", {}, syncHosts, {"TUVO_BASE"}, false};
command ReloadCommand{"reload", {}, everyHost, {"TUVO_BASE"}, false};
command StatusCommand{"status", {}, everyHost, {"TUVO_HOME", "TUVO_BASE"}, false};
command RegisterCommand{"register", {}, everyHost, {"HXHOME", "TUVO_HOME"}, false};
command ResetCommand{"reset", {}, everyHost, {"TUVO_HOME"}, false};
command RestartCommand{"restart", {}, everyHost, {"TUVO_HOME", "TUVO_BASE"}, false};
command PrepareCommand{"prepare", {}, everyHost, {"TUVO_HOME", "TUVO_BASE"}, false};
command MigrateCommand{"migrate", {}, everyHost, {"TUVO_HOME", "TUVO_CONF", "TUVO_BASE"}, false};

void InitializeCatalogueMessages() {
  InitCommand.messages = messages(initBanner() + "Initializing TUVO on coordinator host%s and %d segment host%s...\n",
                                  standbyFragment, "TUVO initialized successfully on %d out of %d host%s\n",
                                  "TUVO failed to initialize on %d out of %d host%s\n");
  StartCommand.messages =
      messages("Starting TUVO on coordinator host%s and %d segment host%s...\n", standbyFragment,
               "TUVO started successfully on %d out of %d host%s\n", "TUVO failed to start on %d out of %d host%s\n");
  StopCommand.messages =
      messages("Stopping TUVO on coordinator host%s and %d segment host%s...\n", standbyFragment,
               "TUVO stopped successfully on %d out of %d host%s\n", "TUVO failed to stop on %d out of %d host%s\n");
  // Sync names the standby host in the middle of the sentence, so it brings its own fragment with
  // a leading space and a trailing "and". Filled in, it reads "to standby coordinator host and 3
  // segment hosts...", and with an empty fragment "to 3 segment hosts...".
  SyncCommand.messages =
      messages("Syncing TUVO configuration files from coordinator host to%s %d segment host%s...\n",
               " standby coordinator host and", "TUVO configs synced successfully on %d out of %d host%s\n",
               "TUVO configs failed to sync on %d out of %d host%s\n");
  ReloadCommand.messages = messages(
      "TUVO is reloading profiles on coordinator host%s and %d segment host%s...\n", standbyFragment,
      "TUVO successfully reloaded profiles on %d out of %d host%s\n",
      "TUVO failed to reload profile on %d out of %d host%s. Check the TUVO logs located in the '$TUVO_BASE/logs' "
      "directory\n");
  // Reload is the only record with a warning text. This line must stay after the assignment above,
  // which replaces the whole table and would drop an entry added earlier.
  ReloadCommand.messages[MSG_WARNING] =
      "Do you really want to reload profile(s) and terminate all related queries? Yy|Nn (default=N):";
  StatusCommand.messages =
      messages("Checking status of TUVO servers on coordinator host%s and %d segment host%s...\n", standbyFragment,
               "TUVO is running on %d out of %d host%s\n", "TUVO is not running on %d out of %d host%s\n");
  RegisterCommand.messages = messages("Installing TUVO extension on coordinator host%s and %d segment host%s...\n",
                                      standbyFragment, "TUVO extension has been installed on %d out of %d host%s\n",
                                      "Failed to install TUVO extension on %d out of %d host%s\n");
  ResetCommand.messages =
      messages(resetBanner() + "Resetting TUVO on coordinator host%s and %d segment host%s...\n", standbyFragment,
               "TUVO has been reset on %d out of %d host%s\n", "Failed to reset TUVO on %d out of %d host%s\n");
  RestartCommand.messages = messages("Restarting TUVO on coordinator host%s and %d segment host%s...\n",
                                     standbyFragment, "TUVO restarted successfully on %d out of %d host%s\n",
                                     "TUVO failed to restart on %d out of %d host%s\n");
  PrepareCommand.messages = messages("Preparing TUVO on coordinator host%s and %d segment host%s...\n", standbyFragment,
                                     "TUVO prepared successfully on %d out of %d host%s\n",
                                     "TUVO failed to prepare on %d out of %d host%s\n");
  MigrateCommand.messages =
      messages("Migrating TUVO configuration on coordinator host%s and %d segment host%s...\n", standbyFragment,
               "TUVO configuration migrated successfully on %d out of %d host%s\n",
               "TUVO failed to migrate configuration on %d out of %d host%s\n");
}

const std::string& command::Message(messageType kind) const {
  // The result is a reference, so the empty text needs static storage to outlive the call. A
  // reference to a found text stays good only until that record's table is assigned again.
  static const std::string absent;
  // Inside this member the name means the record's own table, not the helper function above. Using
  // find keeps the lookup const and adds no entry for a missing kind.
  auto found = messages.find(kind);
  return found == messages.end() ? absent : found->second;
}

}  // namespace cmd
