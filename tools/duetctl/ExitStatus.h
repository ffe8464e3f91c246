// duetctl's exit statuses.
#pragma once

// Ended by a signal: kExitSignal + the signal's number.
enum DuetctlExit { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2, kExitSignal = 128 };
