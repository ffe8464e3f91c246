#include "Mainunit.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <cerrno>

#include "Companion.h"
#include "Dialogs.h"
#include "FormTexts.h"
#include "HidPlatform.h"
#include "Hid_par2402.h"
#include "IO_HID.h"
#include "Keyboardpair.h"
#include "Language_subroutines.h"
#include "MouseModelMenu.h"
#include "Mousepair.h"
#include "PageOpacity.h"
#include "Pairtest.h"
#include "ReceiverFamily.h"
#include "Skin_imagecache.h"
#include "Skin_radiobutton.h"
#include "Skin_windowshape.h"
#include "TAdvPopupMenu.h"
#include "TextWorkbook.h"
#include "Utils_mathcarry.h"
#include "Utils_splitstring.h"
#include "Wizard.h"
#include "ui_Mainunit.h"

namespace {

const QString kSection = QStringLiteral("MainUnit");
// The fixed caption of the messages that end the program when the receivers change.
const QString kNoticeCaption = QStringLiteral("提示");

void SetLabelColor(QWidget* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

int MonthOfName(const QString& word) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (word == QLatin1String(kMonths[i])) return i + 1;
  }
  return 1;
}

int WordEndPosition(const QString& text, const QString& word) {
  for (int i = 1; i <= text.size() - 1; ++i) {
    if (text.at(i - 1) == QLatin1Char(' ') && text.left(i - 1) == word) return i;
  }
  return 0;
}

namespace {
// The text from 1-based position `p` to its end; positions below 1 take it whole.
QString FromPosition(const QString& text, int p) {
  return text.mid(p < 1 ? 0 : p - 1);
}
}  // namespace

QString BuildCaption(const QString& dateText) {
  const QString monthWord = GetDelimitedField(dateText, QLatin1Char(' '), 0);
  const int month = MonthOfName(monthWord);
  const QString rest = FromPosition(dateText, WordEndPosition(dateText, monthWord)).trimmed();
  const int day = GetDelimitedField(rest, QLatin1Char(' '), 0).toInt();
  const int year = FromPosition(rest, WordEndPosition(rest, DecimalText(day))).trimmed().toInt();
  return QString::asprintf("Duet - %d%02d%02d", year, month, day);
}

TMainForm::TMainForm(Wizard& wizard, const QString& buildDate, const QString& workbookReader,
                     QWidget* parent)
    : TWizardPage(wizard, parent), ui(new Ui::MainForm), buildDate_(buildDate) {
  ui->setupUi(this);
  PreparePage(true);
  ui->advcb_Model->SetText(QStringLiteral("型號選擇"));
  ui->im_SetMousePicture->setAlignment(Qt::AlignCenter);
  ui->lb_DeviceArrival->installEventFilter(this);
  BuildModelMenu();
  if (!workbookReader.isEmpty()) wizard_.languageManagement.SetReaderProgram(workbookReader);
  connect(ui->advspbtn_Close, &QAbstractButton::clicked, this, &TMainForm::advspbtn_CloseClick);
  connect(ui->advspbtn_Next, &QAbstractButton::clicked, this, &TMainForm::advspbtn_NextClick);
  connect(ui->advcb_Model, &TAdvSmoothComboBox::clicked, this, &TMainForm::advcb_ModelClick);
  connect(ui->rb_KeyboardPair, &QAbstractButton::clicked, this, &TMainForm::rb_KeyboardPairClick);
  connect(ui->rb_MousePair, &QAbstractButton::clicked, this, &TMainForm::rb_MousePairClick);
  FormCreate();
  wizard_.mainPage = this;
}

TMainForm::~TMainForm() {
  if (wizard_.mainPage == this) wizard_.mainPage = nullptr;
}

void TMainForm::BuildModelMenu() {
  advpm_Model = new TAdvPopupMenu(this);
  advpm_Model->setObjectName(QStringLiteral("advpm_Model"));
  FillMouseModelMenu(advpm_Model, [this](QAction* item, bool) {
    connect(item, &QAction::triggered, this, [this, item] { ModelItemClick(item); });
  });
}

