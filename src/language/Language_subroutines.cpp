/*
 * Maps language column names and POSIX locale names to 16-bit identifiers by a linear search of
 * two constant tables, falling back to 0x0409 whenever nothing matches. The system and user
 * defaults both take the first non-empty of LC_ALL, LC_MESSAGES and LANG, read through a
 * replaceable environment lookup, and parse it with LangIdOfPosixLocale. DefaultLanguageName then
 * reduces that identifier to one of three column names.
 */
#include "Language_subroutines.h"

#include <cstdlib>
#include <utility>

namespace {

// One table entry; both tables are scanned front to back and the first exactly equal name wins.
struct NamedId {
  const char* name;
  uint16_t id;
};

// Searched in this order; the first equal name wins.
constexpr NamedId kLanguageIds[] = {
    {"ChineseT", 0x0404}, {"ChineseS", 0x0804},   {"Russian", 0x0419},    {"Turkish", 0x041F},
    {"Italian", 0x0410},  {"Spanish", 0x2C0A},    {"Portuguese", 0x0416}, {"French", 0x080C},
    {"Dutch", 0x0813},    {"German", 0x0C07},     {"Japanese", 0x0411},   {"Korean", 0x0412},
    {"Polish", 0x0415},   {"Indonesian", 0x0421}, {"Czech", 0x0405},      {"Romanian", 0x0418},
    {"Malay", 0x043E},    {"Swedish", 0x041D},    {"Vietnamese", 0x042A}, {"Norwegian", 0x0414},
    {"Finnish", 0x040B},  {"Hungarian", 0x040E},  {"Bulgarian", 0x0402},  {"Greek", 0x0408},
    {"Croatian", 0x041A}, {"Danish", 0x0406},     {"Persian", 0x0429},    {"Arabic", 0x0401},
    {"Estonian", 0x0425}, {"Azerbaijan", 0x042C}, {"Macedonian", 0x042F}, {"Thai", 0x041E},
    {"Slovak", 0x041B},
};

// POSIX "language_TERRITORY" (or a bare language, meaning its main territory) to the
// identifier of that language and region.
constexpr NamedId kLocaleIds[] = {
    {"ar", 0x0401},    {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01}, {"ar_LY", 0x1001},
    {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001}, {"ar_YE", 0x2401},
    {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001}, {"ar_KW", 0x3401}, {"ar_AE", 0x3801},
    {"ar_BH", 0x3C01}, {"ar_QA", 0x4001}, {"bg", 0x0402},    {"bg_BG", 0x0402}, {"zh", 0x0804},
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"cs", 0x0405},    {"cs_CZ", 0x0405}, {"da", 0x0406},    {"da_DK", 0x0406}, {"de", 0x0407},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407},
    {"el", 0x0408},    {"el_GR", 0x0408}, {"en", 0x0409},    {"en_US", 0x0409}, {"en_GB", 0x0809},
    {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"es", 0x0C0A},
    {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A}, {"es_PA", 0x180A},
    {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A}, {"es_AR", 0x2C0A},
    {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A},
    {"es_SV", 0x440A}, {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A}, {"fi", 0x040B},
    {"fi_FI", 0x040B}, {"fr", 0x040C},    {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C}, {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"hu", 0x040E},    {"hu_HU", 0x040E},
    {"it", 0x0410},    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"ja", 0x0411},    {"ja_JP", 0x0411},
    {"ko", 0x0412},    {"ko_KR", 0x0412}, {"nl", 0x0413},    {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"nb", 0x0414},    {"nb_NO", 0x0414}, {"no", 0x0414},    {"no_NO", 0x0414}, {"nn", 0x0814},
    {"nn_NO", 0x0814}, {"pl", 0x0415},    {"pl_PL", 0x0415}, {"pt", 0x0816},    {"pt_BR", 0x0416},
    {"pt_PT", 0x0816}, {"ro", 0x0418},    {"ro_RO", 0x0418}, {"ro_MD", 0x0818}, {"ru", 0x0419},
    {"ru_RU", 0x0419}, {"hr", 0x041A},    {"hr_HR", 0x041A}, {"sk", 0x041B},    {"sk_SK", 0x041B},
    {"sv", 0x041D},    {"sv_SE", 0x041D}, {"sv_FI", 0x081D}, {"th", 0x041E},    {"th_TH", 0x041E},
    {"tr", 0x041F},    {"tr_TR", 0x041F}, {"id", 0x0421},    {"id_ID", 0x0421}, {"et", 0x0425},
    {"et_EE", 0x0425}, {"fa", 0x0429},    {"fa_IR", 0x0429}, {"vi", 0x042A},    {"vi_VN", 0x042A},
    {"az", 0x042C},    {"az_AZ", 0x042C}, {"mk", 0x042F},    {"mk_MK", 0x042F}, {"ms", 0x043E},
    {"ms_MY", 0x043E}, {"ms_BN", 0x083E},
};

