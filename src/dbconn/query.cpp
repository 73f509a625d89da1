/*
 * Picks the connection for a query and sends the text there. A bad connection number ends the
 * program, whereas a connection that is not open is an ordinary error.
 */
#include "dbconn/dbconn.h"
#include "hxlog/logger.h"

namespace dbconn {

int DBConn::ValidateConnNum(const std::vector<int>& connNum) const {
  if (connNum.empty()) return 0;
  if (connNum.size() > 1) {
    hxlog::Fatal(operating::Error("At most one connection number may be specified for a given connection"), "");
  }
  if (connNum[0] < 0 || connNum[0] >= NumConns) {
    hxlog::Fatal(operating::Error(fmt::sprintf("Invalid connection number: %d", connNum[0])), "");
  }
  return connNum[0];
}

operating::Result<QueryResult> DBConn::query(const std::string& text, const std::vector<int>& connNum) {
  const auto k = static_cast<std::size_t>(ValidateConnNum(connNum));
  // Tx is tested as well because a Connect that fails while opening its pools leaves ConnPool set
  // and Tx absent.
  if (!ConnPool || !Tx || k >= ConnPool->size() || !(*ConnPool)[k]) {
    return operating::Error("sql: the database connection is not open");
  }
  if (Querier* transaction = (*Tx)[k].get()) return transaction->Query(text);
  return (*ConnPool)[k]->Query(text);
}

}  // namespace dbconn
