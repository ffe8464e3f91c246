/*
 * Pins down text helpers that the language code relies on: field splitting, hex and decimal
 * formatting, and the mapping between language names, language identifiers and POSIX locale
 * strings. FakeLocale swaps the environment lookup used by the locale functions for a map, so the
 * system-default tests see only the variables each case sets. Its hook holds the FakeLocale's
 * address, so each instance must outlive the calls that depend on it.
 */
#include <gtest/gtest.h>

#include <QMap>

#include "Language_management.h"
#include "Language_subroutines.h"
#include "Utils_mathcarry.h"
#include "Utils_splitstring.h"

namespace {

// One GetDelimitedField call: the text, the delimiter, the zero-based field asked for, and the
// field it must return.
struct FieldCase {
  const char* text;
  char delimiter;
  int index;
  const char* expected;
};

TEST(GetDelimitedField, WalksFieldsTheWayCallersRelyOn) {
  // Fields past the end and negative indexes give an empty string, and fields are trimmed of
  // blanks and control characters. The cases also pin that the text's last character stays in the
  // last field, so "," asked for field 0 yields "," rather than "".
  const FieldCase cases[] = {
      {"Jul 28 2017", ' ', 0, "Jul"},
      {"Jul 28 2017", ' ', 1, "28"},
      {"Jul 28 2017", ' ', 2, "2017"},
      {"Jul 28 2017", ' ', 3, ""},
      {"", ' ', 0, ""},
      {"a,,b", ',', 1, ""},  // empty fields count
      {"a,,b", ',', 2, "b"},
      {",a", ',', 0, ""},
      {",a", ',', 1, "a"},
      {"word.", '.', 0, "word."},  // the last character stays in the last field
      {"word.", '.', 1, ""},
      {"word ", ' ', 0, "word"},  // ... and a blank delimiter is trimmed away again
      {"a, padded ,c", ',', 1, "padded"},
      {"a,\t\x01x\r\n,c", ',', 1, "x"},  // control characters trimmed too
      {"single", ',', 0, "single"},
      {"x", ',', 0, "x"},
      {",", ',', 0, ","},
      {"a,b", ',', -1, ""},
  };
  for (const FieldCase& c : cases) {
    EXPECT_EQ(GetDelimitedField(QString::fromLatin1(c.text), QLatin1Char(c.delimiter), c.index),
              QString::fromLatin1(c.expected))
        << '"' << c.text << "\" field " << c.index;
  }
}

// The width is a minimum: shorter values get leading zeros, longer ones are kept whole. Negative
// values print as their 32-bit pattern, so -1 at width 4 gives eight F digits.
TEST(NumberTexts, FormatWithoutPaddingOrCutting) {
  EXPECT_EQ(HexText(0xFF01, 4), "FF01");
  EXPECT_EQ(HexText(0x2402, 4), "2402");
  EXPECT_EQ(HexText(0x1A, 4), "001A");
  EXPECT_EQ(HexText(0x12345, 4), "12345");
  EXPECT_EQ(HexText(0, 0), "0");
  EXPECT_EQ(HexText(-1, 4), "FFFFFFFF");
  EXPECT_EQ(HexText(INT32_MIN, 2), "80000000");
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(-12), "-12");
  EXPECT_EQ(DecimalText(INT32_MIN), "-2147483648");
  EXPECT_EQ(DecimalText(INT32_MAX), "2147483647");
  EXPECT_EQ(UnsignedDecimalText(0), "0");
  EXPECT_EQ(UnsignedDecimalText(UINT32_MAX), "4294967295");
}

// Matching is exact and case-sensitive: "russian" misses and, like an empty or unknown name, falls
// back to 0x0409.
TEST(LangIdOfLanguageName, IsExactAndDefaultsToUsEnglish) {
  EXPECT_EQ(LangIdOfLanguageName("Russian"), 0x0419);
  EXPECT_EQ(LangIdOfLanguageName("russian"), 0x0409);
  EXPECT_EQ(LangIdOfLanguageName("Spanish"), 0x2C0A);
  EXPECT_EQ(LangIdOfLanguageName("German"), 0x0C07);
  EXPECT_EQ(LangIdOfLanguageName("ChineseS"), 0x0804);
  EXPECT_EQ(LangIdOfLanguageName("English"), 0x0409);
  EXPECT_EQ(LangIdOfLanguageName(""), 0x0409);
  EXPECT_EQ(LangIdOfLanguageName("Klingon"), 0x0409);
}

// Every name must survive the round trip name, identifier, name, so the two mapping tables have to
// stay in step.
TEST(LangIdOfLanguageName, EveryNameComesBackThroughTheColumnTable) {
  const char* names[] = {
      "ChineseT",  "ChineseS",   "Russian",    "Turkish",  "Italian",    "Spanish",   "Portuguese",
      "French",    "Dutch",      "German",     "Japanese", "Korean",     "Polish",    "Indonesian",
      "Czech",     "Romanian",   "Malay",      "Swedish",  "Vietnamese", "Norwegian", "Finnish",
      "Hungarian", "Bulgarian",  "Greek",      "Croatian", "Danish",     "Persian",   "Arabic",
      "Estonian",  "Azerbaijan", "Macedonian", "Thai",     "Slovak",     "English"};
  for (const char* name : names) {
    EXPECT_EQ(TlanguageManagement::LanguageNameOfLangId(LangIdOfLanguageName(name)), name);
  }
}

