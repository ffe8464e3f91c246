#include "Wizard.h"

#include "Skin_windowshape.h"

QString Wizard::FindSkinImage(const QString& name) const {
  return ::FindSkinImage(skinFolder, defaultSkinFolder, name);
}
