/*
 * Tests the shipped English skin art and the duet-skin command-line tool. DuetSkin starts the tool
 * from the folder named by DUET_BIN_DIR as a child process and returns its exit code with both
 * output streams; a run that hangs or crashes comes back as -1. The ShippedArt tests open the
 * images under Form/English directly and check their sizes, corner colours and frames, and that
 * the region scan agrees with Qt's colour mask. ShippedLook builds the main page with its widgets
 * and saves a picture of each state. The DuetSkin tests build throwaway folders and check the
 * tool's exact wording and exit codes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBitmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "SkinTestSupport.h"
#include "Skin_graphiceengine.h"
#include "Skin_radiobutton.h"
#include "Skin_windowshape.h"
#include "TAdvShapeButton.h"
#include "TAdvShaper.h"
#include "TAdvSmoothComboBox.h"

#include <QEnterEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

namespace {

// When DUET_BIN_DIR is unset this is empty, and every path built from it starts at the file system
// root.
QString BinDir() {
  return qEnvironmentVariable("DUET_BIN_DIR");
}
QString English() {
  return BinDir() + "/Form/English/";
}

// exitCode is -1 when the tool timed out or did not exit normally, so a crash can never match an
// expected code such as 0, 1 or 2.
struct ToolRun {
  int exitCode;
  QString out;
  QString err;
};

ToolRun DuetSkin(const QStringList& args, const QString& outputFile = {}) {
  QProcess process;
  // With an output file, standard output goes to that file and out comes back empty; the /dev/full
  // test uses this to make every write fail.
  if (!outputFile.isEmpty()) process.setStandardOutputFile(outputFile);
  process.start(BinDir() + "/duet-skin", args);
  // A run still going after ten seconds, for example one blocked opening a FIFO, is killed and
  // reaped by the second wait. The test then fails on -1 and "timed out" instead of hanging the
  // whole suite.
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
    return {-1, {}, "timed out"};
  }
  // Both streams are read only after the process has ended, so out and err hold everything the
  // tool wrote.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

TEST(ShippedArt, PassesTheDesignersCheck) {
  const ToolRun run = DuetSkin({"check", English()});
  // The tool's report is printed on failure, so a broken shipped image is named in the test log.
  EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out);
}

TEST(ShippedArt, PagesHaveRoundedCornersAndTheirButtonsFitThePages) {
  for (const char* name : {kMainBackgroundImage, kMousePairBackgroundImage,
                           kKeyboardPairBackgroundImage, kFormBackgroundImage}) {
    SCOPED_TRACE(name);
    // A missing file gives a null image of size 0 x 0, which fails the size check below.
    const QImage page(English() + name + ".png");
    ASSERT_EQ(page.size(), QSize(426, 377));
    for (QPoint corner : {QPoint(0, 0), QPoint(425, 0), QPoint(0, 376), QPoint(425, 376)})
      EXPECT_EQ(page.pixel(corner) & 0xFFFFFF, SkinMaskColor);
    const QRegion shape = TskinGraphiceEngine::WindowRegionOf(page);
    // QRect(4, 4, 418, 369) spans x 4 to 421 and y 4 to 372, so only a 4-pixel border on each side
    // may be cut away by the rounded corners.
    EXPECT_TRUE(shape.contains(QRect(4, 4, 418, 369)));
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
  }
  // Button sizes as the pages place them: close 23 x 22 at 380,10; Back/Next 52 x 22 at
  // 240 and 330 (main page Next at 330 too); Finish at 320, clear of the close corner.
  EXPECT_EQ(QImage(English() + "WindowClose.png").size(), QSize(4 * 23, 22));
  EXPECT_EQ(QImage(English() + "Button.png").size(), QSize(4 * 52, 22));
  const QImage length(English() + "LengthButton.png");
  EXPECT_EQ(length.height(), 22);
  // Each LengthButton frame is a quarter of the strip. Placed at x 320, its right edge must stay
  // 10 pixels inside the 426-wide page, so the frame may be at most 96 pixels wide.
  EXPECT_LE(320 + length.width() / 4, 426 - 10);
}

TEST(ShippedArt, ButtonFramesDifferAndRadioFramesCarryTheirKeyColour) {
  for (const char* name : {kButtonImage, kLengthButtonImage, kWindowCloseImage, kRadioImage}) {
    SCOPED_TRACE(name);
    const QImage strip(English() + name + ".png");
    // Integer division drops any remainder columns, which are never compared.
    const int w = strip.width() / 4;
    std::vector<QImage> frames;
    frames.reserve(4);
    for (int k = 0; k < 4; ++k) frames.push_back(strip.copy(k * w, 0, w, strip.height()));
    // Compares all six pairs of frames, so no two button states look alike.
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) EXPECT_NE(frames[a], frames[b]) << a << " vs " << b;
    // For the radio strip only, every frame must keep the same top-left pixel as frame 0, which
    // acts as its key colour. Its centre must differ from that corner, so the mark is drawn in a
    // colour other than the key.
    if (QString(name) == kRadioImage)
      for (const QImage& frame : frames) {
        EXPECT_EQ(frame.pixel(0, 0), frames[0].pixel(0, 0));
        EXPECT_NE(frame.pixel(w / 2, frame.height() / 2), frame.pixel(0, 0));
      }
  }
}

TEST(ShippedArt, EveryModelHasAPicture) {
  for (const char* model : {"Q1-A01", "Q1-A02", "Q1-A03", "Q1-A04", "Q1-A05", "Q1-A06", "Q1-A07",
                            "Q1-A08", "Q1-A09", "Q2-B01", "Q2-B02", "Q2-B03", "Q2-B04", "Q3-C01",
                            "Q3-C02", "Q3-C03", "Q4-D01", "Q4-D02", "Q4-D03"}) {
    // A missing picture has size 0 x 0, so it fails here and its model is named.
    EXPECT_EQ(QImage(BinDir() + "/Form/Model/" + model + ".png").size(), QSize(170, 190)) << model;
  }
}

// The benchmark compares against Qt's own colour mask; both must give the same region.
TEST(ShippedArt, RegionOfTheMainPageIsQtsOwn) {
  const QImage page(English() + kMainBackgroundImage + ".png");
  const QRegion qt(QBitmap::fromImage(page.createMaskFromColor(page.pixel(0, 0), Qt::MaskInColor)));
  const QRegion ours = TskinGraphiceEngine::WindowRegionOf(page);
  // Guards against both methods giving an empty region, which would also make the XOR below empty.
  EXPECT_FALSE(ours.isEmpty());
  // The XOR of two regions is empty only when they cover exactly the same pixels.
  EXPECT_TRUE((ours ^ qt).isEmpty());
}

// The main page dressed with the shipped skin, as the wizard dresses it, rendered in each
// state of its radio buttons and its Next button for people to look at.
TEST(ShippedLook, MainPageInEachState) {
  QWidget page;
  page.setWindowFlag(Qt::FramelessWindowHint);
  page.resize(426, 377);
  QPalette white = page.palette();
  white.setColor(QPalette::WindowText, Qt::white);
  white.setColor(QPalette::ButtonText, Qt::white);
  auto* shaper = new TAdvShaper(&page);
  // The English folder serves as both the language folder and the fallback.
  auto lookup = [](const QString& name) { return FindSkinImage(English(), English(), name); };
  // LoadSkinBackground shapes the page itself, which is why page.mask() is checked further down.
  ASSERT_TRUE(LoadSkinBackground(shaper, kMainBackgroundImage, lookup));

  auto* title = new QLabel("Pair a mouse or a keyboard", &page);
  title->setGeometry(32, 17, 260, 19);
  QFont titleFont("DejaVu Sans");
  titleFont.setPixelSize(16);
  title->setFont(titleFont);
  title->setPalette(white);
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  auto* keyboard = new QRadioButton("Pair a keyboard (no model needed)", &page);
  keyboard->setGeometry(24, 104, 153, 17);
  auto* mouse = new QRadioButton("Pair a mouse", &page);
  mouse->setGeometry(24, 151, 73, 17);
  for (QRadioButton* radio : {keyboard, mouse}) {
    radio->setFont(font);
    radio->setPalette(white);
  }
  auto* model = new TAdvSmoothComboBox(&page);
  model->setGeometry(24, 196, 150, 25);
  model->SetText("Choose the model");
  auto* next = new TAdvShapeButton(&page);
  next->setGeometry(330, 340, 72, 22);
  QFont bold("DejaVu Sans");
  bold.setPixelSize(13);
  bold.setBold(true);
  next->setFont(bold);
  next->setPalette(white);
  next->setText("Next");
  auto* close = new TAdvShapeButton(&page);
  close->setGeometry(380, 10, 23, 22);

  // The skin objects live until the end of the test, across every render below.
  TskinRadioButton skinKeyboard(keyboard), skinMouse(mouse);
  ASSERT_TRUE(skinKeyboard.SetSkinImages(lookup(kRadioImage), lookup(kMainBackgroundImage), 12));
  ASSERT_TRUE(skinMouse.SetSkinImages(lookup(kRadioImage), lookup(kMainBackgroundImage), 12));
  ASSERT_TRUE(SkinShapeButton(close, lookup(kWindowCloseImage)));
  ASSERT_TRUE(SkinShapeButton(next, lookup(kButtonImage)));
  page.show();
  // Waits until the window is exposed, so each grab below shows the skinned widgets.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

  // Each state is saved to the render folder and returned for pixel comparisons.
  auto render = [&](const char* name) {
    QImage image = page.grab().toImage();
    image.save(skintest::RenderFolder() + "main-page-" + name + ".png");
    return image;
  };
  // Both marks are 9 pixels in from the radio button's top-left, the centre of the 18-pixel height
  // checked below.
  const QPoint keyboardMark(24 + 9, 104 + 9), mouseMark(24 + 9, 151 + 9);
  const QImage plain = render("nothing-chosen");
  // Next was placed at 72 x 22, but skinning resizes it to one frame of Button.png, 52 x 22.
  EXPECT_EQ(next->size(), QSize(52, 22));
  EXPECT_EQ(keyboard->height(), 18);
  // The radio button and the page both leave out their top-left pixel, which has the key colour.
  EXPECT_FALSE(keyboard->mask().contains(QPoint(0, 0)));
  EXPECT_FALSE(page.mask().contains(QPoint(0, 0)));

  keyboard->setChecked(true);
  const QImage chosen = render("keyboard-chosen");
  // Checking the keyboard radio changes its own mark and leaves the mouse mark unchanged.
  EXPECT_NE(chosen.pixel(keyboardMark), plain.pixel(keyboardMark));
  EXPECT_GT(qBlue(chosen.pixel(keyboardMark)), 200);  // the filled mark
  EXPECT_EQ(chosen.pixel(mouseMark), plain.pixel(mouseMark));

  // Sending the enter events directly makes the mouse radio and Next hot without moving a real
  // pointer.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(mouse, &enter);
  QCoreApplication::sendEvent(next, &enter);
  const QImage hot = render("mouse-and-next-hot");
  const QPoint mouseRing(24 + 15, 151 + 9);
  EXPECT_NE(hot.pixel(mouseRing), plain.pixel(mouseRing));
  const QPoint nextBody(330 + 6, 340 + 11);
  EXPECT_NE(hot.pixel(nextBody), plain.pixel(nextBody));

  next->setEnabled(false);
  mouse->setEnabled(false);
  const QImage disabled = render("mouse-and-next-disabled");
  EXPECT_NE(disabled.pixel(nextBody), plain.pixel(nextBody));
  // The mouse mark is compared with the hot picture, so the disabled frame has to differ from the
  // hot frame too.
  EXPECT_NE(disabled.pixel(mouseMark), hot.pixel(mouseMark));
}

// The ChineseS folder holds a page of wrong size with no mask colour, a file that is not a PNG,
// and a Button strip 94 wide (4 x 23 + 2). Two images exist in neither folder, and three exist
// only in English. Any problem makes the tool exit with 1.
TEST(DuetSkin, CheckNamesEveryProblem) {
  QTemporaryDir root;
  ASSERT_TRUE(QDir(root.path()).mkpath("ChineseS"));
  ASSERT_TRUE(QDir(root.path()).mkpath("English"));
  const QString own = root.path() + "/ChineseS/";
  const QString english = root.path() + "/English/";
  for (const char* name : {kMainBackgroundImage, kRadioImage, kWindowCloseImage})
    ASSERT_TRUE(QFile::copy(English() + name + ".png", english + name + ".png"));
  QImage small(400, 300, QImage::Format_RGB32);
  small.fill(Qt::black);
  ASSERT_TRUE(small.save(own + kMousePairBackgroundImage + ".png"));
  ASSERT_TRUE(skintest::WriteBytes(own + kKeyboardPairBackgroundImage + ".png", "garbage"));
  QImage odd(94, 22, QImage::Format_RGB32);
  odd.fill(Qt::blue);
  ASSERT_TRUE(odd.save(own + kButtonImage + ".png"));

  const ToolRun run = DuetSkin({"check", own});
  EXPECT_EQ(run.exitCode, 1);
  const QString& out = run.out;
  EXPECT_TRUE(out.contains("MousePair_Background.png: 400 x 300")) << qPrintable(out);
  EXPECT_TRUE(out.contains("MousePair_Background.png: no pixel of the mask colour"));
  EXPECT_TRUE(out.contains("KeyboardPair_Background.png: not a readable PNG"));
  EXPECT_TRUE(out.contains(own + "MultiPairForm_Background.png: missing, and so is " + english +
                           "MultiPairForm_Background.png"));
  EXPECT_TRUE(out.contains(own + "LengthButton.png: missing, and so is"));
  EXPECT_TRUE(out.contains("Button.png: width 94 is not a multiple of 4"));
  // Images found in the English folder are no problem, but each is named, and counted.
  for (const char* name : {kMainBackgroundImage, kRadioImage, kWindowCloseImage}) {
    EXPECT_TRUE(
        out.contains(QStringLiteral("%1%3.png: missing, the English skin's %2%3.png is used")
                         .arg(own, english, name)))
        << qPrintable(out);
  }
  // The three images copied only to English are the 3 counted, out of the 8 skin images.
  EXPECT_TRUE(out.contains(own + ": 3 of 8 images fall back to the English skin"));
}

// White, the colour of the top-left pixel, is left out of the region. Row 0 (white, black, black,
// white, black) gives x 1 to 3 and 4 to 5. Row 1 is all white and gives nothing. Row 2 gives 0 to
// 5. Each rectangle prints as left top right bottom with exclusive right and bottom, and the area
// is 2 + 1 + 5 = 8.
TEST(DuetSkin, RegionPrintsRectanglesAndArea) {
  QTemporaryDir dir;
  QImage image(5, 3, QImage::Format_RGB32);
  image.fill(Qt::white);
  image.setPixel(1, 0, qRgb(0, 0, 0));
  image.setPixel(2, 0, qRgb(0, 0, 0));
  image.setPixel(4, 0, qRgb(0, 0, 0));
  for (int x = 0; x < 5; ++x) image.setPixel(x, 2, qRgb(0, 0, 0));
  ASSERT_TRUE(image.save(dir.path() + "/shape.png"));

  const ToolRun run = DuetSkin({"region", dir.path() + "/shape.png"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "1 0 3 1\n4 0 5 1\n0 2 5 3\narea 8\n");

  ASSERT_TRUE(skintest::WriteBytes(dir.path() + "/bad.png", "nope"));
  // A file that does not decode ends the region command with 1.
  EXPECT_EQ(DuetSkin({"region", dir.path() + "/bad.png"}).exitCode, 1);
}

TEST(DuetSkin, UsageErrorsSayWhatIsWrong) {
  const struct {
    QStringList args;
    const char* says;
  } cases[] = {
      {{}, "no command given"},
      {{"check"}, "check takes one FOLDER"},
      {{"paint", "x"}, "unknown command 'paint'"},
      {{"region", "a", "b"}, "region takes one IMAGE"},
      {{"check", "--fix", "x"}, "unrecognized option '--fix'"},
  };
  // Each usage error exits with 2 and writes the same two lines to standard error: the reason,
  // then the pointer to --help.
  for (const auto& c : cases) {
    const ToolRun run = DuetSkin(c.args);
    EXPECT_EQ(run.exitCode, 2) << qPrintable(c.args.join(' '));
    EXPECT_EQ(run.err, QStringLiteral("duet-skin: %1\nTry 'duet-skin --help' for more "
                                      "information.\n")
                           .arg(c.says));
  }
  // --help wins even after a command: the usage goes to standard output with exit code 0 and
  // nothing on standard error.
  for (const QStringList& args : {QStringList{"--help"}, QStringList{"check", "--help"}}) {
    const ToolRun help = DuetSkin(args);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("usage: duet-skin check FOLDER"));
    EXPECT_TRUE(help.err.isEmpty());
  }
}

// Paths that are no folder or no image end the tool with the reason, and never wait on a
// FIFO for a writer.
TEST(DuetSkin, RefusesWhatIsNoFolderOrNoImage) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("fifo");
  // Opening a FIFO for reading blocks until a writer appears. If the tool ever opened one,
  // DuetSkin's timeout would report it instead of the suite hanging.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString file = dir.filePath("file.png");
  ASSERT_TRUE(skintest::WriteBytes(file, "x"));
  const struct {
    const char* command;
    QString path;
    const char* why;
  } cases[] = {
      {"check", dir.filePath("missing"), "No such file or directory"},
      {"check", file, "not a folder"},
      {"check", fifo, "not a folder"},
      {"region", dir.filePath("missing.png"), "No such file or directory"},
      {"region", dir.path(), "not a regular file"},
      {"region", fifo, "not a regular file"},
  };
  // Every refusal exits with 1 and writes one line to standard error: the path, then the reason.
  for (const auto& c : cases) {
    const ToolRun run = DuetSkin({c.command, c.path});
    EXPECT_EQ(run.exitCode, 1) << c.command << " " << qPrintable(c.path);
    EXPECT_EQ(run.err, QStringLiteral("duet-skin: %1: %2\n").arg(c.path, c.why));
  }

  // Inside a skin folder, an image name that is a FIFO or a folder is named as a problem.
  const QString skin = dir.filePath("Skin");
  // Inside a skin folder these problems go to standard output with the rest of the report, not to
  // standard error.
  ASSERT_TRUE(QDir().mkpath(skin + "/Radio.png"));
  ASSERT_EQ(mkfifo(QFile::encodeName(skin + "/Button.png").constData(), 0600), 0);
  const ToolRun run = DuetSkin({"check", skin});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out.contains(skin + "/Radio.png: not a regular file")) << qPrintable(run.out);
  EXPECT_TRUE(run.out.contains(skin + "/Button.png: not a regular file"));
}

// A folder with none of the images of its own is no skin, though the English skin beside it
// would fill every gap: the folder above the skins, one beside them, the program's folder.
// The designer hears which folders are skins instead of "all 8 images good".
TEST(DuetSkin, AFolderThatIsNoSkinSaysWhereTheSkinsAre) {
  // Form/English holds a single skin image, and Model holds a PNG whose name is none of the 8. So
  // only English counts as a skin, and Model is not listed as one.
  QTemporaryDir program;
  const QString form = program.path() + "/Form/";
  ASSERT_TRUE(QDir().mkpath(form + "English"));
  ASSERT_TRUE(QDir().mkpath(form + "Model"));
  ASSERT_TRUE(QFile::copy(English() + kRadioImage + ".png", form + "English/Radio.png"));
  ASSERT_TRUE(QFile::copy(English() + kMainBackgroundImage + ".png", form + "Model/Q1-A01.png"));
  const struct {
    QString folder;
    QString where;
  } cases[] = {
      {form, "the skins are the folders in it: English/"},
      {form + "Model/", "the skins beside it: English/"},
      {program.path() + "/", "the program's skins are Form/English/"},
  };
  // Each folder gets a different hint. Form lists its skin subfolders, Model lists the skins
  // beside it, and the program folder points to Form/English/.
  for (const auto& c : cases) {
    const ToolRun run = DuetSkin({"check", c.folder});
    EXPECT_EQ(run.exitCode, 1) << qPrintable(c.folder);
    EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
    EXPECT_EQ(run.err, QStringLiteral("duet-skin: %1: not a skin: none of the 8 skin images is in "
                                      "it; %2\n")
                           .arg(c.folder, c.where));
  }
}

TEST(DuetSkin, OutputThatCannotBeWrittenFails) {
  for (const QStringList& args : {QStringList{"--help"}, QStringList{"check", English()}}) {
    // /dev/full fails every write with "No space left on device". Both the help text and a check
    // report must then exit with 1 instead of 0.
    const ToolRun run = DuetSkin(args, "/dev/full");
    EXPECT_EQ(run.exitCode, 1) << qPrintable(args.join(' '));
    EXPECT_EQ(run.err, "duet-skin: cannot write the output: No space left on device\n");
  }
}

}  // namespace
