/*
 * Turns a StationRecord into the forms the station and reports show. These are a JSON event, a CSV
 * header and a row in the same column order, outcome phrases and duplicate sentences for people,
 * and compact JSON for a duplicate holder with its reader. ResultOf is the one place a record is
 * judged: ResultWord and ResultCounts::Add both go through it, so the word on a line and the
 * counts in a summary agree. StationNameProblem checks a name before a station uses it.
 */
#include "Record.h"

#include <QJsonDocument>
#include <QTimeZone>

#include "Format.h"

namespace {

// A missing holder is JSON null, and so is an empty serial. HolderFromText reads null back as an
// empty string, so the serial survives the round trip.
QJsonValue HolderJson(const std::optional<IdHolder>& holder) {
  if (!holder) return {};
  return QJsonObject{{"station", holder->station},
                     {"sequence", qint64(holder->sequence)},
                     {"time", LocalTimestamp(holder->time)},
                     {"node", holder->node},
                     {"serial", holder->serial.isEmpty() ? QJsonValue() : holder->serial}};
}

QString HolderPhrase(const IdHolder& holder, const QDateTime& now) {
  const QString receiver = holder.serial.isEmpty()
                               ? QStringLiteral("receiver %1 (no serial number)").arg(holder.node)
                               : QStringLiteral("receiver %1").arg(holder.serial);
  // The holder's time as its station's clock showed it; the day only when it is not today's.
  const QDateTime nowThere = now.toOffsetFromUtc(holder.time.offsetFromUtc());
  const QString when = holder.time.date() == nowThere.date()
                           ? holder.time.toString(QStringLiteral("HH:mm"))
                           : holder.time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  return QStringLiteral("%1 at %2, %3").arg(receiver, holder.station, when);
}

}  // namespace

// The checks run in order: blank, then length, then characters. Length counts UTF-8 bytes, not
// characters, so 100 characters of three bytes each (300 bytes) fail.
QString StationNameProblem(const QString& name) {
  if (name.trimmed().isEmpty()) return QStringLiteral("the station needs a name (--station NAME)");
  if (name.toUtf8().size() > kMaxStationBytes) {
    return QStringLiteral("a station name is at most %1 bytes long (this one has %2)")
        .arg(kMaxStationBytes)
        .arg(name.toUtf8().size());
  }
  for (const char32_t c : name.toUcs4()) {
    // U+FFFD stands where the name held bytes that are not UTF-8.
    if (c == QChar::ReplacementCharacter)
      return QStringLiteral("a station name must be UTF-8 text");
    const QChar::Category category = QChar::category(c);
    // Qt counts every category but Other_* as printable, which lets line and paragraph separators
    // through isPrint. They are refused separately so a name cannot break a CSV row or a text
    // line.
    if (!QChar::isPrint(c) || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph) {
      // The code point is given in upper-case hex with at least four digits: a tab is U+0009.
      return QStringLiteral("a station name must be printable text: it holds the character U+%1")
          .arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
    }
  }
  return {};
}

QString IdKindName(IdKind kind) {
  return kind == IdKind::Mouse ? QStringLiteral("mouse") : QStringLiteral("keyboard");
}

std::optional<uint32_t> StationRecord::PairedId(IdKind kind) const {
  // An ID is given only for the "paired" outcome. A kind that failed yields nothing, even when its
  // after-ID is set.
  if (Outcome(kind) != QLatin1String("paired")) return std::nullopt;
  return IdAfter(kind);
}

RecordResult ResultOf(const StationRecord& record) {
  const bool mouseTried = !record.mouse.isEmpty();
  const bool keyboardTried = !record.keyboard.isEmpty();
  // A kind with an empty outcome was not tried and does not count against the record.
  if (!mouseTried && !keyboardTried) return RecordResult::NotTried;
  // Every tried kind must read "paired". Mouse "paired" with keyboard untried is Paired; mouse
  // "paired" with keyboard "timed out" is Failed.
  const bool allPaired = (!mouseTried || record.mouse == QLatin1String("paired")) &&
                         (!keyboardTried || record.keyboard == QLatin1String("paired"));
  return allPaired ? RecordResult::Paired : RecordResult::Failed;
}

QString ResultWord(const StationRecord& record) {
  switch (ResultOf(record)) {
    case RecordResult::Paired:
      return QStringLiteral("PASS");
    case RecordResult::Failed:
      return QStringLiteral("FAIL");
    case RecordResult::NotTried:
      // NotTried leaves the switch so that every case returns a word.
      break;
  }
  return QStringLiteral("SKIP");
}

void ResultCounts::Add(const StationRecord& record) {
  // Every record counts as a receiver, so receivers can exceed paired plus failed by the records
  // on which nothing was tried.
  ++receivers;
  switch (ResultOf(record)) {
    case RecordResult::Paired:
      ++paired;
      break;
    case RecordResult::Failed:
      ++failed;
      break;
    case RecordResult::NotTried:
      break;
  }
}

QDateTime TimeAtOffset(int64_t utcMs, int utcOffsetSeconds) {
  // QTimeZone with seconds is a fixed offset, not a named zone, so no daylight-saving rule shifts
  // the time shown.
  return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(utcOffsetSeconds));
}

