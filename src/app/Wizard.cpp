/*
 * Gives the pages the skin image lookup and the channel of the receiver the pairing record names,
 * which is kept in recordChannel_ between calls.
 */
#include "Wizard.h"

#include "Skin_windowshape.h"

QString Wizard::FindSkinImage(const QString& name) const {
  return ::FindSkinImage(skinFolder, defaultSkinFolder, name);
}

std::shared_ptr<ReceiverChannel> Wizard::RecordChannel() {
  const QString& path = pairInformation.devicePath;
  const ReceiverFamily family = ReceiverFamilyOf(pairInformation.usagePage);
  if (path.isEmpty()) {
    recordChannel_.reset();
  } else if (!recordChannel_ || recordChannel_->Left() || recordChannel_->Path() != path ||
             recordChannel_->Family() != family) {
    recordChannel_ = channels.For(path, family);
  }
  return recordChannel_;
}
