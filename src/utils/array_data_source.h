// A list of rows (dictionaries keyed by column identifier) as the data
// source of a table, read in place: a cell costs one element access and one
// dictionary look-up, with no copy.
#pragma once

#include <optional>
#include <string>

#include "foundation/property_list.h"
#include "ui/ui.h"

namespace unfurl {

/// The number of rows.
int rowCount(const PlistArray& rows);

/// The row's value under the column's identifier; empty when the row has no
/// such key (or holds no text there). A row outside the table is a caller's
/// error: it is reported through the assertion handler, which raises, so no
/// element is read.
std::optional<std::string> cellValue(const PlistArray& rows, const std::string& columnIdentifier, int rowIndex);

/// The table data source over a list that the owner keeps alive.
class ArrayTableDataSource : public ui::TableDataSource {
 public:
  explicit ArrayTableDataSource(const PlistArray& rows) : rows_(rows) {}
  int rowCount() const override { return unfurl::rowCount(rows_); }
  std::optional<std::string> cellValue(const std::string& columnIdentifier, int rowIndex) const override {
    return unfurl::cellValue(rows_, columnIdentifier, rowIndex);
  }

 private:
  const PlistArray& rows_;
};

}  // namespace unfurl