void TMainForm::FormCreate() {
  // The receivers' channels hear of a device change first: a receiver's results are dropped
  // once it has left, before this page acts on its leaving.
  wizard_.channels.WatchDevices();
  RegisterHidArrivalNotification(this);
  languageName_ = DefaultLanguageName(QString());
  const QString& exeFolder = wizard_.ExeFolder();
  wizard_.skinFolder = exeFolder + QStringLiteral("Form/") + languageName_ + QLatin1Char('/');
  wizard_.defaultSkinFolder = exeFolder + QStringLiteral("Form/English/");
  setWindowTitle(BuildCaption(buildDate_));
  TlanguageManagement& texts = wizard_.languageManagement;
  const TextWorkbook workbook = WizardTextWorkbook(exeFolder);
  texts.LoadLanguageTable(workbook.folder, LangIdOfLanguageName(languageName_), QString(),
                          workbook.sheet, workbook.prefix);
  if (!texts.WorkbookFound()) {
    // Nothing the wizard could show would be readable: say so and end once the loop runs.
    CurrentDialogs().ShowMessage(QLatin1String(kWorkbookNotFoundText),
                                 QCoreApplication::applicationName());
    RequestTermination();
  }
  DressTexts(
      {kSection, true, {{"advcb_Model", ui->advcb_Model}, {"advspbtn_Next", ui->advspbtn_Next}}});
  if (languageName_ == QLatin1String("English")) {
    QFont font = ui->lb_RedTips->font();
    font.setPointSize(10);
    ui->lb_RedTips->setFont(font);
  }
  LoadMainSkin();
  DetectReceivers();
}

void TMainForm::LoadMainSkin() {
  DressSkin({ui->advsp_BackgroundImage,
             kMainBackgroundImage,
             {{ui->rb_KeyboardPair, &skinKeyboardPair}, {ui->rb_MousePair, &skinMousePair}},
             ui->advspbtn_Close,
             {ui->advspbtn_Next}});
}

QString TMainForm::Text(const QString& key) const {
  return wizard_.languageManagement.GetText(kSection, key);
}

bool TMainForm::KeyboardChosen() const {
  return ui->rb_KeyboardPair->isChecked();
}

bool TMainForm::MouseChosen() const {
  return ui->rb_MousePair->isChecked();
}

bool TMainForm::event(QEvent* event) {
  // Device changes end here: no other handler of the page ever sees them.
  if (event->type() == DeviceChangeEvent::EventType()) {
    MainWindowProc(static_cast<DeviceChangeEvent*>(event)->kind());
    return true;
  }
  return QWidget::event(event);
}

void TMainForm::MainWindowProc(uint32_t deviceChangeKind) {
  if (deviceChangeKind != DeviceChangeEvent::Arrival &&
      deviceChangeKind != DeviceChangeEvent::RemoveComplete)
    return;
  // Once the program is ending nothing more is sent to a receiver.
  if (TerminationRequested()) return;
  if (wizard_.TestForm && wizard_.TestForm->isVisible()) {
    wizard_.TestForm->RefreshDeviceList();
  } else {
    DetectReceivers();
  }
}

