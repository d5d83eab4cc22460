/*
 * Keeps the requests with their outcomes in a table model and shows them in a list with buttons
 * and a report window. add() puts an entry in the first row and returns its id; setRunning() and
 * finish() take that id, because rows shift with every new entry. The model's change signals make
 * the view work out its buttons again. The view carries out only the copying itself; showing a
 * result or a report is asked for by signals that carry the id.
 */
#include "desktop/request_list.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QVBoxLayout>

#include "desktop/elided_label.h"
#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "utils/string_utils.h"

namespace unfurl::desktop {

// A Make entry changes its name once its result is known: for the subject /a/photos and the result
// /a/photos.zip it is "photos" first and "photos.zip" afterwards.
std::string RequestEntry::name() const {
  if (kind == Kind::Make && result) return lastPathComponent(*result);
  return lastPathComponent(subject);
}

RequestListModel::RequestListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The returned id is the caller's lasting handle on the entry. Inserting at the front moves all
// the others down a row, so a row number or an entry pointer taken earlier must not be used after
// this call.
std::uint64_t RequestListModel::add(RequestEntry::Kind kind, const std::string& subject, const std::string& service) {
  RequestEntry entry;
  entry.id = ++lastId_;
  entry.kind = kind;
  entry.subject = subject;
  entry.service = service;
  entry.time = QDateTime::currentDateTime();
  // The vector may change only between the begin and end calls. They let attached views move their
  // own indexes along, so a selected entry stays selected in its new row.
  beginInsertRows(QModelIndex(), 0, 0);
  entries_.insert(entries_.begin(), std::move(entry));
  endInsertRows();
  return lastId_;
}

void RequestListModel::setRunning(std::uint64_t id) {
  int row = rowOf(id);
  // An unknown id is ignored. The test also protects changed(), which does not check the row it
  // finds.
  if (row < 0) return;
  entries_[static_cast<size_t>(row)].state = RequestEntry::State::Running;
  changed(id);
}

void RequestListModel::finish(std::uint64_t id, const RequestOutcome& outcome) {
  int row = rowOf(id);
  if (row < 0) return;
  RequestEntry& entry = entries_[static_cast<size_t>(row)];
  switch (outcome.status) {
    case RequestOutcome::Status::Done:
      entry.state = RequestEntry::State::Done;
      break;
    case RequestOutcome::Status::Failed:
      entry.state = RequestEntry::State::Failed;
      break;
    case RequestOutcome::Status::NotRun:
      entry.state = RequestEntry::State::NotRun;
      break;
    case RequestOutcome::Status::Cancelled:
      entry.state = RequestEntry::State::Cancelled;
      break;
  }
  entry.result = outcome.result;
  entry.message = outcome.message;
  entry.details = outcome.details;
  entry.reason = outcome.reason;
  // Replaces the time of queueing, so the Time column shows when a finished request ended.
  entry.time = QDateTime::currentDateTime();
  changed(id);
}

// Null for an unknown id. The pointer leads into the vector and holds only until the next add();
// keep the id and look it up again.
const RequestEntry* RequestListModel::entry(std::uint64_t id) const {
  int row = rowOf(id);
  return row < 0 ? nullptr : &entries_[static_cast<size_t>(row)];
}

int RequestListModel::rowOf(std::uint64_t id) const {
  for (size_t row = 0; row < entries_.size(); ++row) {
    if (entries_[row].id == id) return static_cast<int>(row);
  }
  return -1;
}

// Reports the whole row, since a finished request can alter its name, result, outcome and time
// together. The id must be in the list, or the row would be -1.
void RequestListModel::changed(std::uint64_t id) {
  int row = rowOf(id);
  Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// Entries have no children. A tree view asks this for each row too, and without the zero every row
// would seem to contain the whole list again.
int RequestListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int RequestListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString RequestListModel::stateText(RequestEntry::State state) {
  switch (state) {
    case RequestEntry::State::Queued:
      return localizedText("OutcomeWaiting");
    case RequestEntry::State::Running:
      return localizedText("OutcomeRunning");
    case RequestEntry::State::Done:
      return localizedText("OutcomeDone");
    case RequestEntry::State::Failed:
      return localizedText("OutcomeFailed");
    case RequestEntry::State::NotRun:
      return localizedText("OutcomeNotRun");
    case RequestEntry::State::Cancelled:
      return localizedText("OutcomeCancelled");
  }
  return {};
}

QVariant RequestListModel::data(const QModelIndex& index, int role) const {
  // Column and row decide the answer below, so an invalid index or a row past the end gives an
  // empty value before entryAt() is reached.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const RequestEntry& entry = entryAt(index.row());
  // Tooltips give in full what a cell may show shortened: the subject's path, the message, the
  // result's path. Note that the Request cell shows a name while its tooltip shows the subject,
  // even after an archive has been made.
  if (role == Qt::ToolTipRole) {
    if (index.column() == RequestColumn) return pathToQString(entry.subject);
    if (index.column() == OutcomeColumn && !entry.message.empty()) return toQString(entry.message);
    if (index.column() == ResultColumn && entry.result) return pathToQString(*entry.result);
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case RequestColumn:
      if (entry.kind == RequestEntry::Kind::Open) return toQString(localizedString("RequestUnpack", {entry.name()}));
      // The archive's name once it is known; until then what goes into it.
      return entry.result ? toQString(localizedString("RequestMake", {entry.name()}))
                          : toQString(localizedString("RequestMakeWithService", {entry.name(), entry.service}));
    case ResultColumn:
      return entry.result ? pathToQString(*entry.result) : QString();
    case OutcomeColumn:
      // A failure whose cause is known says it: "Failed: photos.zip is
      // damaged or not a zip archive".
      if (entry.state == RequestEntry::State::Failed && !entry.reason.empty()) {
        return toQString(localizedString("RequestFailedBecause", {entry.reason}));
      }
      return stateText(entry.state);
    case TimeColumn:
      // Only the time of day is shown, without the date, in the form of the user's locale.
      return QLocale().toString(entry.time.time(), QLocale::ShortFormat);
    default:
      return {};
  }
}

QVariant RequestListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case RequestColumn:
      return localizedText("RequestColumnRequest");
    case ResultColumn:
      return localizedText("RequestColumnResult");
    case OutcomeColumn:
      return localizedText("RequestColumnOutcome");
    case TimeColumn:
      return localizedText("RequestColumnTime");
    default:
      return {};
  }
}

