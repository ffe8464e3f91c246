// Which machine this is, to tell a journal that was copied to another machine (a station
// PC cloned from an image, or one put in the place of a failed one from its backup) from
// one that stayed where it was made.
#pragma once

#include <QString>

// The machine's ID: the first line of /etc/machine-id, else of /var/lib/dbus/machine-id;
// empty when neither can be read (the journal then cannot tell machines apart). The
// environment variable DUET_MACHINE_ID_FILE names another file to read instead, for
// deployments that keep the ID elsewhere and for tests that play another machine.
QString MachineId();
