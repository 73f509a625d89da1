// The system table and the process-wide pointer to it.
#include "operating/system.h"

#include "operating/real_operations.h"
#include "operating/streams.h"

namespace operating {

// Initialised ahead of every ordinary static initialiser of the program, so
// that start-up code in any other file may already go through the table.
__attribute__((init_priority(101))) std::shared_ptr<SystemFunctions> System = InitializeSystemFunctions();

std::shared_ptr<SystemFunctions> InitializeSystemFunctions() {
  auto table = std::make_shared<SystemFunctions>();
  table->Chmod = real::Chmod;
  table->CurrentUser = real::CurrentUser;
  table->Exit = real::Exit;
  table->Getenv = real::Getenv;
  table->Getpid = real::Getpid;
  table->Glob = real::Glob;
  table->Hostname = real::Hostname;
  table->IsNotFound = real::IsNotFound;
  table->GetenvIfSet = real::GetenvIfSet;
  table->MakeDirectories = real::MakeDirectories;
  table->Now = real::Now;
  table->OpenFileRead = OpenFileRead;
  table->OpenFileWrite = OpenFileWrite;
  table->ReadFile = real::ReadFile;
  table->Remove = real::Remove;
  table->RemoveTree = real::RemoveTree;
  table->Stat = real::Stat;
  table->Lstat = real::Lstat;
  table->LookupUser = real::LookupUser;
  table->Stdin = NewStandardInput();
  table->Stdout = NewStandardOutput();
  table->CreateTempFile = real::CreateTempFile;
  table->LocalZone = real::LocalZone();
  return table;
}

}  // namespace operating
