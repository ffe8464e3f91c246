// What the journal keeps of a server: its connection options without the secrets, which
// libpq can connect with again, and the check of the values libpq takes from a fixed set.
#pragma once

#include <QString>

// The options that `uri` (a libpq URI or keyword/value string) gives, as a libpq keyword/
// value string in libpq's own order, with password and sslpassword left out: the same
// server named the same way gives the same text. Empty when libpq cannot read `uri`.
QString ServerKey(const QString& uri);

// False, with a message that quotes the one parameter and none of the rest, when `uri`
// gives a parameter a value libpq refuses when it connects (sslmode=bogus, a port that is
// not a number): such a URL can never work, as a misspelt parameter can never work.
bool CheckParameterValues(const QString& uri, QString* error);
