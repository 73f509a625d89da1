// The wording of libpq failures in the terms the connection code searches
// for: what the server said as "pq: " and its primary message, and a refused
// TCP connection as "dial tcp <host>:<port>: connect: connection refused".
#pragma once

#include <string>
#include <string_view>

namespace dbconn {

// The text for libpq's message about a connection that could not be opened
// to host and port. A server's report wins over a refused attempt, since
// libpq lists every address it tried; any other message is kept, trimmed.
std::string ConnectionFailureText(std::string_view libpqMessage, std::string_view host, std::string_view port);

// The text for a failed query: "pq: " and the server's primary message, or
// libpq's own message, trimmed, when the server said nothing.
std::string QueryFailureText(std::string_view primaryMessage, std::string_view libpqMessage);

}  // namespace dbconn
