/*
 * Holds the parts of row binding that do not depend on the record type: matching a column name to
 * a field, and converting one text value into a member. BindRow reaches the right conversion
 * through overloading on the member's type.
 */
#include "dbconn/row_binding.h"

#include <cctype>
#include <charconv>

namespace dbconn {

namespace {

operating::Error nullColumn(const std::string& column) {
  return operating::Error("column \"" + column + "\" is NULL, which its field cannot hold");
}

}  // namespace

bool ColumnMatchesField(std::string_view column, std::string_view field) {
  if (column.size() != field.size()) return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(field[i])));
    // Only the field's name is lowered. Column "id" matches field "ID", but a column that arrives
    // as "ID" does not.
    if (column[i] != lower) return false;
  }
  return true;
}

operating::Status ConvertColumn(const std::string& column, const std::optional<std::string>& value,
                                std::int64_t& member) {
  if (!value) return nullColumn(column);
  const char* first = value->data();
  const char* last = first + value->size();
  // Parsed into a local, so a value that is refused leaves the member as it was.
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  // The whole text must be the number: "12a" stops at the a and is refused, as are an empty text
  // and one beyond 64 bits.
  if (error != std::errc() || end != last || first == last) {
    return operating::Error("column \"" + column + "\": cannot read \"" + *value + "\" as a 64-bit integer");
  }
  member = number;
  return operating::Ok();
}

operating::Status ConvertColumn(const std::string& column, const std::optional<std::string>& value,
                                std::string& member) {
  if (!value) return nullColumn(column);
  member = *value;
  return operating::Ok();
}

}  // namespace dbconn
