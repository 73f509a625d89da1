// Which hosts a command list reaches and how: one byte of bit flags.
#pragma once

#include <cstdint>

namespace cluster {

using Scope = std::uint8_t;

inline constexpr Scope SCOPE_HOSTS = 1;        // host-wise lists; carried, never tested
inline constexpr Scope SCOPE_COORDINATOR = 2;  // keep the coordinator-only host / content -1
inline constexpr Scope SCOPE_LOCAL = 4;        // every command runs locally through bash -c
inline constexpr Scope SCOPE_STANDBY = 8;      // keep the standby-only host

}  // namespace cluster
