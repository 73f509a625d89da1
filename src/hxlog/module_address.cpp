/*
 * Walks the loaded modules until one has a PT_LOAD segment around the address, then reports that
 * module's base name, the address less its load bias, and its build id. A Search on the caller's
 * stack carries the address into the callback and the findings back out, so calls share no state
 * of their own. The callback reads the build id from the mapped PT_NOTE segments, without opening
 * the module's file.
 */
#include "hxlog/module_address.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace hxlog {

namespace {

// FindModuleAddress sets address before the walk; visit sets the rest, which mean something only
// once found is true.
struct Search {
  std::uintptr_t address = 0;
  bool found = false;
  std::uintptr_t bias = 0;
  std::string path;
  std::string buildId;
};

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) text += fmt::format("{:02x}", bytes[i]);
  return text;
}

// The NT_GNU_BUILD_ID note among the notes of one PT_NOTE segment.
std::string buildIdIn(const unsigned char* notes, std::size_t size, std::size_t align) {
  // Rounds up to a multiple of align: with 4, a size of 5 becomes 8 and 8 stays 8.
  auto rounded = [align](std::size_t n) { return (n + align - 1) / align * align; };
  std::size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t name = at + sizeof header;
    const std::size_t descriptor = name + rounded(header.n_namesz);
    const std::size_t next = descriptor + rounded(header.n_descsz);
    // The order matters: the unsigned subtraction would wrap if descriptor were past size.
    if (descriptor > size || header.n_descsz > size - descriptor) break;
    // The name size counts the terminating zero, hence 4 for "GNU"; note types have meaning only
    // together with their owner's name.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0) {
      return hex(notes + descriptor, header.n_descsz);
    }
    at = next;
  }
  return "";
}

int visit(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<Search*>(data);
  bool holds = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    // With start 0x1000 and p_memsz 0x200, 0x11ff is inside and 0x1200 is not.
    holds = segment.p_type == PT_LOAD && search.address >= start && search.address - start < segment.p_memsz;
  }
  if (!holds) return 0;
  search.found = true;
  search.bias = info->dlpi_addr;
  search.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && search.buildId.empty(); ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    // The notes are mapped with the module; the loader hands out their place.
    const auto* notes =
        reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);  // NOLINT(performance-no-int-to-ptr)
    // An alignment of 0 or 1 also becomes 4, so rounded never divides by zero.
    search.buildId = buildIdIn(notes, segment.p_memsz, segment.p_align == 8 ? 8 : 4);
  }
  // A nonzero result ends dl_iterate_phdr's walk.
  return 1;
}

// The loader names the program itself with the empty text.
std::string programPath() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    std::string text(path, static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    // Linux adds this suffix to the link's target once the executable is unlinked; left in, it
    // would become part of the module name.
    if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return text;
  }
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
  return name != nullptr ? name : "";
}

}  // namespace

std::optional<ModuleAddress> FindModuleAddress(std::uintptr_t address) {
  Search search;
  search.address = address;
  ::dl_iterate_phdr(visit, &search);
  if (!search.found) return std::nullopt;
  std::string path = search.path.empty() ? programPath() : search.path;
  const std::size_t slash = path.rfind('/');
  std::string module = slash == std::string::npos ? path : path.substr(slash + 1);
  return ModuleAddress{module.empty() ? "??" : module, address - search.bias, search.buildId};
}

}  // namespace hxlog
