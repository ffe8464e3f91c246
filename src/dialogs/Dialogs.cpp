/*
 * Holds the process-wide current Dialogs, modal Qt dialogs unless replaced, together with a
 * termination flag that the application's quit follows.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

namespace {

class ModalDialogs final : public Dialogs {
 public:
  void ShowMessage(const QString& text, const QString& caption) override {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
  }

  QString InputBox(const QString& caption, const QString& prompt,
                   const QString& defaultText) override {
    bool ok = false;
    const QString text =
        QInputDialog::getText(nullptr, caption, prompt, QLineEdit::Normal, defaultText, &ok);
    // A cancelled dialog yields the default text, not an empty string, so callers cannot tell a
    // cancel from an unchanged OK.
    return ok ? text : defaultText;
  }

  void ShowException(const QString& message) override {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message,
                    QMessageBox::Ok);
    box.exec();
  }
};

ModalDialogs modalDialogs;
// Never null: SetDialogs maps nullptr back to the modal dialogs.
Dialogs* currentDialogs = &modalDialogs;
bool terminationRequested = false;

}  // namespace

Dialogs& CurrentDialogs() { return *currentDialogs; }

void SetDialogs(Dialogs* dialogs) { currentDialogs = dialogs ? dialogs : &modalDialogs; }

// The flag is set even when no application object exists yet; in that case no quit is scheduled.
void RequestTermination() {
  terminationRequested = true;
  // quit() does nothing while no event loop runs; a zero timer fires once one does.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QTimer::singleShot(0, app, &QCoreApplication::quit);
  }
}

bool TerminationRequested() { return terminationRequested; }

// Clears only the flag; a quit already scheduled still fires.
void ResetTerminationRequest() { terminationRequested = false; }
