// The pieces of duetctl's JSON output that more than one command writes. Every object and
// field is described in duetctl.schema.json; a new field goes there too.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "Format.h"
#include "HidPlatform.h"

// An interface as every object that describes one names it: node, vendor, product, usage
// page and usage (of its first top-level collection).
QJsonObject InterfaceObject(const QString& node, const HidInterfaceIdentity& identity);

// An event of station or monitor: its name and when it happened.
QJsonObject EventObject(const QString& event, const QDateTime& time);

// `object` with the fields of `more` added (replacing those of the same name).
QJsonObject Joined(QJsonObject object, const QJsonObject& more);
