// duetctl's exit statuses.
#pragma once

enum DuetctlExit { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };
