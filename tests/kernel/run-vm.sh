#!/usr/bin/env bash
# Runs the kernel tests: boots Debian's own kernel once under QEMU, with the host's root
# file system shared read-only, so that the build's binaries meet the kernel's HID stack
# (hid core, hidraw, uhid), its USB stack (usbhid on dummy_hcd, a gadget through configfs
# and FunctionFS) and a real udevd instead of a test bed in user space.
#
#   run-vm.sh BUILD_DIR
#
# DUET_KERNEL_TESTS="udev-rule usb-udev-rule" runs only the tests of those names (those
# guest.sh and guest-usb.sh give run_test), for trying one change without the whole run.
#
# The kernel package is fetched with apt-get download and unpacked into
# BUILD_DIR/kernel-cache, never installed. The guest writes its results to
# BUILD_DIR/kernel-test/out; its console is kept in BUILD_DIR/kernel-test/console.log.
set -uo pipefail

build=$(cd "${1:?usage: run-vm.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
cache=$build/kernel-cache
work=$build/kernel-test
out=$work/out
started=$(date +%s.%N)

die() {
  echo "kernel tests: $*" >&2
  exit 1
}

for tool in qemu-system-x86_64 cpio gzip apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/common.sh installs it)"
done
[ -x /bin/busybox ] && file -L /bin/busybox | grep -q 'statically linked' ||
  die "/bin/busybox is not the static busybox (Debian busybox-static)"
[ -x /lib/systemd/systemd-udevd ] || die "systemd-udevd is missing (Debian udev)"

case $build/ in
  /dev/* | /proc/* | /sys/*) die "the build folder $build must not lie under /dev, /proc or /sys" ;;
esac
# The guest puts a tmpfs over /tmp and /run: a checkout or build folder there (a CI clone,
# say) gets a read-only share of its own, mounted over that tmpfs at the same path.
shares=()
for dir in "$source_dir" "$build"; do
  case $dir/ in
    /tmp/* | /run/*)
      inside=no
      for shared in "${shares[@]}"; do
        case $dir/ in "$shared"/*) inside=yes ;; esac
      done
      [ "$inside" = yes ] || shares+=("$dir")
      ;;
  esac
done
share_args=()
for i in "${!shares[@]}"; do
  share_args+=(-virtfs "local,path=${shares[$i]},mount_tag=project$i,security_model=none,readonly=on,multidevs=remap")
done
share_list=$(IFS=:; echo "${shares[*]}")
only=$(echo ${DUET_KERNEL_TESTS:-} | tr ' ' ,)
[[ $only =~ ^[a-z0-9,-]*$ ]] || die "DUET_KERNEL_TESTS holds more than test names: $DUET_KERNEL_TESTS"

# --- the kernel ---------------------------------------------------------------------
# What linux-image-amd64 points to today; the cache is per package, so a new kernel in
# the archive is fetched once and the old one stays until the build folder goes.
package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
[ -n "$package" ] || die "apt-cache does not know linux-image-amd64: run apt-get update"
kernel_root=$cache/$package
if [ ! -f "$kernel_root/.unpacked" ]; then
  rm -rf "$kernel_root" "$cache/download"
  mkdir -p "$cache/download" || die "cannot create $cache"
  (cd "$cache/download" && apt-get download -q "$package" 2>&1) |
    grep -v 'couldn.t be accessed by user' || true
  deb=$(ls "$cache/download/${package}"_*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || die "apt-get download $package fetched nothing"
  dpkg-deb -x "$deb" "$kernel_root" || die "dpkg-deb -x $deb failed"
  rm -rf "$cache/download"
  touch "$kernel_root/.unpacked"
fi
vmlinuz=$(ls "$kernel_root"/boot/vmlinuz-* | head -n1)
modules=$(ls -d "$kernel_root"/lib/modules/*/kernel | head -n1)
[ -f "$vmlinuz" ] && [ -d "$modules" ] || die "no kernel or modules in $kernel_root"

# --- the initramfs --------------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work/initramfs"/{bin,dev,proc,sys,host,modules} "$out" || die "cannot create $work"
cp /bin/busybox "$work/initramfs/bin/busybox"
cp "$here/init" "$work/initramfs/init"
# The modules the guest's init loads, in this order: the package has no modules.dep, so
# each module's dependencies go first. One not found is built into the kernel.
for module in hid uhid hid-generic usb-common usbcore udc-core configfs libcomposite \
  usb_f_fs dummy_hcd usbhid virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev \
  virtio_pci 9pnet 9pnet_virtio netfs fscache 9p; do
  echo "$module" >>"$work/initramfs/modules/order"
  file=$(find "$modules" -name "$module.ko" | head -n1)
  [ -n "$file" ] && cp "$file" "$work/initramfs/modules/"
done
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz" ||
  die "cannot pack the initramfs"

# --- one boot for every test ------------------------------------------------------------
# TCG: /dev/kvm exists on the CI machines but did not boot a guest there.
echo "kernel tests: booting $(basename "$vmlinuz") under QEMU (TCG)"
qemu-system-x86_64 -accel tcg -m 1024 -smp 2 -nographic -no-reboot -nic none \
  -kernel "$vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4 duet_out=$out duet_run=$here/guest.sh duet_build=$build duet_source=$source_dir duet_shares=$share_list${only:+ duet_only=$only}" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  "${share_args[@]}" \
  -virtfs local,path="$out",mount_tag=out,security_model=none,multidevs=remap \
  </dev/null >"$work/console.log" 2>&1 &
qemu=$!
# A test run that is ended (CTest's timeout, Ctrl-C) takes the VM with it; one that hangs
# is ended here.
trap 'kill "$qemu" 2>/dev/null' EXIT
trap 'exit 130' INT TERM HUP
(
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  sleep 900 &
  nap=$!
  wait "$nap"
  kill "$qemu" 2>/dev/null && echo "kernel tests: the VM ran 900 s; ended"
) &
watchdog=$!
wait "$qemu"
qemu_status=$?
kill "$watchdog" 2>/dev/null
ended=$(date +%s.%N)

[ -f "$out/results.txt" ] && cat "$out/results.txt"
failed=0
if [ "$qemu_status" -ne 0 ]; then
  echo "kernel tests: QEMU ended with status $qemu_status"
  failed=1
fi
if [ "$(cat "$out/guest-status" 2>/dev/null)" != 0 ]; then
  echo "kernel tests: the guest did not finish its tests (status $(cat "$out/guest-status" 2>/dev/null || echo none))"
  failed=1
fi
if grep -q '^FAIL' "$out/results.txt" 2>/dev/null; then failed=1; fi
if ! grep -q '^ok' "$out/results.txt" 2>/dev/null; then
  echo "kernel tests: no test reported a result"
  failed=1
fi
printf 'kernel tests: VM boot %s s (kernel start to the guest script), whole run %.1f s\n' \
  "$(cat "$out/boot-seconds" 2>/dev/null || echo '?')" "$(awk "BEGIN { print $ended - $started }")"
if ((failed)); then
  echo "kernel tests: the guest's console is kept in $work/console.log; its last lines:"
  tail -n 60 "$work/console.log"
  [ -f "$out/guest.log" ] && { echo "--- guest log ($out/guest.log):"; tail -n 80 "$out/guest.log"; }
  exit 1
fi
exit 0
