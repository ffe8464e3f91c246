// duet-udev-access DEVPATH
//
// Run by udev (IMPORT{program} in 70-duet.rules) as root for every hidraw node of the
// receiver vendor ID: prints DUET_RECEIVER=1 when the node's interface is one Duet talks to
// (ReceiverInterface.h), and nothing otherwise, so that the rule grants the user at the seat
// exactly the receivers and not, say, a keyboard of the same vendor ID, whose raw reports
// are what the user types.
//
// It reads two small files under /sys/devices and nothing else: no writes, no network, no
// other program, bounded reads. Whatever it finds, the node's verdict is its exit status 0;
// udev would log any other status as a failed rule.
#include <cstdio>
#include <string_view>

#include "DuetVersion.h"
#include "UdevAccess.h"

namespace {

constexpr char kUsage[] =
    "Usage: duet-udev-access DEVPATH\n"
    "\n"
    "Prints DUET_RECEIVER=1 when the hidraw node of sysfs path /sys/DEVPATH belongs to a\n"
    "receiver that Duet pairs devices with, and nothing otherwise. udev runs it from\n"
    "70-duet.rules to grant the user at the seat access to receivers only.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    return std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return PrintVersion("duet-udev-access");
  }
  if (argc != 2) {
    std::fprintf(stderr, "duet-udev-access: expected one DEVPATH\n\n%s", kUsage);
    return 2;
  }
  if (udev_access::IsReceiverNode(argv[1])) std::fputs("DUET_RECEIVER=1\n", stdout);
  return 0;
}
