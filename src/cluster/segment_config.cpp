/*
 * Chooses a query by server version and role selection, runs it and returns the rows as SegConfig
 * values. Both query texts yield the same ten columns, in the order of Fields, so one binding
 * serves either; a column added to one belongs in all three.
 */
#include "cluster/segment_config.h"

#include <array>
#include <string>

#include <fmt/printf.h>

#include "cluster/segment_query.h"
#include "dbconn/dbconn.h"
#include "dbconn/row_binding.h"

template <>
struct dbconn::RowBinding<cluster::SegConfig> {
  using S = cluster::SegConfig;
  static constexpr std::array Fields = {
      Field<S>{"DbID", &S::DbID},       Field<S>{"ContentID", &S::ContentID},
      Field<S>{"Role", &S::Role},       Field<S>{"PreferredRole", &S::PreferredRole},
      Field<S>{"Mode", &S::Mode},       Field<S>{"Status", &S::Status},
      Field<S>{"Port", &S::Port},       Field<S>{"Hostname", &S::Hostname},
      Field<S>{"Address", &S::Address}, Field<S>{"DataDir", &S::DataDir},
  };
};

namespace cluster {

// The placeholder takes a whole WHERE clause. Descending role order puts 'p' ahead of 'm' within a
// content.
const char* const SegmentQueryBefore6 =
    "\nSELECT\n\ts.dbid,\n\ts.content as contentid,\n\ts.role,\n\ts.preferred_role as preferredrole,\n"
    "\ts.mode,\n\ts.status,\n\ts.port,\n\ts.hostname,\n\ts.address,\n\te.fselocation as datadir\n"
    "FROM hx_segment_configuration s\nJOIN pg_filespace_entry e ON s.dbid = e.fsedbid\n"
    "JOIN pg_filespace f ON e.fsefsoid = f.oid\n%s\nORDER BY s.content, s.role DESC;";

const char* const SegmentQuery =
    "\nSELECT\n\tdbid,\n\tcontent as contentid,\n\trole,\n\tpreferred_role as preferredrole,\n\tmode,\n"
    "\tstatus,\n\tport,\n\thostname,\n\taddress,\n\tdatadir\nFROM hx_segment_configuration\n%s\n"
    "ORDER BY content, role DESC;";

std::string SegmentConfigurationQuery(const dbconn::HXDBVersion& version, const std::vector<bool>& roles) {
  // The two flags need different sizes, so they are never both true: {true} reads all, {false,
  // true} mirrors, and {}, {false} or {true, false} primaries.
  const bool allInstances = roles.size() == 1 && roles[0];
  const bool mirrorsOnly = roles.size() == 2 && roles[1];
  if (version.Before("6")) {
    const char* roleClause = mirrorsOnly ? " s.role = 'm' AND" : (allInstances ? "" : " s.role = 'p' AND");
    // The role clause brings its own trailing AND, so an empty one still leaves valid SQL. The
    // fsname condition applies to every selection, as the join could otherwise return an instance
    // once per filespace.
    return fmt::sprintf(SegmentQueryBefore6, fmt::sprintf("WHERE%s f.fsname = 'pg_system'", roleClause));
  }
  const char* filter = mirrorsOnly ? "WHERE role = 'm'" : (allInstances ? "" : "WHERE role = 'p'");
  return fmt::sprintf(SegmentQuery, filter);
}

operating::Result<std::vector<SegConfig>> GetSegmentConfiguration(dbconn::DBConn& connection,
                                                                  const std::vector<bool>& roles) {
  std::vector<SegConfig> segments;
  operating::Status status = connection.Select(segments, SegmentConfigurationQuery(connection.Version, roles));
  // On failure the caller gets only the error; rows already read are dropped.
  if (!status.ok()) return status.error();
  return segments;
}

}  // namespace cluster
