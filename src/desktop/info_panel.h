// The supported-types panel: the version line over a table of every
// extension Unfurl opens, the tools its type runs, whether they are
// installed here and a comment, all as the core works them out
// (infopanel/supported_types.h); closing the panel only hides it.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QLabel>
#include <QTableView>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/bundle.h"
#include "infopanel/supported_types.h"
#include "utils/array_data_source.h"

namespace unfurl::desktop {

/// The table's columns, left to right, by identifier.
inline constexpr const char* kInfoColumns[] = {"extensions", "tools", "installed", "comments"};

/// Reads the rows through a data source over them. The row count is taken
/// at each reset, so a cell outside the table is never asked for.
class SupportedTypesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  SupportedTypesModel(const Bundle& bundle, QObject* parent = nullptr);

  /// Shows `rows`, which the caller keeps alive while they are shown.
  void setRows(const PlistArray& rows);
  void setHeaderFont(const std::string& column, const QFont& font);
  void setCellFont(const std::string& column, const QFont& font);
  /// The column of an identifier; -1 when there is none.
  static int columnOf(const std::string& identifier);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void takeRows();

  const Bundle& bundle_;
  std::unique_ptr<ArrayTableDataSource> source_;
  int rows_ = 0;
  /// Per row, whether its tools are installed; looked up once per reset,
  /// not at every paint.
  std::vector<std::optional<bool>> installed_;
  std::map<int, QFont> headerFonts_, cellFonts_;
};

class InfoPanelWindow : public QWidget {
  Q_OBJECT

 public:
  explicit InfoPanelWindow(const Bundle& bundle, QWidget* parent = nullptr);

  QLabel* versionLabel() const { return versionLabel_; }
  QTableView* tableView() const { return table_; }
  SupportedTypesModel* model() const { return model_; }

  /// Shows `types` (kept alive by the caller) and brings the panel up in
  /// front; the version line is filled in the first time only.
  void present(const SupportedTypes& types);

 Q_SIGNALS:
  /// The user has closed the panel (it is only hidden).
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* versionLabel_;
  QTableView* table_;
  SupportedTypesModel* model_;
  bool versionShown_ = false;
};

}  // namespace unfurl::desktop
