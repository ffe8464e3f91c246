/*
 * Keeps sections in a vector in first-write order, each with its entries in a vector, and finds
 * both through hashes that map the case-folded text to vector positions; nothing is ever removed,
 * so those positions stay valid.
 */
#include "LanguageStore.h"

void LanguageStore::WriteString(const QString& section, const QString& key, const QString& value) {
  const QString sectionFold = section.toCaseFolded();
  auto found = sectionIndex_.constFind(sectionFold);
  size_t sectionAt;
  if (found == sectionIndex_.constEnd()) {
    sectionAt = sections_.size();
    sections_.push_back(Section{section, {}, {}});
    sectionIndex_.insert(sectionFold, sectionAt);
  } else {
    sectionAt = *found;
  }
  Section& target = sections_[sectionAt];
  const QString keyFold = key.toCaseFolded();
  auto keyFound = target.keyIndex.constFind(keyFold);
  if (keyFound == target.keyIndex.constEnd()) {
    target.keyIndex.insert(keyFold, target.entries.size());
    // The entry takes the section's spelling from its first write and the key's spelling from this
    // one.
    target.entries.push_back(Entry{target.name, key, value});
  } else {
    // A later write changes the value only; spelling and position stay.
    target.entries[*keyFound].value = value;
  }
}

QString LanguageStore::ReadString(const QString& section, const QString& key,
                                  const QString& defaultValue) const {
  auto found = sectionIndex_.constFind(section.toCaseFolded());
  if (found == sectionIndex_.constEnd()) return defaultValue;
  const Section& target = sections_[*found];
  auto keyFound = target.keyIndex.constFind(key.toCaseFolded());
  if (keyFound == target.keyIndex.constEnd()) return defaultValue;
  return target.entries[*keyFound].value;
}

std::vector<LanguageStore::Entry> LanguageStore::Entries() const {
  std::vector<Entry> all;
  for (const Section& section : sections_) {
    all.insert(all.end(), section.entries.begin(), section.entries.end());
  }
  return all;
}
