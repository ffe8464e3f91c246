// One receiver's pass through a station, as the station's journal and the line's database
// keep it: the station's CSV row, plus who wrote it and whether its device IDs were seen on
// another receiver before.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The two kinds of device a receiver holds an ID for.
enum class IdKind { Mouse, Keyboard };
QString IdKindName(IdKind kind);  // "mouse", "keyboard"

// The record of another receiver that already holds a device ID.
struct IdHolder {
  QString station;
  int64_t sequence = 0;
  QDateTime time;  // when that receiver was at the station, in the station's offset
  QString node;
  QString serial;  // empty: that receiver has no serial number
};

struct StationRecord {
  // What the station's CSV row holds.
  QDateTime time;  // the receiver's arrival, with the station's UTC offset
  QString node;
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t usagePage = 0;
  std::optional<uint32_t> mouseIdBefore, keyboardIdBefore, mouseIdAfter, keyboardIdAfter;
  std::optional<int> angle;  // the sensor angle the station was told to set, if any
  // Per kind: paired, failed, timed out, receiver removed, interrupted; empty: not tried.
  QString mouse, keyboard;
  // Why a kind the station was to pair did not pair, or could not be tried (a first-
  // generation receiver has no keyboard); empty where it paired or was not asked for.
  QString mouseReason, keyboardReason;

  QString station;
  QString serial;        // HID_UNIQ or the USB serial number; empty where the device has none
  QString version;       // of the Duet that wrote the record
  int64_t sequence = 0;  // the station's journal numbers its records 1, 2, 3, … on commit
  std::optional<IdHolder> mouseDuplicate, keyboardDuplicate;

  const QString& Outcome(IdKind kind) const { return kind == IdKind::Mouse ? mouse : keyboard; }
  const QString& Reason(IdKind kind) const {
    return kind == IdKind::Mouse ? mouseReason : keyboardReason;
  }
  const std::optional<uint32_t>& IdAfter(IdKind kind) const {
    return kind == IdKind::Mouse ? mouseIdAfter : keyboardIdAfter;
  }
  const std::optional<uint32_t>& IdBefore(IdKind kind) const {
    return kind == IdKind::Mouse ? mouseIdBefore : keyboardIdBefore;
  }
  std::optional<IdHolder>& Duplicate(IdKind kind) {
    return kind == IdKind::Mouse ? mouseDuplicate : keyboardDuplicate;
  }
  const std::optional<IdHolder>& Duplicate(IdKind kind) const {
    return kind == IdKind::Mouse ? mouseDuplicate : keyboardDuplicate;
  }
  // The ID this receiver was just paired to for `kind`, if that kind paired.
  std::optional<uint32_t> PairedId(IdKind kind) const;
};

// Why `name` cannot name a station, or empty: it must be printable UTF-8 (no control or
// line-breaking characters, nothing that could not be read as text) and at most
// kMaxStationBytes long, which keeps the server's key of a record (station, journal,
// sequence) well within what its index can hold.
inline constexpr int kMaxStationBytes = 255;
QString StationNameProblem(const QString& name);

// How a receiver counts in every summary, the station's and the report's: paired when
// every kind that was tried paired, failed when a kind that was tried did not (whether it
// failed, timed out, was interrupted or its receiver was pulled out); a receiver on which
// nothing was tried is neither.
enum class RecordResult { NotTried, Paired, Failed };
RecordResult ResultOf(const StationRecord& record);
// The result as one word that reads at a glance from across a bench: PASS (paired), FAIL
// (failed) or SKIP (nothing was tried).
QString ResultWord(const StationRecord& record);

// Receivers counted as the station's summary and the report's summaries count them: every
// receiver, and of them those paired and those failed.
struct ResultCounts {
  int receivers = 0;
  int paired = 0;
  int failed = 0;
  void Add(const StationRecord& record);
};

// The instant `utcMs` as the clock `utcOffsetSeconds` east of UTC showed it.
QDateTime TimeAtOffset(int64_t utcMs, int utcOffsetSeconds);

// The station's receiver event: the log row's fields, "mouseReason" and "keyboardReason",
// and the record's own: "station", "serial", "version", "sequence" (null while the record
// is not in the journal), "mouseDuplicate" and "keyboardDuplicate" (null or an object
// {"station","sequence","time","node","serial"}). Absent values are null.
QJsonObject RecordJson(const StationRecord& record);

// The station's CSV log columns (the first kLogColumns), then station, serial, version,
// sequence, the two duplicate columns, which hold DuplicateText's wording after "already
// paired to", and the two reasons.
inline constexpr int kLogColumns = 12;
QStringList RecordCsvHeader();
QStringList RecordCsvRow(const StationRecord& record);

// Each kind that was tried as the station's result line and the report's text say it:
// "mouse paired ID 3472593785 (0xCEFB9379)", "keyboard timed out", and for a kind that
// failed, why: "keyboard failed (receiver busy: another program is pairing)".
QStringList OutcomeTexts(const StationRecord& record);

// "mouse ID 3472593785 already paired to receiver 5A3C77E1 at line-a, 09:15": the holder
// is named by its serial number, or by its node where it has none; the date is added when
// it is not the day of `now`.
QString DuplicateText(IdKind kind, uint32_t id, const IdHolder& holder, const QDateTime& now);

// The holder as stored beside a record: compact JSON; an empty text is no holder.
QString HolderToText(const std::optional<IdHolder>& holder);
std::optional<IdHolder> HolderFromText(const QString& text);
