// This session's requests, for the main window: each archive opened or
// made, from the moment it is queued until its outcome, newest first, with
// the result's path and, for a failure, the whole report (every failure
// keeps its own; the error window shows only the latest).
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/request_outcome.h"
#include "desktop/report_windows.h"

namespace unfurl::desktop {

struct RequestEntry {
  enum class Kind { Open, Make };
  enum class State { Queued, Running, Done, Failed, NotRun, Cancelled };

  std::uint64_t id = 0;
  Kind kind = Kind::Open;
  /// The archive opened, or the first file put into the archive made.
  std::string subject;
  /// The service that makes the archive (Make only).
  std::string service;
  State state = State::Queued;
  /// The directory unpacked into, or the archive made.
  std::optional<std::string> result;
  std::string message;
  std::string details;
  /// A failure's cause in plain words, when the tool's words tell it.
  std::string reason;
  /// When it was queued, then when it ended.
  QDateTime time;

  bool finished() const { return state != State::Queued && state != State::Running; }
  /// A failure has its report; a request that went well may carry a note
  /// too (names that were renamed to UTF-8, for one).
  bool hasReport() const { return state == State::Failed || (state == State::Done && !details.empty()); }
  /// What the user calls the request: the archive's file name (the one
  /// made, once it is known).
  std::string name() const;
};

class RequestListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { RequestColumn, ResultColumn, OutcomeColumn, TimeColumn, ColumnCount };

  explicit RequestListModel(QObject* parent = nullptr);

  /// Lists a queued request at the top; returns its id.
  std::uint64_t add(RequestEntry::Kind kind, const std::string& subject, const std::string& service = {});
  void setRunning(std::uint64_t id);
  /// Records what the request came to.
  void finish(std::uint64_t id, const RequestOutcome& outcome);

  const RequestEntry* entry(std::uint64_t id) const;
  const RequestEntry& entryAt(int row) const { return entries_.at(static_cast<size_t>(row)); }
  int rowOf(std::uint64_t id) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  static QString stateText(RequestEntry::State state);

 private:
  void changed(std::uint64_t id);

  std::vector<RequestEntry> entries_;  // newest first
  std::uint64_t lastId_ = 0;
};

/// The list in the main window, with Show, Copy Path and Report for the
/// selected request.
class RequestListView : public QWidget {
  Q_OBJECT

 public:
  explicit RequestListView(RequestListModel& model, QWidget* parent = nullptr);

  QTreeView* view() const { return view_; }
  QPushButton* showButton() const { return show_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* reportButton() const { return report_; }
  /// The selected request; null when none is.
  const RequestEntry* selected() const;
  void select(std::uint64_t id);

 Q_SIGNALS:
  void showRequested(std::uint64_t id);
  void reportRequested(std::uint64_t id);

 private:
  void updateButtons();

  RequestListModel& model_;
  QTreeView* view_;
  QPushButton* show_;
  QPushButton* copy_;
  QPushButton* report_;
};

/// One request's report, in a window of its own beside the error window.
class RequestReportWindow : public ReportWindow {
  Q_OBJECT

 public:
  explicit RequestReportWindow(QWidget* parent = nullptr);
  void present(const RequestEntry& entry);
};

}  // namespace unfurl::desktop