// The whole 16-bit identifier is looked up, not only its low byte. 0x1004 maps to ChineseT, but
// 0x1404, with the same low byte, falls back to English, as do 0x040A and 0xFFFF.
TEST(LanguageNameOfLangId, LooksUpTheWholeIdentifier) {
  EXPECT_EQ(TlanguageManagement::LanguageNameOfLangId(0x0404), "ChineseT");
  EXPECT_EQ(TlanguageManagement::LanguageNameOfLangId(0x1004), "ChineseT");
  EXPECT_EQ(TlanguageManagement::LanguageNameOfLangId(0x1404), "English");
  EXPECT_EQ(TlanguageManagement::LanguageNameOfLangId(0x040A), "English");
  EXPECT_EQ(TlanguageManagement::LanguageNameOfLangId(0x500A), "Spanish");
  EXPECT_EQ(TlanguageManagement::LanguageNameOfLangId(0x4001), "Arabic");
  EXPECT_EQ(TlanguageManagement::LanguageNameOfLangId(0xFFFF), "English");
}

// Installs a fake environment for the locale lookups while it lives.
class FakeLocale {
 public:
  // Replaces any hook installed before; the lambda reads variables_ through this, and a name
  // missing from the map yields an empty QString.
  explicit FakeLocale(QMap<QString, QString> variables) : variables_(std::move(variables)) {
    SetLocaleEnvironmentHook([this](const char* name) { return variables_.value(name); });
  }
  // Clears the hook entirely on destruction, so lookups made afterwards no longer see this map.
  ~FakeLocale() { SetLocaleEnvironmentHook({}); }

 private:
  QMap<QString, QString> variables_;
};

TEST(PosixLocale, MapsToLanguageIdentifiers) {
  // A codeset after '.' does not change the result: zh_CN.GB18030 gives the same 0x0804 as bare
  // "zh". "C", "POSIX", an empty string and an unknown language all give 0x0409.
  const std::pair<const char*, uint16_t> cases[] = {
      {"zh_TW.UTF-8", 0x0404},
      {"zh_HK.UTF-8", 0x0C04},
      {"zh_SG", 0x1004},
      {"zh_CN.GB18030", 0x0804},
      {"zh", 0x0804},
      {"en_US.UTF-8", 0x0409},
      {"en_GB", 0x0809},
      {"de_AT@euro", 0x0C07},
      {"de_DE.UTF-8", 0x0407},
      {"fr_CA", 0x0C0C},
      {"es_ES", 0x0C0A},
      {"es_MX", 0x080A},
      {"pt_BR", 0x0416},
      {"nb_NO", 0x0414},
      {"az_AZ@cyrillic", 0x082C},
      {"ru", 0x0419},
      {"ja_JP.eucJP", 0x0411},
      {"xx_YY", 0x0409},
      {"C", 0x0409},
      {"POSIX", 0x0409},
      {"", 0x0409},
      // An unknown territory still gets the language.
      {"ar_XX", 0x0401},
  };
  for (const auto& [locale, id] : cases) {
    EXPECT_EQ(LangIdOfPosixLocale(locale), id) << locale;
  }
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG; an empty LC_ALL counts as unset, and with
// nothing set the result is 0x0409.
TEST(PosixLocale, FollowsTheVariablesInPrecedenceOrder) {
  {
    FakeLocale locale({{"LC_ALL", "zh_TW.UTF-8"}, {"LC_MESSAGES", "zh_CN"}, {"LANG", "de_DE"}});
    EXPECT_EQ(SystemDefaultLangId(), 0x0404);
    EXPECT_EQ(UserDefaultLangId(), 0x0404);
  }
  {
    FakeLocale locale({{"LC_ALL", ""}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "zh_TW"}});
    EXPECT_EQ(SystemDefaultLangId(), 0x0804);
  }
  {
    FakeLocale locale({{"LANG", "zh_HK.UTF-8"}});
    EXPECT_EQ(SystemDefaultLangId(), 0x0C04);
    // Identifier 0 resolves through the system default: with LANG at zh_HK it gives ChineseT.
    EXPECT_EQ(TlanguageManagement::LanguageNameOfLangId(0), "ChineseT");
  }
  {
    FakeLocale locale({});
    EXPECT_EQ(SystemDefaultLangId(), 0x0409);
  }
}

// A non-empty name comes back unchanged even when unknown; only an empty one asks the locale.
// Among these cases, zh_TW, zh_HK and zh_SG give ChineseT and zh_CN gives ChineseS, while de_DE
// and zh_MO give English.
TEST(DefaultLanguageName, KeepsANameAndOtherwiseAsksTheSystem) {
  FakeLocale locale({{"LANG", "zh_CN.UTF-8"}});
  EXPECT_EQ(DefaultLanguageName("Klingon"), "Klingon");
  EXPECT_EQ(DefaultLanguageName(""), "ChineseS");
  const std::pair<const char*, const char*> cases[] = {
      {"zh_TW", "ChineseT"}, {"zh_HK", "ChineseT"}, {"zh_SG", "ChineseT"},
      {"zh_CN", "ChineseS"}, {"de_DE", "English"},  {"zh_MO", "English"},
  };
  for (const auto& [lang, name] : cases) {
    // Replaces the outer hook while this iteration runs.
    FakeLocale inner({{"LANG", lang}});
    EXPECT_EQ(DefaultLanguageName(""), name) << lang;
  }
}

}  // namespace
