// The main page: the hub of the wizard. It fills what every page shares (the pairing
// record, the language table, the skin folders) while it is created, watches receivers come
// and go for the whole run, and decides at start-up whether the wizard runs at all.
#pragma once

#include <QPoint>
#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>

#include "TestFormHost.h"
#include "WizardPage.h"

namespace Ui {
class MainForm;
}
class QAction;
class TAdvPopupMenu;
class TskinRadioButton;

// 1..12 for "Jan".."Dec" (exact, letter case included); any other word gives 1.
int MonthOfName(const QString& word);
// The first 1-based position i in 1 .. length-1 where `text` has a blank and the i - 1
// characters before it equal `word`; 0 when there is none.
int WordEndPosition(const QString& text, const QString& word);
// "Duet - yyyymmdd" from a build date text in the compiler's form "Jul 28 2017".
QString BuildCaption(const QString& dateText);

class TMainForm : public TWizardPage, public TestFormHost {
  Q_OBJECT

 public:
  // Reads Form/ beside `wizard`'s executable folder. `buildDate` is the date text the
  // caption is made from (the compiler's __DATE__). `workbookReader` replaces the helper
  // program that reads the text workbook (by default the one beside the running
  // executable), for programs that do not live in that folder.
  TMainForm(Wizard& wizard, const QString& buildDate, const QString& workbookReader = QString(),
            QWidget* parent = nullptr);
  ~TMainForm() override;

  // "English", "ChineseT" or "ChineseS": the language the page texts and skin come from.
  const QString& LanguageName() const { return languageName_; }
  // The user's choice, which the finish page shows the texts of.
  bool KeyboardChosen() const;
  bool MouseChosen() const;

  // Page events.
  void FormShow() override;
  void advspbtn_NextClick();
  void advcb_ModelClick();
  void rb_KeyboardPairClick();
  void rb_MousePairClick();
  void lb_DeviceArrivalClick();
  void ModelItemClick(QAction* item);

  // Own operations.
  void MainWindowProc(uint32_t deviceChangeKind);
  void DetectReceivers();
  void ResetReceiverState();

  // Hands over to `page`: shows it, then turns this page transparent but shown.
  void HandOverTo(QWidget* page);
  // The console's way back: comes back visible at `topLeft`, as the pages bring it back
  // (ComeBackAt).
  void ReturnMainPage(const QPoint& topLeft) override;

  TAdvPopupMenu* advpm_Model = nullptr;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void LoadMainSkin();
  void BuildModelMenu();
  void ReportReceiverAccess();
  // The program is ending: every pairing a page or the console still polls is stopped on
  // the receiver. What has paired is left as it is.
  void EndPairingsUnderWay();
  QString Text(const QString& key) const;

  std::unique_ptr<Ui::MainForm> ui;
  std::unique_ptr<TskinRadioButton> skinKeyboardPair;
  std::unique_ptr<TskinRadioButton> skinMousePair;
  QString buildDate_;
  QString languageName_;
  bool shownOnce_ = false;
  QString deniedNode_;  // the receiver node the last reset could not open for lack of permission
  bool startupChecked_ = false;  // the start-up checks passed: what a reset finds is reported
  QSet<QString> accessReported_;
  unsigned detectGeneration_ = 0;  // counts DetectReceivers calls, nested ones included
};
