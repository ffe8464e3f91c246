// The wizard built whole on the shipped skin decodes each skin file once, however many
// pages and controls show it.
#include "Skin_imagecache.h"
#include "Skin_windowshape.h"
#include "TAdvShaper.h"
#include "WizardFixture.h"

namespace {

class SkinCachePagesTest : public WizardFixture {};

TEST_F(SkinCachePagesTest, EverySkinFileIsDecodedOncePerProcess) {
  ClearSkinImageCache();
  MakeWizardPages();

  int files = 0;
  for (const char* name :
       {kRadioImage, kWindowCloseImage, kButtonImage, kLengthButtonImage, kMainBackgroundImage,
        kMousePairBackgroundImage, kKeyboardPairBackgroundImage, kFormBackgroundImage}) {
    if (!wizard->FindSkinImage(QLatin1String(name)).isEmpty()) ++files;
  }
  ASSERT_EQ(files, 8) << "the shipped skin was not drawn";
  EXPECT_EQ(SkinImageDecodeCount(), files);

  // The pages that show the same background hold one picture between them.
  const auto* check =
      MouseCheckForm->findChild<TAdvShaper*>(QStringLiteral("advsp_BackgroundImage"));
  const auto* finish = FinishForm->findChild<TAdvShaper*>(QStringLiteral("advsp_BackgroundImage"));
  ASSERT_TRUE(check && finish);
  ASSERT_FALSE(check->Mask().isNull());
  EXPECT_EQ(check->Mask().constBits(), finish->Mask().constBits());
}

}  // namespace
