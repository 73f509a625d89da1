// ssh's note on a first contact with a host ("Warning: Permanently added
// 'sdw1' (ED25519) to the list of known hosts."), which says nothing about
// why the host failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cmd {

// True when line, without its line feed (a carriage return before it is
// allowed), is exactly that note, for any host name (also in the
// [host]:port form) and any key type.
bool isKnownHostNotice(std::string_view line);

// text without the lines that are that note (each taken out with its line
// feed), every other byte as it was; it ends once `lines` line feeds are
// kept, which is all a failure entry looks at.
std::string withoutKnownHostNotices(std::string_view text, std::size_t lines = std::string_view::npos);

}  // namespace cmd
