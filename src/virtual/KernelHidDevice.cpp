/*
 * Finds the hidraw node whose uevent holds an exact HID_UNIQ line for the given value.
 */
#include "KernelHidDevice.h"

#include <filesystem>
#include <fstream>

std::string KernelHidDevice::FindNode(const std::string& uniq) {
  namespace fs = std::filesystem;
  const std::string wanted = "HID_UNIQ=" + uniq;
  std::error_code ec;
  // Passing ec means a missing /sys/class/hidraw gives no entries instead of throwing, so the
  // result is empty.
  for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/hidraw", ec)) {
    std::ifstream uevent(entry.path() / "device" / "uevent");
    std::string line;
    while (std::getline(uevent, line)) {
      if (line == wanted) return "/dev/" + entry.path().filename().string();
    }
  }
  return std::string();
}
