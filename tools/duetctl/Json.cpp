#include "Json.h"

#include <QJsonDocument>

QString JsonLine(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonValue IdValue(const std::optional<uint32_t>& id) {
  return id ? QJsonValue(qint64(*id)) : QJsonValue();
}
