// A label that shows a few lines of simple HTML: font colour (<font color=...>), bold
// (<b>) and line breaks (<br>). Lines are joined in order into one text. Transparent: the
// page shows through everywhere but the glyphs.
#pragma once

#include <QLabel>
#include <QStringList>

class THTMLabel : public QLabel {
  Q_OBJECT

 public:
  explicit THTMLabel(QWidget* parent = nullptr);

  // HTMLText.Clear / HTMLText.Add of the pages.
  void ClearHTML();
  void AddHTML(const QString& line);
  const QStringList& HTMLText() const { return lines_; }

 private:
  QStringList lines_;
};