// The model is held by reference and has to outlive the view.
RequestListView::RequestListView(RequestListModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("requestList"));
  view_ = new QTreeView(this);
  view_->setObjectName(QStringLiteral("requestListView"));
  // Setting the model also creates the selection model that is connected further down, so this has
  // to come before that connection. Setting another model later would leave the connection on the
  // old selection.
  view_->setModel(&model_);
  view_->setAccessibleName(localizedText("RequestListName"));
  view_->setRootIsDecorated(false);
  view_->setUniformRowHeights(true);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The columns share the list's width, whatever the names: a long one is
  // elided in its middle (whole in its tooltip), and Outcome and Time
  // never scroll out of view.
  view_->setTextElideMode(Qt::ElideMiddle);
  // Otherwise the last column, Time, would take up spare width instead of fitting its contents.
  view_->header()->setStretchLastSection(false);
  view_->header()->setSectionResizeMode(RequestListModel::RequestColumn, QHeaderView::Stretch);
  view_->header()->setSectionResizeMode(RequestListModel::ResultColumn, QHeaderView::Stretch);
  view_->header()->setSectionResizeMode(RequestListModel::OutcomeColumn, QHeaderView::Stretch);
  view_->header()->setSectionResizeMode(RequestListModel::TimeColumn, QHeaderView::ResizeToContents);

  show_ = new QPushButton(localizedText("ShowButton"), this);
  show_->setObjectName(QStringLiteral("requestShow"));
  copy_ = new QPushButton(localizedText("CopyPathButton"), this);
  copy_->setObjectName(QStringLiteral("requestCopyPath"));
  report_ = new QPushButton(localizedText("RequestReportButton"), this);
  report_->setObjectName(QStringLiteral("requestReport"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(show_);
  buttons->addWidget(copy_);
  buttons->addWidget(report_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_, 1);
  layout->addLayout(buttons);

  connect(show_, &QPushButton::clicked, this, [this] {
    // Looks at the selection again instead of relying on the button's state. The signal carries
    // the id and not the pointer, which would dangle if a receiver added an entry.
    if (const RequestEntry* entry = selected(); entry != nullptr && entry->result) Q_EMIT showRequested(entry->id);
  });
  connect(copy_, &QPushButton::clicked, this, [this] {
    if (const RequestEntry* entry = selected(); entry != nullptr && entry->result) {
      QApplication::clipboard()->setText(pathToQString(*entry->result));
    }
  });
  connect(report_, &QPushButton::clicked, this, [this] {
    if (const RequestEntry* entry = selected(); entry != nullptr && entry->hasReport()) {
      Q_EMIT reportRequested(entry->id);
    }
  });
  // Activating a row (a double-click, or Enter on it) shows it: its
  // report for a failure, else its result.
  connect(view_, &QTreeView::activated, this, [this] {
    const RequestEntry* entry = selected();
    if (entry == nullptr) return;
    // The state is tested before the result, so a failed entry that also has a result asks for its
    // report.
    if (entry->state == RequestEntry::State::Failed) {
      Q_EMIT reportRequested(entry->id);
    } else if (entry->result) {
      Q_EMIT showRequested(entry->id);
    }
  });
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RequestListView::updateButtons);
  // Needed besides the selection signal: when the selected request finishes, it may gain a result
  // or a report while the selection stays as it is.
  connect(&model_, &QAbstractItemModel::dataChanged, this, &RequestListView::updateButtons);
  connect(&model_, &QAbstractItemModel::rowsInserted, this, &RequestListView::updateButtons);
  // Nothing is selected yet, so this first call disables all three buttons.
  updateButtons();
}

