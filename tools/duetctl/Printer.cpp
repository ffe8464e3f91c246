#include "Printer.h"

#include "Json.h"

namespace {

// Back to the start of the line, and the line cleared.
constexpr char kRewriteLine[] = "\r\033[K";

}  // namespace

void Printer::Progress(const QString& line) {
  if (json_) return;
  EndCountDown();
  out_ << line << Qt::endl;
}

void Printer::CountDown(int seconds) {
  if (json_) return;
  const QString text = QStringLiteral("%1 s").arg(seconds);
  if (!inPlace_) {
    out_ << text << Qt::endl;
    return;
  }
  out_ << kRewriteLine << text << Qt::flush;
  countingDown_ = true;
}

void Printer::EndCountDown() {
  if (!countingDown_) return;
  countingDown_ = false;
  out_ << kRewriteLine << Qt::flush;
}

void Printer::Result(const QString& text, QJsonObject object) {
  EndCountDown();
  if (!json_) {
    out_ << text << Qt::endl;
    return;
  }
  if (const QJsonValue command = about_.value(QLatin1String("command")); !command.isUndefined()) {
    object.insert(QLatin1String("command"), command);
  }
  out_ << JsonLine(object) << Qt::endl;
}

void Printer::Warning(const QString& message) {
  if (json_ || Quiet()) return;
  EndCountDown();
  err_ << "duetctl: " << message << Qt::endl;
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
  out_ << text;
}

int Printer::Error(int code, const QString& message, const QJsonObject& more) {
  if (Quiet()) return code;
  EndCountDown();
  if (!json_) {
    err_ << "duetctl: " << message << Qt::endl;
    return code;
  }
  out_ << JsonLine(Joined(Joined(about_, more), {{"error", message}, {"code", code}})) << Qt::endl;
  return code;
}
