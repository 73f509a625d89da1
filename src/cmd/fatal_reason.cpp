/*
 * Picks the text by dynamic type, so anything derived from FatalError also goes unprefixed.
 */
#include "cmd/fatal_reason.h"

#include "hxlog/fatal_error.h"

namespace cmd {

std::string FatalReason(const std::exception& fatal) {
  if (dynamic_cast<const hxlog::FatalError*>(&fatal) != nullptr) return fatal.what();
  return std::string("tuvo: internal error: ") + fatal.what();
}

}  // namespace cmd
