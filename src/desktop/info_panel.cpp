/*
 * Serves the rows of a data source to a Qt table view and builds the window around that table.
 * Each reset takes the row count and looks up once whether each row's tools are installed; cells
 * read afterwards use these cached values and ask the source only for the text of the other
 * columns. The end of a reset also makes the window fit its columns and rows again and drop the
 * current cell. Fonts are kept by column index and come in through TableOutlet, which converts the
 * ui types to Qt's.
 */
#include "desktop/info_panel.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QVBoxLayout>

#include "desktop/qt_text.h"
#include "desktop/style.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"
#include "infopanel/installed_tools.h"

namespace unfurl::desktop {
namespace {

constexpr int kColumnCount = static_cast<int>(std::size(kInfoColumns));

}  // namespace

SupportedTypesModel::SupportedTypesModel(const Bundle& bundle, QObject* parent)
    : QAbstractTableModel(parent), bundle_(bundle) {}

// The index is the position in kInfoColumns, so "comments" gives 3. The font setters take -1 as
// nothing to do.
int SupportedTypesModel::columnOf(const std::string& identifier) {
  for (int column = 0; column < kColumnCount; ++column) {
    if (identifier == kInfoColumns[column]) return column;
  }
  return -1;
}

// Must run between beginResetModel() and endResetModel(), because it changes the row count the
// views rely on. A null source or a negative count gives zero rows.
void SupportedTypesModel::takeRows() {
  rows_ = source_ != nullptr ? std::max(0, source_->numberOfRowsInTableView()) : 0;
  installed_.assign(static_cast<size_t>(rows_), std::nullopt);
  for (int row = 0; row < rows_; ++row) {
    // A row without a tools value is looked up with an empty string. A slot left without a value
    // is shown as a dash by data().
    installed_[static_cast<size_t>(row)] =
        toolsAreInstalled(source_->tableViewObjectValueForTableColumnRow("tools", row).value_or(""), bundle_);
  }
}

void SupportedTypesModel::setDataSource(const ui::TableDataSource* source) {
  // A new source makes the old row count meaningless, so the view is reset
  // at once rather than at the next reload.
  beginResetModel();
  source_ = source;
  takeRows();
  endResetModel();
}

void SupportedTypesModel::reload() {
  beginResetModel();
  takeRows();
  endResetModel();
}

void SupportedTypesModel::setHeaderFont(const std::string& column, const QFont& font) {
  int index = columnOf(column);
  if (index < 0) return;
  headerFonts_[index] = font;
  Q_EMIT headerDataChanged(Qt::Horizontal, index, index);
}

void SupportedTypesModel::setCellFont(const std::string& column, const QFont& font) {
  int index = columnOf(column);
  if (index < 0) return;
  cellFonts_[index] = font;
  // With no rows there is no last cell to name, so nothing is signalled; the stored font is read
  // once rows arrive.
  if (rows_ > 0) Q_EMIT dataChanged(this->index(0, index), this->index(rows_ - 1, index), {Qt::FontRole});
}

// Cells have no children, so a valid parent must give zero here and in columnCount(), as Qt
// expects of a table model.
int SupportedTypesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int SupportedTypesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant SupportedTypesModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the count taken at the last reset, which is also the size of
  // installed_, so the indexing below stays in range.
  if (!index.isValid() || source_ == nullptr || index.row() < 0 || index.row() >= rows_ || index.column() < 0 ||
      index.column() >= kColumnCount) {
    return {};
  }
  const std::string column = kInfoColumns[index.column()];
  if (role == Qt::FontRole) {
    // The installed column has no font of its own: it speaks of the tools.
    auto it = cellFonts_.find(column == "installed" ? columnOf("tools") : index.column());
    return it != cellFonts_.end() ? QVariant(it->second) : QVariant();
  }
  // The tooltip gives the same text as the cell, so a text cut off by a narrow column can still be
  // read.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (column == "installed") {
    const std::optional<bool>& installed = installed_[static_cast<size_t>(index.row())];
    return installed ? (*installed ? localizedText("ToolsInstalledYes") : localizedText("ToolsInstalledNo"))
                     : QStringLiteral("—");
  }
  std::optional<std::string> value = source_->tableViewObjectValueForTableColumnRow(column, index.row());
  // A missing value becomes an invalid QVariant, which the view draws as an empty cell.
  return value ? QVariant(toQString(*value)) : QVariant();
}

QVariant SupportedTypesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) {
    static const char* const titles[] = {"SupportedTypesColumnExtension", "SupportedTypesColumnTools",
                                         "SupportedTypesColumnInstalled", "SupportedTypesColumnComments"};
    // The titles follow the order of kInfoColumns. This catches a column added to one list alone,
    // but not two lists in different order.
    static_assert(std::size(titles) == std::size(kInfoColumns));
    return localizedText(titles[section]);
  }
  if (role == Qt::FontRole) {
    // The heading borrows the font of "tools" as the cells below it do.
    auto it = headerFonts_.find(std::string(kInfoColumns[section]) == "installed" ? columnOf("tools") : section);
    return it != headerFonts_.end() ? QVariant(it->second) : QVariant();
  }
  return {};
}

InfoPanelWindow::InfoPanelWindow(const Bundle& bundle, QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(localizedText("SupportedTypesTitle"));
  setObjectName(QStringLiteral("infoPanel"));
  // The controller fills in the version the first time the panel is shown.
  versionLabel_ = new QLabel(localizedText("SupportedTypesVersion"), this);
  versionLabel_->setObjectName(QStringLiteral("infoPanelTextField"));
  versionLabel_->setTextFormat(Qt::PlainText);
  versionLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  model_ = new SupportedTypesModel(bundle, this);
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("infoTableView"));
  table_->setModel(model_);
  table_->setAccessibleName(localizedText("SupportedTypesTableName"));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Runs after the model has its new rows, so the sizes are measured on the new contents. Widths
  // the user has dragged are replaced at each reset.
  connect(model_, &QAbstractItemModel::modelReset, table_, [this] {
    table_->resizeColumnsToContents();
    table_->resizeRowsToContents();
    table_->setCurrentIndex(QModelIndex());
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(versionLabel_);
  layout->addWidget(table_, 1);
  addCloseControls(*this, *layout);
  keepOnScreen(*this);
  resize(640, 420);
}

void InfoPanelWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // A close that was refused leaves the panel up, so it is not reported.
  if (event->isAccepted()) Q_EMIT closed();
}

void TableOutlet::setBackgroundColor(const ui::Color& color) { setTextBackground(*panel_.tableView(), qtColor(color)); }

bool TableOutlet::hasTableColumnWithIdentifier(const std::string& identifier) const {
  return SupportedTypesModel::columnOf(identifier) >= 0;
}

void TableOutlet::setHeaderFont(const std::string& columnIdentifier, const ui::Font& font) {
  panel_.model()->setHeaderFont(columnIdentifier, qtFont(font));
}

void TableOutlet::setDataCellFont(const std::string& columnIdentifier, const ui::Font& font) {
  panel_.model()->setCellFont(columnIdentifier, qtFont(font));
}

}  // namespace unfurl::desktop
