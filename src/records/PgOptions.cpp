/*
 * Reads a libpq URI or keyword/value string with libpq's own parser, then builds one of two
 * results from the options it gives back. ServerKey lists every set option except password and
 * sslpassword, each value quoted. CheckParameterValues tests the options libpq checks against
 * fixed lists, and each port against the unsigned 16-bit range. Both walk the parsed array through
 * ForEachOption, which frees it once the walk ends.
 */
#include "PgOptions.h"

#include <libpq-fe.h>

#include <QByteArray>
#include <QStringList>
#include <functional>

namespace {

// Calls `each` with every option `uri` gives; false when libpq cannot read it.
bool ForEachOption(const QString& uri,
                   const std::function<void(const QString&, const QString&)>& each) {
  // PQconninfoParse returns every keyword libpq knows, ending at an entry with a null keyword; val
  // is null for those the text did not set, so only set options reach `each`. The array must go
  // back through PQconninfoFree.
  PQconninfoOption* options = PQconninfoParse(uri.toUtf8().constData(), nullptr);
  if (options == nullptr) return false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) each(QString::fromUtf8(o->keyword), QString::fromUtf8(o->val));
  }
  PQconninfoFree(options);
  return true;
}

// Backslashes are doubled before quotes are escaped. If the order were reversed, the backslash
// added before a quote would be doubled too and end the quoted value early. For example, it's
// becomes 'it\'s'.
QString Quoted(QString value) {
  value.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
  return u'\'' + value + u'\'';
}

}  // namespace

QString ServerKey(const QString& uri) {
  QStringList parts;
  const bool read = ForEachOption(uri, [&](const QString& keyword, const QString& value) {
    // The key never holds a password, and a changed password leaves the same server's key
    // unchanged.
    if (keyword == u"password" || keyword == u"sslpassword") return;
    parts << keyword + u'=' + Quoted(value);
  });
  // Text libpq cannot read gives an empty key, never a partial one.
  return read ? parts.join(u' ') : QString();
}

bool CheckParameterValues(const QString& uri, QString* error) {
  // The values libpq 15 accepts for the options it checks before it connects.
  static const struct {
    const char* keyword;
    QStringList values;
  } kChoices[] = {
      {"sslmode", {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}},
      {"gssencmode", {"disable", "prefer", "require"}},
      {"channel_binding", {"disable", "prefer", "require"}},
      {"target_session_attrs",
       {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"}},
      {"ssl_min_protocol_version", {"TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3"}},
      {"ssl_max_protocol_version", {"TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3"}},
  };
  QString problem;
  ForEachOption(uri, [&](const QString& keyword, const QString& value) {
    // Only the first problem found is reported; later options are passed over.
    if (!problem.isEmpty()) return;
    for (const auto& choice : kChoices) {
      if (keyword != QLatin1String(choice.keyword)) continue;
      // An empty value passes. A set value must match one listed exactly, case included.
      if (!value.isEmpty() && !choice.values.contains(value)) {
        problem = QStringLiteral("%1=%2 is not a value libpq takes: use %3")
                      .arg(keyword, value, choice.values.join(QStringLiteral(", ")));
      }
      return;
    }
    // Several hosts take several ports, each a number.
    if (keyword == u"port") {
      for (const QString& port : value.split(u',')) {
        // Empty entries between commas pass. toUShort fails on anything but digits and on numbers
        // above 65535: for "5432,70000" the second entry fails, and the message quotes the whole
        // value.
        bool ok = port.isEmpty();
        if (!ok) port.toUShort(&ok);
        if (!ok) {
          problem = QStringLiteral("port=%1 is not a port number").arg(value);
          return;
        }
      }
    }
  });
  if (problem.isEmpty()) return true;
  *error = QStringLiteral("the database URL cannot work: %1").arg(problem);
  return false;
}
