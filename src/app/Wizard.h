// The program's wizard: everything the pages share (the pairing record, the language table,
// the skin folders) and the seven pages themselves. Pages reach each other and the shared
// state only through the one Wizard they were created with.
//
// The pages use this class and are created by it, so its code lies on two levels: what the
// pages use is in Wizard.cpp, below every page; making, ending and creating the pages is in
// WizardPages.cpp, the one file that knows them all.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "Language_management.h"
#include "ReceiverChannels.h"

class TWizardPage;
class TMainForm;
class TMousePairForm;
class TMouseCheckForm;
class TFinishForm;
class TKeyboardPairForm;
class TKeyboardCheckForm;
class TTestForm;

// The shared pairing record.
struct SpairInformation {
  QString devicePath;  // the one receiver interface found; empty: none known
  QString usagePage;   // "FF01", "FF02" or "FF03"; selects the command family
  int32_t sensorAngle = 0;
  // The mouse ID last read. Empty after a read that failed, so that no ID the receiver
  // can report ever matches it; the mouse pairing page then takes its first read as the
  // baseline instead of counting it as a change.
  std::optional<uint32_t> mouseID = 0u;
};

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

  // Every transfer of the pages and the console goes out on the channel of its receiver,
  // on that channel's worker, so that a receiver that takes its time never holds a window;
  // the pages and the console share a receiver's channel.
  ReceiverChannels channels;
  // The channel of the receiver in the pairing record, through which the main page's reset
  // and the pairing pages reach it: the reset leaves the wizard's session there the mouse ID
  // a first-generation pairing is told apart by. Null while the record names no receiver.
  std::shared_ptr<ReceiverChannel> RecordChannel();
  // The end of the program, once its windows are gone: what the pages and the console still
  // owe the receiver (the stops of a pairing under way) goes out, for at most this long: the
  // transfer in flight may take the kernel's 5 s, and so may one more.
  static constexpr std::chrono::milliseconds kEndLimit{12000};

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

  // The main page as the other pages reach it: where it stands, the way back to it
  // (TWizardPage::ComeBackAt) and closing it. The main page sets it for as long as it
  // exists, so that no other page needs to know the main page's own class.
  TWizardPage* mainPage = nullptr;

  // Creates the seven pages in their fixed order, the main page first; its caption is made
  // from `buildDate` (the compiler's __DATE__ form).
  void CreatePages(const QString& buildDate);
  void DestroyPages();
  // The end of the program: the pages go at once, then the process stays until what they
  // still owe the receivers (the stops of a pairing under way) has gone out, for at most
  // kEndLimit. A receiver that holds a transfer longer than that is left to the kernel: the
  // process then ends at once with `status`, without running on into code the worker may
  // still need. Returns `status` otherwise.
  int EndProgram(int status);

 private:
  QString exeFolder_;
  // Held while the record names its receiver, so the wizard's session there lives on.
  std::shared_ptr<ReceiverChannel> recordChannel_;
};