// The answer for every lookup that matches nothing: an unknown column name, an unknown locale, or
// no locale variable set at all.
constexpr uint16_t kEnglishUs = 0x0409;

// A function-local static shared by every caller, so a hook set once applies to all later default
// lookups; an empty function means none is set.
std::function<QString(const char*)>& EnvironmentHook() {
  static std::function<QString(const char*)> hook;
  return hook;
}

// An unset variable and one set to the empty text both come back empty, so the caller treats them
// alike and moves on to the next variable.
QString Environment(const char* name) {
  if (const auto& hook = EnvironmentHook()) return hook(name);
  const char* value = std::getenv(name);
  return value ? QString::fromLocal8Bit(value) : QString();
}

// Only the first non-empty variable counts, even when its locale is unknown: LC_ALL="C" with
// LANG="de_DE" gives 0x0409, because LangIdOfPosixLocale("C") falls back and LANG is never read.
uint16_t LocaleDefaultLangId() {
  // The precedence setlocale() uses for messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString value = Environment(name);
    if (!value.isEmpty()) return LangIdOfPosixLocale(value);
  }
  return kEnglishUs;
}

}  // namespace

// A non-empty name wins without looking at the locale. Otherwise a locale of zh_HK maps through
// kLocaleIds to 0x0C04 and gives "ChineseT", a bare "zh" maps to 0x0804 and gives "ChineseS", and
// every identifier not listed here gives "English".
QString DefaultLanguageName(const QString& name) {
  if (!name.isEmpty()) return name;
  switch (SystemDefaultLangId()) {
    case 0x0404:
    case 0x0C04:
    case 0x1004:
      return QStringLiteral("ChineseT");
    case 0x0804:
      return QStringLiteral("ChineseS");
    default:
      return QStringLiteral("English");
  }
}

// "English" has no entry, so it lands on the same fallback as an unknown name; "chineset" in lower
// case also gives 0x0409.
uint16_t LangIdOfLanguageName(const QString& name) {
  for (const NamedId& entry : kLanguageIds) {
    if (name == QLatin1String(entry.name)) return entry.id;
  }
  return kEnglishUs;
}

// The modifier is cut off first and the codeset second: "de_AT.UTF-8@euro" gives modifier "euro",
// base "de_AT" and language "de", which matches the entry for de_AT.
uint16_t LangIdOfPosixLocale(const QString& locale) {
  // language[_territory][.codeset][@modifier]
  QString base = locale;
  QString modifier;
  if (const qsizetype at = base.indexOf(QLatin1Char('@')); at >= 0) {
    modifier = base.mid(at + 1);
    base.truncate(at);
  }
  if (const qsizetype dot = base.indexOf(QLatin1Char('.')); dot >= 0) base.truncate(dot);
  const QString language = base.section(QLatin1Char('_'), 0, 0);
  // This is the only modifier that changes the result, and it holds for any territory; every other
  // modifier is dropped.
  if (language == QLatin1String("az") && modifier == QLatin1String("cyrillic")) return 0x082C;
  // The full base is tried against the whole table before the bare language, so a known territory
  // always wins. An unknown one such as "de_BE" still finds "de" on the second pass.
  for (const QString& candidate : {base, language}) {
    for (const NamedId& entry : kLocaleIds) {
      if (candidate == QLatin1String(entry.name)) return entry.id;
    }
  }
  return kEnglishUs;
}

// Reads the environment again on every call; nothing is cached.
uint16_t SystemDefaultLangId() {
  return LocaleDefaultLangId();
}

uint16_t UserDefaultLangId() {
  return LocaleDefaultLangId();
}

// Takes effect on the next default lookup; passing an empty function brings back getenv.
void SetLocaleEnvironmentHook(std::function<QString(const char*)> hook) {
  EnvironmentHook() = std::move(hook);
}
