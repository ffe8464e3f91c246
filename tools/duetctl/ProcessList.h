// What the process list shows of duetctl's command line.
#pragma once

// The process list (ps, /proc/PID/cmdline) shows every program's command line to everyone
// on the machine. Every --db value that holds a password is overwritten in place with the
// URL as messages show it, without its secrets, or, when it cannot be read, with nothing.
// Call once the arguments are read: Qt reads them from `argv` too.
void HideSecretsFromProcessList(int argc, char** argv);
