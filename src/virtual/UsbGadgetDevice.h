// A HID device on the kernel's USB stack: a USB gadget on dummy_hcd, whose one HID
// interface this program serves through FunctionFS.
//
// dummy_hcd joins a USB device controller to a host controller of the same machine, so
// the gadget is enumerated as a device in a USB port: usbhid binds its interface and
// sends it USB control transfers, and sysfs shows a USB parent with idVendor, idProduct,
// the strings and the serial number. The gadget is built through configfs (libcomposite);
// FunctionFS hands the control requests addressed to the interface to ep0 here. At
// binding usbhid sends SET_IDLE and GET_DESCRIPTOR (report); every feature transfer on the
// hidraw node is one SET_REPORT or GET_REPORT. What is not served is stalled.
//
// dummy_hcd ends a control write as soon as its data is in, before the program has seen
// it, so a SET_REPORT cannot be refused or left hanging for what its data holds; only a
// GET_REPORT can.
//
// Create binds the gadget to a free dummy_hcd controller (plug), Destroy unbinds it (a USB
// disconnect), Close takes the gadget down. A process ended by SIGKILL closes ep0, which
// unbinds the gadget; what is left of it in configfs is taken down by the next process
// that builds one.
#pragma once

#include <string>

#include "KernelHidDevice.h"
#include "UsbHidInterface.h"

class UsbGadgetDevice : public KernelHidDevice {
 public:
  UsbGadgetDevice();
  ~UsbGadgetDevice() override;
  UsbGadgetDevice(const UsbGadgetDevice&) = delete;
  UsbGadgetDevice& operator=(const UsbGadgetDevice&) = delete;

  // The first call builds the gadget (and first removes gadgets of ended processes);
  // `error` names the kernel modules that are missing and the modprobe line that loads
  // them. Identity::name is split at its first space into the manufacturer and product
  // strings, which the kernel joins again for the hid device's name.
  bool Create(const Identity& identity, std::string* error) override;
  // Unbinds the gadget and waits (up to 5 s) until its hidraw node is gone.
  void Destroy() override;
  void Close() override;
  bool Created() const override { return bound_; }
  int Fd() const override { return eventFd_; }

  // Reads ep0's events and answers each SETUP through `handler`. A request left
  // unanswered (kNoAnswer) stays so until the host gives up on it and sends another.
  bool HandleEvent(const ReportHandler& handler, std::string* error) override;

 private:
  bool Build(const Identity& identity, std::string* error);
  bool Bind(std::string* error);
  // Answers one SETUP; false when it is left unanswered.
  bool Answer(const usbhid::ControlRequest& request, const ReportHandler& handler);
  void Stall(const usbhid::ControlRequest& request);
  size_t DrainEvents();

  std::string name_;  // of the gadget and of its function instance: ours, by process
  std::string gadgetDir_;
  std::string mountPoint_;
  std::string udc_;  // the controller last bound
  Identity identity_;
  int ep0_ = -1;
  int eventFd_ = -1;
  bool built_ = false;
  bool bound_ = false;
  // A SETUP read and not answered: ep0 must not be read again until another event has
  // cancelled it, since a read then would answer it (a stall, or its data).
  bool hanging_ = false;
};