QJsonObject RecordJson(const StationRecord& r) {
  // An empty text is an absent value.
  const auto outcome = [](const QString& text) {
    // Used for the outcomes, the reasons and the serial, so each is null in the JSON when empty.
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
  };
  return {{"event", "receiver"},
          {"time", LocalTimestamp(r.time)},
          {"node", r.node},
          {"vendor", Hex4(r.vendor)},
          {"product", Hex4(r.product)},
          {"usagePage", Hex4(r.usagePage)},
          {"mouseIdBefore", IdValue(r.mouseIdBefore)},
          {"keyboardIdBefore", IdValue(r.keyboardIdBefore)},
          {"mouseIdAfter", IdValue(r.mouseIdAfter)},
          {"keyboardIdAfter", IdValue(r.keyboardIdAfter)},
          {"angle", r.angle ? QJsonValue(*r.angle) : QJsonValue()},
          {"mouse", outcome(r.mouse)},
          {"keyboard", outcome(r.keyboard)},
          {"mouseReason", outcome(r.mouseReason)},
          {"keyboardReason", outcome(r.keyboardReason)},
          {"station", r.station},
          {"serial", outcome(r.serial)},
          {"version", r.version},
          {"sequence", r.sequence > 0 ? QJsonValue(qint64(r.sequence)) : QJsonValue()},
          {"mouseDuplicate", HolderJson(r.mouseDuplicate)},
          {"keyboardDuplicate", HolderJson(r.keyboardDuplicate)}};
}

QStringList RecordCsvHeader() {
  // The order must match RecordCsvRow cell for cell. The first twelve names, up to keyboard, are
  // the log columns that kLogColumns counts. The reasons come last here, unlike in RecordJson.
  return {"time",
          "node",
          "vendor",
          "product",
          "usage_page",
          "mouse_id_before",
          "keyboard_id_before",
          "mouse_id_after",
          "keyboard_id_after",
          "angle",
          "mouse",
          "keyboard",
          "station",
          "serial",
          "version",
          "sequence",
          "mouse_duplicate",
          "keyboard_duplicate",
          "mouse_reason",
          "keyboard_reason"};
}

QStringList RecordCsvRow(const StationRecord& r) {
  // The record's own time serves as "now", so a holder's date is printed when it falls on a
  // different day from this record. The day the report is made does not matter.
  const auto duplicate = [&](const std::optional<IdHolder>& holder) {
    return holder ? HolderPhrase(*holder, r.time) : QString();
  };
  return {LocalTimestamp(r.time),
          r.node,
          Hex4(r.vendor),
          Hex4(r.product),
          Hex4(r.usagePage),
          IdCell(r.mouseIdBefore),
          IdCell(r.keyboardIdBefore),
          IdCell(r.mouseIdAfter),
          IdCell(r.keyboardIdAfter),
          r.angle ? QString::number(*r.angle) : QString(),
          r.mouse,
          r.keyboard,
          r.station,
          r.serial,
          r.version,
          r.sequence > 0 ? QString::number(r.sequence) : QString(),
          duplicate(r.mouseDuplicate),
          duplicate(r.keyboardDuplicate),
          r.mouseReason,
          r.keyboardReason};
}

QStringList OutcomeTexts(const StationRecord& r) {
  QStringList parts;
  // Mouse comes before keyboard. A kind with no outcome adds no part, so the list holds zero, one
  // or two texts.
  for (const IdKind kind : {IdKind::Mouse, IdKind::Keyboard}) {
    const QString& outcome = r.Outcome(kind);
    if (outcome.isEmpty()) continue;
    QString part = IdKindName(kind) + u' ' + outcome;
    if (const std::optional<uint32_t> id = r.PairedId(kind)) part += " ID " + IdText(*id);
    // The other outcomes say why in their own word; "failed" alone does not.
    if (outcome == QLatin1String("failed") && !r.Reason(kind).isEmpty()) {
      part += QStringLiteral(" (%1)").arg(r.Reason(kind));
    }
    parts << part;
  }
  return parts;
}

QString DuplicateText(IdKind kind, uint32_t id, const IdHolder& holder, const QDateTime& now) {
  return QStringLiteral("%1 ID %2 already paired to %3")
      .arg(IdKindName(kind))
      .arg(id)
      .arg(HolderPhrase(holder, now));
}

QString HolderToText(const std::optional<IdHolder>& holder) {
  if (!holder) return {};
  return JsonLine(HolderJson(holder).toObject());
}

// Any non-empty text yields a holder. Fields missing from it, or text that is not a JSON object,
// leave empty strings, a zero sequence and an invalid time.
std::optional<IdHolder> HolderFromText(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
  IdHolder holder;
  holder.station = o.value("station").toString();
  holder.sequence = o.value("sequence").toInteger();
  holder.time = QDateTime::fromString(o.value("time").toString(), Qt::ISODate);
  holder.node = o.value("node").toString();
  holder.serial = o.value("serial").toString();
  return holder;
}
