// Result rows onto records, without reflection: each record type declares a
// table of its fields, and a column fills the field whose name, in lower
// case, equals the column's name.
//
//   template <> struct dbconn::RowBinding<Thing> {
//     static constexpr std::array Fields = {
//         dbconn::Field<Thing>{"ID", &Thing::ID}, dbconn::Field<Thing>{"Name", &Thing::Name}};
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dbconn/driver.h"
#include "operating/error.h"

namespace dbconn {

// One field of a record: its name as declared, and the member it names.
template <typename Record>
struct Field {
  std::string_view Name;
  std::variant<std::int64_t Record::*, std::string Record::*> Member;
};

// Specialised for every record type that queries fill; it holds a static
// `Fields` range of Field<Record>.
template <typename Record>
struct RowBinding;

// Converts one column value for a member; a NULL or a text that is no
// integer is an error naming the column.
operating::Status ConvertColumn(const std::string& column, const std::optional<std::string>& value,
                                std::int64_t& member);
operating::Status ConvertColumn(const std::string& column, const std::optional<std::string>& value,
                                std::string& member);

// Whether the column's name equals the field's name in lower case.
bool ColumnMatchesField(std::string_view column, std::string_view field);

// The columns of a result matched to the fields of a record: entry c is the
// field for column c. A column for which the record has no field is an error.
template <typename Record>
operating::Result<std::vector<const Field<Record>*>> MatchColumns(const QueryResult& result) {
  std::vector<const Field<Record>*> matched;
  matched.reserve(result.Columns.size());
  for (const std::string& column : result.Columns) {
    const Field<Record>* found = nullptr;
    for (const Field<Record>& field : RowBinding<Record>::Fields) {
      if (ColumnMatchesField(column, field.Name)) {
        found = &field;
        break;
      }
    }
    if (found == nullptr) {
      return operating::Error("missing destination name " + column + " in the record");
    }
    matched.push_back(found);
  }
  return matched;
}

// Fills a record from row r of a result whose columns were matched by
// MatchColumns; fields without a column keep their values.
template <typename Record>
operating::Status BindRow(const QueryResult& result, const std::vector<const Field<Record>*>& fields, std::size_t r,
                          Record& record) {
  const auto& row = result.Rows[r];
  for (std::size_t c = 0; c < fields.size(); ++c) {
    operating::Status status = std::visit(
        [&](auto member) { return ConvertColumn(result.Columns[c], row[c], record.*member); }, fields[c]->Member);
    if (!status.ok()) return status;
  }
  return operating::Ok();
}

}  // namespace dbconn
