#include "cmd/planted_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "util/path_parts.h"

namespace cmd {

namespace {

// The directory above at, which has no links in it.
std::string parentOf(const std::string& at) {
  if (at.empty()) return at;
  if (at == "." || at == ".." || (at.size() >= 3 && at.compare(at.size() - 3, 3, "/..") == 0)) return at + "/..";
  return at.substr(0, at.rfind('/'));
}

// Puts the components of text in front of the pending ones (the next one
// last), leaving out the empty ones and ".".
void pushComponents(std::vector<std::string>& pending, const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string part = text.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

}  // namespace

bool ThroughAnotherUsersLink(const std::string& path) {
  std::vector<std::string> pending;
  pushComponents(pending, util::DirectoryOf(path));
  // The way walked so far, with no link in it: "" is the root.
  std::string at = path.front() == '/' ? "" : ".";
  const uid_t self = ::geteuid();
  for (int links = 0; !pending.empty();) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      at = parentOf(at);
      continue;
    }
    std::string next = at;
    next += '/';
    next += name;
    struct stat entry {};
    // What is not there, or cannot be looked at, the open itself refuses.
    if (::lstat(next.c_str(), &entry) != 0) return false;
    if (!S_ISLNK(entry.st_mode)) {
      at = std::move(next);
      continue;
    }
    if (++links > 40) return false;
    struct stat folder {};
    if (::stat(at.empty() ? "/" : at.c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && entry.st_uid != self && entry.st_uid != folder.st_uid) return true;
    char link[PATH_MAX];
    const ssize_t length = ::readlink(next.c_str(), link, sizeof link - 1);
    if (length <= 0) return false;
    const std::string to(link, static_cast<std::size_t>(length));
    if (to.front() == '/') at.clear();
    pushComponents(pending, to);
  }
  return false;
}

}  // namespace cmd