void TMainForm::DetectReceivers() {
  const unsigned generation = ++detectGeneration_;
  SpairInformation& pairInformation = wizard_.pairInformation;
  QStringList list;
  FindHidDevicesByLists(&list, nullptr, nullptr, kReceiverUsagePages, nullptr);
  if (list.size() <= 1) {
    if (list.size() == 1) {
      uint16_t usagePage = 0;
      pairInformation.usagePage =
          GetHidDeviceInfo(list.first(), nullptr, nullptr, &usagePage, nullptr, nullptr)
              ? HexText(usagePage, 4)
              : QString();
      pairInformation.devicePath = list.first();
    }
    if (isVisible()) {
      const QString tips4 = Text(QStringLiteral("Tips4"));
      const QString tips = Text(QStringLiteral("Tips"));
      if (wizard_.MousePairForm && wizard_.MousePairForm->isVisible()) {
        wizard_.MousePairForm->advspbtn_BackClick();
        CurrentDialogs().ShowMessage(tips4, tips);
      } else if (wizard_.KeyboardPairForm && wizard_.KeyboardPairForm->isVisible()) {
        wizard_.KeyboardPairForm->advspbtn_BackClick();
        CurrentDialogs().ShowMessage(tips4, tips);
      }
      // The message ran its own event loop: a device change handled inside it saw newer
      // receivers than `list`, and has done the rest already. Going on would put the label
      // back to what was plugged in before.
      if (detectGeneration_ != generation) return;
    }
    if (list.size() == 1) {
      SetPlainLabelText(ui->lb_DeviceArrival, Text(QStringLiteral("DeviceArrival")));
      SetLabelColor(ui->lb_DeviceArrival, QColor(0xFF, 0xFF, 0xFF));
    } else {
      SetPlainLabelText(ui->lb_DeviceArrival, Text(QStringLiteral("DeviceRemove")));
      SetLabelColor(ui->lb_DeviceArrival, QColor(0x80, 0x80, 0x80));
    }
    ui->lb_DeviceArrival->adjustSize();
  }
  if (isVisible() && CountFfa0Receivers() > 0) {
    CurrentDialogs().ShowMessage(Text(QStringLiteral("Tips1")), kNoticeCaption);
    close();
    return;
  }
  if (isVisible() && Count2402Receivers() > 1) {
    CurrentDialogs().ShowMessage(Text(QStringLiteral("Tips2")), kNoticeCaption);
    close();
    return;
  }
  // A message above runs its own event loop, in which the program may have been ended.
  if (TerminationRequested()) return;
  ResetReceiverState();
}

void TMainForm::ResetReceiverState() {
  const SpairInformation& pairInformation = wizard_.pairInformation;
  const QString path = pairInformation.devicePath;
  if (path.isEmpty()) return;
  const ReceiverFamily family = ReceiverFamilyOf(pairInformation.usagePage);
  // Without a known family nothing is sent at all.
  if (family == ReceiverFamily::None) return;
  // After whatever was handed to the receiver's channel before (a page's stops, say): the
  // wizard's first-generation baseline there is then the ID read last.
  wizard_.RecordChannel()->PostPairing(
      PairFront::Wizard, this, [](PairingSession& session) { return session.Reset(); },
      [this, path](const PairingSession::ResetResult& reset) {
        wizard_.pairInformation.mouseID = reset.mouseId;
        const int error = reset.trouble.openError;
        deniedNode_ = !reset.mouseId && (error == EACCES || error == EPERM) ? path : QString();
        if (startupChecked_) ReportReceiverAccess();
      });
}

void TMainForm::ReportReceiverAccess() {
  if (!isVisible() || deniedNode_.isEmpty() || accessReported_.contains(deniedNode_)) return;
  accessReported_.insert(deniedNode_);
  CurrentDialogs().ShowMessage(
      QStringLiteral("The receiver %1 is present, but this user may not open it.\n\n"
                     "The udev rule installed with Duet gives the logged-in user access to "
                     "the receiver: install it, then unplug the receiver and plug it in again.")
          .arg(deniedNode_),
      Text(QStringLiteral("Tips")));
}

void TMainForm::showEvent(QShowEvent* event) {
  // Not the page base's show handling: the main page runs its checks once, queued, after
  // it is centred, instead of on every show.
  QWidget::showEvent(event);  // NOLINT(bugprone-parent-virtual-call)
  if (event->spontaneous() || shownOnce_) return;
  shownOnce_ = true;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  // The checks may end the program; they run from the event loop, once the page is up.
  QMetaObject::invokeMethod(this, &TMainForm::FormShow, Qt::QueuedConnection);
}

