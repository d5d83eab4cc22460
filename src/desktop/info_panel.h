// The supported-types panel: the version line over a table of every
// extension Unfurl opens, the tools its type runs, whether they are
// installed here and a comment. The rows come from the controller's data
// source; closing the panel only hides it.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QLabel>
#include <QTableView>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "foundation/bundle.h"
#include "ui/ui.h"

namespace unfurl::desktop {

/// The table's columns, left to right, by identifier.
inline constexpr const char* kInfoColumns[] = {"extensions", "tools", "installed", "comments"};

/// Reads the controller's rows through its data source. The row count is
/// taken at each reset, so a cell outside the table is never asked for.
class SupportedTypesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  SupportedTypesModel(const Bundle& bundle, QObject* parent = nullptr);

  void setDataSource(const ui::TableDataSource* source);
  /// Forgets what was shown and asks the data source again.
  void reload();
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
  const ui::TableDataSource* source_ = nullptr;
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

 Q_SIGNALS:
  /// The user has closed the panel (it is only hidden).
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* versionLabel_;
  QTableView* table_;
  SupportedTypesModel* model_;
};

/// The controller's table outlet over the panel's table.
class TableOutlet : public ui::TableView {
 public:
  explicit TableOutlet(InfoPanelWindow& panel) : panel_(panel) {}
  void setBackgroundColor(const ui::Color& color) override;
  bool hasTableColumnWithIdentifier(const std::string& identifier) const override;
  void setHeaderFont(const std::string& columnIdentifier, const ui::Font& font) override;
  void setDataCellFont(const std::string& columnIdentifier, const ui::Font& font) override;
  void setDataSource(const ui::TableDataSource* source) override { panel_.model()->setDataSource(source); }
  void reloadData() override { panel_.model()->reload(); }

 private:
  InfoPanelWindow& panel_;
};

}  // namespace unfurl::desktop
