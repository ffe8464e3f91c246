#include "Printer.h"

#include "Json.h"

namespace {

// Back to the start of the line, and the line cleared.
constexpr char kRewriteLine[] = "\r\033[K";

// What a terminal would act on rather than show: C0 controls but the line end, DEL, C1,
// and the bidirectional marks, embeddings, overrides and isolates.
bool ActsOnTerminal(char16_t c) {
  return (c < 0x20 && c != u'\n') || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// `text` with those shown escaped: "\x1b", "\u202e", or in JSON "\u001b". A CR before a
// line feed ends a CSV line and stays.
QString Escaped(const QString& text, bool json) {
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    const bool lineEnd = c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n';
    if (!ActsOnTerminal(c) || lineEnd) {
      shown += QChar(c);
    } else if (json || c > 0xFF) {
      shown += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    } else {
      shown += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    }
  }
  return shown;
}

}  // namespace

QString Printer::ForOut(const QString& text) const {
  return terminalOut_ ? Escaped(text, json_) : text;
}

QString Printer::ForErr(const QString& text) const {
  return terminalErr_ ? Escaped(text, false) : text;
}

QString Printer::Timed(const QString& text) const {
  if (!timeEachLine_) return text;
  // Local time, as the station's operator reads the clock on the wall; the date is in the
  // records and in every JSON event.
  const QString now = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss "));
  QStringList lines = text.split(u'\n');
  for (QString& line : lines) line.prepend(now);
  return lines.join(u'\n');
}

void Printer::Progress(const QString& line) {
  if (json_) return;
  EndCountDown();
  err_ << ForErr(Timed(line)) << Qt::endl;
}

void Printer::CountDown(int seconds) {
  if (json_) return;
  const QString text = QStringLiteral("%1 s").arg(seconds);
  if (!inPlace_) {
    err_ << text << Qt::endl;
    return;
  }
  err_ << kRewriteLine << text << Qt::flush;
  countingDown_ = true;
}

void Printer::EndCountDown() {
  if (!countingDown_) return;
  countingDown_ = false;
  err_ << kRewriteLine << Qt::flush;
}

void Printer::Result(const QString& text, QJsonObject object) {
  EndCountDown();
  if (!json_) {
    out_ << ForOut(Timed(text)) << Qt::endl;
    return;
  }
  if (const QJsonValue command = about_.value(QLatin1String("command")); !command.isUndefined()) {
    object.insert(QLatin1String("command"), command);
  }
  out_ << ForOut(JsonLine(object)) << Qt::endl;
}

void Printer::Warning(const QString& message) {
  if (json_ || Quiet()) return;
  EndCountDown();
  err_ << ForErr(Timed(QStringLiteral("duetctl: ") + message)) << Qt::endl;
}

void Printer::Notice(const QString& message, bool progress, const QJsonObject& more) {
  if (!json_) {
    if (progress) {
      Progress(message);
    } else {
      Warning(message);
    }
    return;
  }
  if (Quiet()) return;
  QJsonObject object = Joined(EventObject(QStringLiteral("notice"), QDateTime::currentDateTime()),
                              Joined(more, {{"message", message}}));
  Result(QString(), object);
}

void Printer::Text(const QString& text) {
  EndCountDown();
  out_ << ForOut(text);
}

int Printer::Error(int code, const QString& message, const QJsonObject& more) {
  if (Quiet()) return code;
  EndCountDown();
  if (!json_) {
    err_ << ForErr(Timed(QStringLiteral("duetctl: ") + message)) << Qt::endl;
    return code;
  }
  out_ << ForOut(JsonLine(Joined(Joined(about_, more), {{"error", message}, {"code", code}})))
       << Qt::endl;
  return code;
}
