// TEMPORARY STUB: replaced by the command tree.
#include "cmd/execute.h"

namespace cmd {

int Execute(int, char**) { return 0; }

}  // namespace cmd
