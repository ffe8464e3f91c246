/*
 * Builds the JSON objects that several commands share: an interface's node with its IDs as
 * four-digit hex, an event's name with its local timestamp, and a merge of two objects.
 */
#include "Json.h"

#include "Format.h"

QJsonObject InterfaceObject(const QString& node, const HidInterfaceIdentity& identity) {
  return {{"node", node},
          {"vendor", Hex4(identity.vendorId)},
          {"product", Hex4(identity.productId)},
          {"usagePage", Hex4(identity.usagePage)},
          {"usage", Hex4(identity.usage)}};
}

QJsonObject EventObject(const QString& event, const QDateTime& time) {
  return {{"event", event}, {"time", LocalTimestamp(time)}};
}

QJsonObject Joined(QJsonObject object, const QJsonObject& more) {
  // `object` is taken by value, so the caller's object is left as it was; `insert` replaces any
  // key that is already there.
  for (auto it = more.begin(); it != more.end(); ++it) object.insert(it.key(), it.value());
  return object;
}