// Null when no row is selected. As with entry(), the pointer is for immediate use only.
const RequestEntry* RequestListView::selected() const {
  QModelIndexList rows = view_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  return &model_.entryAt(rows.front().row());
}

void RequestListView::select(std::uint64_t id) {
  int row = model_.rowOf(id);
  if (row < 0) return;
  // Clearing first keeps a single row selected, as the selection model does not enforce the view's
  // single-selection mode by itself. The Rows flag covers every column, which selectedRows()
  // requires before it counts a row. An unknown id has already returned and left the selection
  // alone.
  view_->selectionModel()->select(model_.index(row, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view_->scrollTo(model_.index(row, 0));
}

void RequestListView::updateButtons() {
  const RequestEntry* entry = selected();
  bool hasResult = entry != nullptr && entry->result.has_value();
  show_->setEnabled(hasResult);
  copy_->setEnabled(hasResult);
  report_->setEnabled(entry != nullptr && entry->hasReport());
}

// Built as the error kind, so the message field exists and can be used without a null test. The
// object names set by the base class are replaced to tell this window from the error window.
RequestReportWindow::RequestReportWindow(QWidget* parent) : ReportWindow(Kind::Error, parent) {
  setObjectName(QStringLiteral("requestReportWindow"));
  messageField()->setObjectName(QStringLiteral("requestReportMessage"));
  textView()->setObjectName(QStringLiteral("requestReportText"));
}

// Copies the entry's texts into the widgets, so the entry may move or change afterwards without
// affecting the open window; it also means a later change is not shown until the next call.
void RequestReportWindow::present(const RequestEntry& entry) {
  setWindowTitle(localizedText("RequestReportTitle", {toStdString(elidedInTheMiddle(toQString(entry.name())))}));
  messageField()->setText(toQString(entry.message));
  // Setting the text leaves the cursor at its end, and a long message would then show its tail;
  // this brings its beginning into view.
  messageField()->setCursorPosition(0);
  textView()->setPlainText(toQString(entry.details));
  show();
  raise();
  activateWindow();
}

}  // namespace unfurl::desktop
