#include "desktop/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QMainWindow>
#include <QWidget>

namespace unfurl::desktop {
namespace {

QAccessibleInterface* windowInterface(const QString& className, QObject* object) {
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  // Asked once per class of the object's hierarchy: answered at the most
  // derived one, and only for the windows Qt gives no role of their own
  // (a dialog, a main window, a menu or a tooltip has its own).
  if (className != QLatin1String(widget->metaObject()->className()) || !widget->isWindow()) return nullptr;
  if (qobject_cast<QDialog*>(widget) != nullptr || qobject_cast<QMainWindow*>(widget) != nullptr) return nullptr;
  const Qt::WindowType type = widget->windowType();
  if (type != Qt::Window && type != Qt::Dialog) return nullptr;
  return new QAccessibleWidget(widget, type == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window);
}

}  // namespace

void installAccessibleWindowRoles() {
  static const bool installed = [] {
    QAccessible::installFactory(windowInterface);
    return true;
  }();
  (void)installed;
}

}  // namespace unfurl::desktop
