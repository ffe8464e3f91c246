/*
 * Maps a usage page, as a number or as its text, to a family; 0xFF02 and 0xFF03 both give Current.
 */
#include "ReceiverFamily.h"

#include <QStringView>

ReceiverFamily ReceiverFamilyOf(uint16_t usagePage) {
  switch (usagePage) {
    case 0xFF01:
      return ReceiverFamily::FirstGeneration;
    case 0xFF02:
    case 0xFF03:
      return ReceiverFamily::Current;
    default:
      return ReceiverFamily::None;
  }
}

ReceiverFamily ReceiverFamilyOf(QStringView usagePageText) {
  // Exact match: "ff01" or "0xFF01" gives None.
  if (usagePageText == u"FF01") return ReceiverFamily::FirstGeneration;
  if (usagePageText == u"FF02" || usagePageText == u"FF03") return ReceiverFamily::Current;
  return ReceiverFamily::None;
}
