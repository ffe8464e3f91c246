// The seam for everything modal the program shows: message boxes, the one-line input
// dialog and the exception display. The product's dialogs are real modal dialogs with a
// nested event loop, so timers and device changes go on being handled under them; tests
// install a scripted answerer (tests/support/ScriptedDialogs.h) that records every call.
#pragma once

#include <QString>

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A message box with an OK button, no owner window and no icon. Returns when closed.
  virtual void ShowMessage(const QString& text, const QString& caption) = 0;

  // The one-line input dialog. Returns the text entered, or `defaultText` when cancelled.
  virtual QString InputBox(const QString& caption, const QString& prompt,
                           const QString& defaultText) = 0;

  // The application's exception display: something the platform could not do (an image
  // that does not decode, say). The program goes on after it.
  virtual void ShowException(const QString& message) = 0;
};

// The current dialogs; the product's modal Qt dialogs unless a test installed others.
Dialogs& CurrentDialogs();
// Installs `dialogs` (not owned). nullptr restores the product's dialogs.
void SetDialogs(Dialogs* dialogs);

// Asks the application to end. Asked before the event loop runs, it takes effect as soon
// as the loop runs; start-up code after the request goes on normally until then.
void RequestTermination();
// Whether RequestTermination was called since start (or since the last reset).
bool TerminationRequested();
// For tests that exercise a termination path and go on afterwards.
void ResetTerminationRequest();
