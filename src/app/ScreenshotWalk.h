// duet-sim --screenshots: the wizard walked by itself, one picture per step.
#pragma once

#include <QString>
#include <memory>

class Dialogs;
class SimulatorWindow;
class Wizard;

// Dialogs that never wait: messages go to standard error, the input box answers the
// console password.
std::unique_ptr<Dialogs> MakeWalkDialogs();

// Walks main page, model chosen, mouse pairing, confirmation, finish, keyboard pairing,
// confirmation, finish and the console, writing 01-main.png ... into `folder`, then ends
// the program. Returns 0, or 1 when a step could not be reached (reported on stderr).
int WalkWizard(Wizard& wizard, const QString& folder, SimulatorWindow& simulator);
