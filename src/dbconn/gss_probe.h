// libpq's probe for a Kerberos ticket, left out where it cannot find one.
#pragma once

#include <sys/types.h>

#include <string>

#include "dbconn/libpq_functions.h"

namespace dbconn {

// The connection string with gssencmode='disable' added when libpq's default
// GSS-encryption probe is bound to find no credentials, so that libpq skips
// loading and configuring Kerberos for nothing; otherwise the string as it
// is. uid and euid are the process's real and effective user ids; pq reads
// the string as libpq does.
std::string WithoutFutileGssProbe(const LibpqFunctions& pq, const std::string& connString, uid_t uid, uid_t euid);

}  // namespace dbconn
