/*
 * Answers a table's row count and cell look-ups straight from a property list array, keeping no
 * state between calls.
 */
#include "utils/array_data_source.h"

#include "foundation/assertion_handler.h"
#include "foundation/format.h"

namespace unfurl {

int rowCount(const PlistArray& rows) { return static_cast<int>(rows.size()); }

std::optional<std::string> cellValue(const PlistArray& rows, const std::string& columnIdentifier, int rowIndex) {
  // With 3 rows, 0 to 2 pass; an empty list refuses even 0.
  if (!(rowIndex >= 0 && static_cast<size_t>(rowIndex) < rows.size())) {
    handleFailureInMethod(
        "cellValue", describePropertyList(PlistValue(rows)), __FILE__, __LINE__,
        stringWithFormat("Invalid parameter not satisfying: %s", {"rowIndex >= 0 && rowIndex < [self count]"}));
  }
  const std::string* value = rows[static_cast<size_t>(rowIndex)].stringForKey(columnIdentifier);
  // Only a null pointer means no value; a found but empty text is still returned.
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace unfurl
