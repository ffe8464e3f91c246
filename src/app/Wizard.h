// The program's wizard: everything the pages share (the pairing record, the language table,
// the skin folders) and the seven pages themselves. Pages reach each other and the shared
// state only through the one Wizard they were created with.
#pragma once

#include <QString>
#include <memory>

#include "Language_management.h"
#include "Mainunit.h"

class TMousePairForm;
class TMouseCheckForm;
class TFinishForm;
class TKeyboardPairForm;
class TKeyboardCheckForm;
class TTestForm;

class Wizard {
 public:
  // `exeFolder`: the folder beside which Form/ lives, ending in a separator.
  explicit Wizard(const QString& exeFolder);
  ~Wizard();
  Wizard(const Wizard&) = delete;
  Wizard& operator=(const Wizard&) = delete;

  const QString& ExeFolder() const { return exeFolder_; }

  // Shared by every page; the main page fills them while it is created.
  SpairInformation pairInformation;
  TlanguageManagement languageManagement;
  QString skinFolder;         // the current language's skin folder
  QString defaultSkinFolder;  // the English one
  // Full path of the skin image `name`, the current language's folder first; empty if none.
  QString FindSkinImage(const QString& name) const;

  // The pages, in the order they are created; DestroyPages (or the destructor) ends them in
  // the reverse order. Tests build only the pages they need: any but the main page may be
  // absent, and a page then does without it.
  std::unique_ptr<TMainForm> MainForm;
  std::unique_ptr<TMousePairForm> MousePairForm;
  std::unique_ptr<TMouseCheckForm> MouseCheckForm;
  std::unique_ptr<TFinishForm> FinishForm;
  std::unique_ptr<TKeyboardPairForm> KeyboardPairForm;
  std::unique_ptr<TKeyboardCheckForm> KeyboardCheckForm;
  std::unique_ptr<TTestForm> TestForm;

  // Creates the seven pages in their fixed order, the main page first; its caption is made
  // from `buildDate` (the compiler's __DATE__ form).
  void CreatePages(const QString& buildDate);
  void DestroyPages();

  // The program is ending: every pairing a page or the console still polls is stopped on
  // the receiver. What has paired is left as it is.
  void EndPairingsUnderWay();

 private:
  QString exeFolder_;
};