void TMainForm::FormShow() {
  if (TerminationRequested()) return;
  const int a = CountFfa0Receivers();
  const int b = Count2402Receivers();
  if (a > 0 && b == 0) {
    const QString program = CompanionProgramPath(wizard_.ExeFolder());
    if (!StartCompanionProgram(program)) {
      CurrentDialogs().ShowMessage(
          QStringLiteral("The configuration program could not be started:\n%1").arg(program),
          Text(QStringLiteral("Tips")));
    }
    close();
  } else if (a + b >= 2) {
    CurrentDialogs().ShowMessage(Text(QStringLiteral("Tips2")), Text(QStringLiteral("Tips")));
    close();
  } else if (a == 0 && b == 0) {
    CurrentDialogs().ShowMessage(Text(QStringLiteral("Tips3")), Text(QStringLiteral("Tips")));
    close();
  } else {
    startupChecked_ = true;
    // The reset of the receiver found may have come back already; otherwise its result
    // reports.
    ReportReceiverAccess();
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closing the main page ends the program, whatever page is in front; a receiver left in
  // pairing mode would accept any device that comes near it.
  EndPairingsUnderWay();
  RequestTermination();
  event->accept();
}

void TMainForm::EndPairingsUnderWay() {
  if (wizard_.MousePairForm) wizard_.MousePairForm->EndPairingUnderWay();
  if (wizard_.KeyboardPairForm) wizard_.KeyboardPairForm->EndPairingUnderWay();
  if (wizard_.TestForm) wizard_.TestForm->EndPairingsUnderWay();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The label keeps its presses: a press that reached the page would start a drag, and
  // under a window manager the release would then never come back to the label.
  if (watched == ui->lb_DeviceArrival &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      mouse->accept();
      return true;
    }
  }
  if (watched == ui->lb_DeviceArrival && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        ui->lb_DeviceArrival->rect().contains(mouse->position().toPoint()))
      lb_DeviceArrivalClick();
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::advspbtn_NextClick() {
  const bool english = DefaultLanguageName(QString()) == QLatin1String("English");
  QWidget* page = nullptr;
  if (ui->rb_KeyboardPair->isChecked()) {
    if (!wizard_.KeyboardPairForm) return;
    if (english) wizard_.KeyboardPairForm->FitEnglishTexts();
    page = wizard_.KeyboardPairForm.get();
  } else if (ui->rb_MousePair->isChecked()) {
    if (ui->advcb_Model->Text() == Text(QStringLiteral("advcb_Model"))) return;
    if (!wizard_.MousePairForm) return;
    if (english) wizard_.MousePairForm->FitEnglishTexts();
    page = wizard_.MousePairForm.get();
  } else {
    return;
  }
  HandOverTo(page);
}

void TMainForm::HandOverTo(QWidget* page) {
  ShowInFront(page);
  SetPageTransparent(this, true);
}

void TMainForm::ReturnMainPage(const QPoint& topLeft) {
  ComeBackAt(topLeft);
}

void TMainForm::advcb_ModelClick() {
  PopUpMouseModelMenu(advpm_Model, ui->advcb_Model);
}

void TMainForm::rb_KeyboardPairClick() {
  ui->im_SetMousePicture->hide();
}

void TMainForm::rb_MousePairClick() {
  ui->im_SetMousePicture->show();
}

void TMainForm::lb_DeviceArrivalClick() {
  const QString entered =
      CurrentDialogs().InputBox(QStringLiteral("測試用"), QStringLiteral("請輸入密碼"), QString());
  if (entered != QLatin1String("964") || !wizard_.TestForm) return;
  HandOverTo(wizard_.TestForm.get());
}

void TMainForm::ModelItemClick(QAction* item) {
  ui->rb_MousePair->setChecked(true);
  rb_MousePairClick();
  const ChosenMouseModel model = ChooseMouseModel(item, ui->advcb_Model);
  wizard_.pairInformation.sensorAngle = model.angle;
  const QString path =
      wizard_.ExeFolder() + QStringLiteral("Form/Model/") + model.name + QStringLiteral(".png");
  QImage picture;
  if (!DecodeImageFile(path, "PNG", picture)) {
    CurrentDialogs().ShowException(QStringLiteral("Cannot load the picture %1").arg(path));
    return;
  }
  ui->im_SetMousePicture->setPixmap(QPixmap::fromImage(picture));
  ui->im_SetMousePicture->setAccessibleDescription(model.name);
}
