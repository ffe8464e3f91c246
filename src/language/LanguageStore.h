// The in-memory text table: named sections of key/value texts. Section names and keys are
// compared without regard to letter case; a write to an existing key replaces its value; the
// empty text is a valid section name and key. Nothing is ever saved.
#pragma once

#include <QHash>
#include <QString>
#include <vector>

class LanguageStore {
 public:
  struct Entry {
    QString section;  // spelled as first written
    QString key;      // spelled as first written
    QString value;    // the latest value written
  };

  void WriteString(const QString& section, const QString& key, const QString& value);
  // The stored value, or `defaultValue` when the section or key is absent.
  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;

  // Every entry, sections in the order they were first written, keys likewise.
  std::vector<Entry> Entries() const;
  bool IsEmpty() const { return sections_.empty(); }

 private:
  struct Section {
    QString name;
    std::vector<Entry> entries;
    QHash<QString, size_t> keyIndex;  // folded key -> index in entries
  };
  std::vector<Section> sections_;
  QHash<QString, size_t> sectionIndex_;  // folded name -> index in sections_
};
