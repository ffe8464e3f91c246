// Choosing the program's language from the system, and language names as identifiers.
//
// Language identifiers are the 16-bit values the workbook's column table is keyed on
// (0x0409 English (United States), 0x0404 Chinese (Taiwan), ...). On this platform the
// system and user defaults both come from the POSIX locale: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

// `name` unchanged when it is not empty; otherwise "ChineseT", "ChineseS" or "English" from
// SystemDefaultLangId().
QString DefaultLanguageName(const QString& name);

// The identifier of a language column name, compared exactly (letter case significant).
// Unknown names, "English" and the empty text give 0x0409.
uint16_t LangIdOfLanguageName(const QString& name);

// The identifier of a POSIX locale name such as "zh_TW.UTF-8", "de_AT@euro" or "fr".
// A locale without a language we know ("C", "POSIX", "", "xx_YY") gives 0x0409.
uint16_t LangIdOfPosixLocale(const QString& locale);

// The system's and the user's default language identifiers (the same here: the locale).
uint16_t SystemDefaultLangId();
uint16_t UserDefaultLangId();

// Test hook: replaces the environment lookup behind the two defaults. The function gets a
// variable name ("LC_ALL", "LC_MESSAGES", "LANG") and returns its value, empty when unset.
// An empty function restores the process environment.
void SetLocaleEnvironmentHook(std::function<QString(const char* name)> hook);
