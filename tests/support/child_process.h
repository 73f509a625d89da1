// Runs a piece of a test in a forked child, so that it may change what only
// a process can change (its user id) without touching the test program.
// Only the returned text comes back.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// The text that body returns in the child, or "child failed: ..." when the
// child ends in another way.
std::string RunInChild(const std::function<std::string()>& body);

// In a child: drop root to the user "nobody" (65534) so that permission
// bits apply; a no-op when not root. Returns false when it failed.
bool DropRootPrivileges();

}  // namespace testsupport
