// Starting the companion configuration program that serves the 0xFFA0 receivers.
#pragma once

#include <QString>
#include <functional>

// <exeFolder>/Halcyon_Relay/Halcyon_Relay: started by its absolute path, never searched
// for on PATH and never through a shell.
QString CompanionProgramPath(const QString& exeFolder);

// Starts `program` detached, with no arguments and no working folder of its own. False when
// it could not be started (missing, not executable, ...).
bool StartCompanionProgram(const QString& program);

// Test hook: replaces the launch. An empty function restores the real one.
void SetCompanionLauncher(std::function<bool(const QString& program)> launcher);
