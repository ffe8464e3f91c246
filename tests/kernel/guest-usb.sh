# The kernel tests on the USB stack, sourced by guest.sh and using its helpers: receivers are
# duet-virtual-receiver --bus usb, a gadget on dummy_hcd whose HID interface usbhid drives in
# USB control transfers, with a USB parent in sysfs as a real receiver has. start_receiver
# makes its receiver on $bus (uhid when unset), so any test function runs on either bus:
#
#   bus=usb duet_binary         (or: run_test NAME FUNCTION inside usb_tests)
#   bus=uhid duetctl_hang
#
# While a program holds a USB receiver's node open, usbhid keeps an interrupt transfer
# waiting, which dummy_hcd polls on a 1 ms timer: under emulation that takes a good part
# of the guest's processor (a busy loop ran 60-80 % longer), so bounds on how soon a window
# reacts, which hold on uhid, do not hold here.

# The receiver's USB device as the host enumerated it, and the requests it does not serve.
usb_device() {
  start_receiver FF02 || return
  local hid usb
  hid=$(readlink -f "/sys/class/hidraw/${node#/dev/}/device")
  usb=$(readlink -f "$hid/../..")
  [ "$(basename "$(readlink "$hid/../driver")")" = usbhid ] ||
    expect "the receiver's interface is not bound to usbhid: $hid"
  local want
  for want in "idVendor=1209" "idProduct=2402" "manufacturer=Duet" "product=virtual receiver"; do
    [ "$(cat "$usb/${want%%=*}" 2>/dev/null)" = "${want#*=}" ] ||
      expect "the USB device's ${want%%=*} is \"$(cat "$usb/${want%%=*}" 2>/dev/null)\", not ${want#*=}"
  done
  grep -qx "HID_UNIQ=$(cat "$usb/serial" 2>/dev/null)" "$hid/uevent" ||
    expect "the hid device's HID_UNIQ is not the USB serial $(cat "$usb/serial" 2>/dev/null)"
  # A feature report the receiver does not have is stalled at once (EPIPE), not left to
  # usbhid's 5 s; the next transfer goes through.
  local stalled
  stalled=$(/usr/bin/python3 - "$node" <<'EOF' 2>&1
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
buf = bytearray(72)
buf[0] = 5
try:
    fcntl.ioctl(fd, (3 << 30) | (len(buf) << 16) | (ord('H') << 8) | 7, buf)
    print("answered")
except OSError as e:
    print(os.strerror(e.errno))
EOF
  )
  [ "$stalled" = "Broken pipe" ] || expect "a GET_REPORT of report 5 gave \"$stalled\", not a stall (Broken pipe)"
  duetctl_expect 0 "status byte: 0x00" "status" status
  # Faults that only a transfer's data could decide are refused on USB.
  control "fault 27 hang"
  grep -q "^error: on USB a command without a reply" "$ctl.answers" ||
    expect "fault 27 hang was taken on USB: $(tail -n1 "$ctl.answers")"
  stop_receiver
}

# A receiver ended by SIGKILL leaves its gadget behind in configfs, disconnected; the next
# one takes it down. An ending signal takes everything down.
usb_gadget_lifetime() {
  start_receiver FF02 || return
  kill -KILL "$vr_pid"
  wait "$vr_pid" 2>/dev/null
  local stale=/sys/kernel/config/usb_gadget/duet-virtual-receiver.$vr_pid.1
  wait_for 10 test ! -e "/sys/class/hidraw/${node#/dev/}" || expect "SIGKILL left $node behind"
  [ -d "$stale" ] || expect "SIGKILL left no gadget to take down (so this test shows nothing)"
  start_receiver FF02 || return
  [ ! -e "$stale" ] || expect "the next receiver left the stale gadget $stale"
  duetctl_expect 0 "status byte: 0x00" "status" status
  kill -TERM "$vr_pid"
  wait "$vr_pid"
  local left
  left=$(ls /sys/kernel/config/usb_gadget; grep functionfs /proc/mounts; ls /sys/class/hidraw)
  [ -z "$left" ] || expect "SIGTERM left behind: $left"
}

# The installed rule on the USB stack, where the node has a USB parent with the vendor's
# idVendor: receivers tagged, a keyboard with the receiver's IDs not.
usb_udev_rule() {
  udev_case FF02 plain tagged
  udev_case FF03 vendor-second tagged
  udev_case FF02 keyboard-only untagged
}

# duetctl on a receiver that hangs: the read fails once the kernel gives up, and says the
# receiver did not answer; the receiver answers the next one. A pairing whose status poll
# hangs once still ends when the device pairs.
duetctl_hang() {
  start_receiver FF02 || return
  control "fault 7 hang 1"
  local started took
  started=$(date +%s%N)
  duetctl_expect 1 "did not answer" "read 32 4" read-id mouse
  took=$((($(date +%s%N) - started) / 1000000))
  ((took >= 4500)) || expect "the hung read failed after $took ms, before the kernel's 5 s"
  duetctl_expect 0 "mouse ID: 439041101" "read 32 4" read-id mouse

  local before log=$scratch/pair.hang
  before=$(mark)
  "$bin/duetctl" --device "$node" pair mouse --timeout 60 >"$log" 2>&1 &
  local pair_pid=$!
  polled() { [[ $(described "$before") == *"start 1,status"* ]]; }
  wait_for 30 polled || expect "the pairing never polled: [$(described "$before")]"
  control "fault 29 hang 1"
  local hung
  hung=$(mark)
  polls_once() { [[ $(described "$hung") == status* ]]; }
  wait_for 20 polls_once || expect "no poll after the hang was set"
  control mouse
  wait "$pair_pid"
  local status=$?
  [ "$status" = 0 ] || expect "duetctl pair exited $status after a hung poll: $(cat "$log")"
  grep -q "Paired: mouse ID" "$log" || expect "duetctl pair said $(cat "$log")"
  stop_receiver
}

