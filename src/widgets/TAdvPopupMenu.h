// A menu of submenus popped up at a screen point. Entries carry an integer tag
// (QAction::data) that the page reads in its click handler.
#pragma once

#include <QMenu>

class TAdvPopupMenu : public QMenu {
  Q_OBJECT

 public:
  explicit TAdvPopupMenu(QWidget* parent = nullptr);

  // A new submenu titled `title`, appended; `visible` false keeps it (and so its entries)
  // out of reach while it stays in the menu.
  QMenu* AddSubmenu(const QString& title, bool visible = true);
  // A new entry of `submenu` with `text` and `tag`; its objectName is `text` with every "&"
  // removed, so tests can find it.
  QAction* AddItem(QMenu* submenu, const QString& text, int tag);
  // Every entry of every submenu, in order, hidden submenus included.
  QList<QAction*> Items() const;

  // Shows the menu with its top-left at `screenPoint` and returns at once.
  void PopupAt(const QPoint& screenPoint);
};
