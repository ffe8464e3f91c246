/*
 * Builds a two-level popup menu: submenus hang off the top menu, each entry carries an integer tag
 * in its data, and Items flattens the entries of every submenu into one list for lookup.
 */
#include "TAdvPopupMenu.h"

TAdvPopupMenu::TAdvPopupMenu(QWidget* parent) : QMenu(parent) {}

QMenu* TAdvPopupMenu::AddSubmenu(const QString& title, bool visible) {
  QMenu* submenu = addMenu(title);
  QString name = title;
  // The objectName drops the "&" mnemonic markers, so a title "&Mouse" is found as "Mouse".
  submenu->setObjectName(name.remove(QLatin1Char('&')));
  submenu->menuAction()->setVisible(visible);
  return submenu;
}

QAction* TAdvPopupMenu::AddItem(QMenu* submenu, const QString& text, int tag) {
  QAction* item = submenu->addAction(text);
  QString name = text;
  item->setObjectName(name.remove(QLatin1Char('&')));
  item->setData(tag);
  return item;
}

QList<QAction*> TAdvPopupMenu::Items() const {
  QList<QAction*> items;
  for (QAction* action : actions()) {
    if (QMenu* submenu = action->menu()) items += submenu->actions();
  }
  return items;
}

void TAdvPopupMenu::PopupAt(const QPoint& screenPoint) {
  popup(screenPoint);
}
