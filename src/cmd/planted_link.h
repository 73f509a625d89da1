// A symbolic link that another user planted in a folder that everyone
// shares, such as /tmp, on the way to a file that tuvo is to write.
#pragma once

#include <string>

namespace cmd {

// Whether the way to path's directory goes through a symbolic link that the
// kernel's protected_symlinks would not follow: one in a sticky directory
// that others may write to (as /tmp), owned neither by this user nor by the
// directory's owner. Checked here whatever that setting is, as it is off in
// many containers: such a link would take the file into a folder of its
// owner's choice.
bool ThroughAnotherUsersLink(const std::string& path);

}  // namespace cmd