# The receiver goes while duetctl waits for its answer: duetctl reports the removal then,
# not after the kernel's 5 s, and says so.
duetctl_disconnect_mid_transfer() {
  start_receiver FF02 || return
  control "fault 7 hang 1"
  local before log=$scratch/read.gone
  before=$(mark)
  "$bin/duetctl" --device "$node" read-id mouse >"$log" 2>&1 &
  local read_pid=$!
  asked() { [ "$(described "$before")" = "read 32 4" ]; }
  wait_for 20 asked || expect "the read never reached the receiver"
  local hung_at
  hung_at=$(date +%s%N)
  kill -0 "$read_pid" 2>/dev/null || expect "duetctl did not wait for the hung read: $(cat "$log")"
  control unplug
  wait "$read_pid"
  local status=$? took=$((($(date +%s%N) - hung_at) / 1000000))
  [ "$status" = 1 ] || expect "duetctl exited $status: $(cat "$log")"
  grep -q "receiver unplugged" "$log" || expect "duetctl said \"$(cat "$log")\", not that the receiver went"
  ((took < 5000)) || expect "duetctl ended $took ms after the request hung: the unplug did not end the wait"
  stop_receiver
}

# The real duet with a receiver that hangs and goes away in the middle of a transfer:
#  - the reset at start-up hangs on its first read, and duet goes on with the rest;
#  - once it is up, the receiver goes and comes back, hanging the reset duet sends then,
#    and goes again while that transfer waits;
#  - plugged in once more, duet resets it as always: it took every change udevd delivered
#    and neither hung nor ended.
duet_hang_and_disconnect() {
  start_receiver FF02 || return
  control "fault 7 hang 1"
  local before
  before=$(mark)
  timeout -s TERM 300 "$bin/duet" >"$scratch/duet.hang.log" 2>&1 &
  local duet_pid=$!
  sent_first() { [[ $(described "$1") == "$2"* ]]; }
  # Its first read unanswered, the mouse flag is left alone; the keyboard's is cleared.
  local startup="stop 1,stop 2,read 25 1,read 25 1,write 25 1 01,read 32 4"
  wait_for 90 sent_first "$before" "$startup" ||
    expect "duet's start-up around a hang sent [$(described "$before")]"
  # The console's device list, the last of the start-up, has come once 41 is read.
  local console="read 25 1,write 25 1 09,read 25 1,write 25 1 19,read 32 4,read 41 4"
  wait_for 60 sent_first "$before" "$startup,$console" ||
    expect "duet's start-up did not end: [$(described "$before")]"
  # Unplugged, the receiver takes the fault before duet can reach it again.
  before=$(mark)
  control unplug "fault 7 hang 1" plug
  wait_for 60 sent_first "$before" "stop 1,stop 2,read 25 1" ||
    expect "duet did not reset the receiver plugged in: [$(described "$before")]"
  control unplug
  before=$(mark)
  control plug
  local reset="stop 1,stop 2,read 25 1,write 25 1 11,read 25 1,write 25 1 01,read 32 4"
  wait_for 60 sent_first "$before" "$reset" ||
    expect "after a removal in the middle of a transfer duet sent [$(described "$before")], not its reset"
  kill -0 "$duet_pid" 2>/dev/null || expect "duet ended: $(cat "$scratch/duet.hang.log")"
  kill -TERM "$duet_pid" 2>/dev/null
  wait "$duet_pid"
  stop_receiver
}

# Without the USB modules the program names them and the line that loads them.
usb_modules_missing() {
  # Where run-vm.sh unpacked the kernel that runs; a find over the share would take long.
  local modules ko
  modules=("$build"/kernel-cache/*/lib/modules/"$(uname -r)"/kernel)
  ko=${modules[0]}/drivers/usb/gadget/udc/dummy_hcd.ko
  [ -f "$ko" ] || {
    expect "no dummy_hcd.ko in $build/kernel-cache"
    return
  }
  /bin/busybox rmmod dummy_hcd || {
    expect "cannot unload dummy_hcd"
    return
  }
  local said status
  said=$(timeout 30 "$bin/duet-virtual-receiver" --bus usb </dev/null 2>&1)
  status=$?
  /bin/busybox insmod "$ko" || expect "cannot load $ko again"
  [ "$status" = 1 ] || expect "without dummy_hcd duet-virtual-receiver exited $status: $said"
  grep -q "dummy_hcd is not loaded" <<<"$said" || expect "without dummy_hcd it said: $said"
  grep -qF '"sudo modprobe -a libcomposite usb_f_fs dummy_hcd usbhid"' <<<"$said" ||
    expect "without dummy_hcd it gave no modprobe line: $said"
  wait_for 10 test -e /sys/class/udc/dummy_udc.0 || expect "dummy_hcd came back without a controller"
}

# Every test on USB, guest.sh's own included.
usb_tests() {
  local bus=usb
  run_test usb-device usb_device
  run_test usb-duetctl-commands duetctl_commands
  run_test usb-pairing pairing
  run_test usb-unplug-and-plug unplug_and_plug
  run_test usb-gadget-lifetime usb_gadget_lifetime
  run_test usb-udev-rule usb_udev_rule
  run_test usb-duet duet_binary
  run_test usb-wizard-pages wizard_pages
  run_test usb-duetctl-hang duetctl_hang
  run_test usb-duetctl-disconnect duetctl_disconnect_mid_transfer
  run_test usb-duet-hang duet_hang_and_disconnect
  run_test usb-figures figures
  run_test usb-modules-missing usb_modules_missing
}
