// Runs the command that the checked options name.
#pragma once

#include "Tool.h"

// Commands on one receiver get it chosen, checked for their kind, locked and watched for
// removal before they start; what the user typed is checked before any receiver is
// touched.
int RunCommand(Tool& tool);
