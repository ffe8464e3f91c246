#include "Printer.h"

#include "Json.h"

void Printer::Progress(const QString& line) {
  if (json_) return;
  out_ << line << Qt::endl;
}

void Printer::Result(const QString& text, const QJsonObject& object) {
  out_ << (json_ ? JsonLine(object) : text) << Qt::endl;
}

void Printer::Warning(const QString& message) {
  if (json_) return;
  err_ << "duetctl: " << message << Qt::endl;
}

int Printer::Error(int code, const QString& message) {
  if (json_) {
    out_ << JsonLine({{"error", message}, {"code", code}}) << Qt::endl;
  } else {
    err_ << "duetctl: " << message << Qt::endl;
  }
  return code;
}
