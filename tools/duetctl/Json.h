// The pieces of duetctl's JSON output that more than one command writes.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>

// One object on one line, as scripts read it.
QString JsonLine(const QJsonObject& object);

// A receiver ID, or null when it could not be read.
QJsonValue IdValue(const std::optional<uint32_t>& id);
