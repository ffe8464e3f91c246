#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds the Debian package, then checks
# both the way a user meets them: every file in place, links that resolve, a udev rule
# that grants access to the receiver, desktop files that validate, a package that names
# its dependencies and its license and that Debian's lintian accepts, and the simulator
# running from the unpacked package.
#
#   check_packaging.sh BUILD_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/duet-packaging.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Ends a group of checks: "ok" only when none of them failed.
checked=0
ok() {
  ((failures == checked)) && echo "ok: $*"
  checked=$failures
}

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
app_id=$(cache_value DUET_APP_ID)
vendor=$(cache_value DUET_RECEIVER_VENDOR_ID)
[ -n "$app_id" ] && [ -n "$vendor" ] || {
  echo "FAIL: DUET_APP_ID or DUET_RECEIVER_VENDOR_ID missing from $build/CMakeCache.txt"
  exit 1
}
[[ $vendor =~ ^[[:space:]]*(0[xX][0-9a-fA-F]+|[1-9][0-9]*|0)[[:space:]]*$ ]] || {
  echo "FAIL: DUET_RECEIVER_VENDOR_ID \"$vendor\" is not a number"
  exit 1
}
# udev shows idVendor as four lower-case hex digits.
udev_vendor=$(printf '%04x' "$((BASH_REMATCH[1]))")

programs=(duet duet-sim duetctl duet-texts duet-skin duet-virtual-receiver duet-line)
# What `duet-sim --screenshots` writes: one picture per step of its walk.
pictures=(01-main.png 02-model.png 03-mouse-pairing.png 04-mouse-check.png 05-mouse-finish.png
  06-keyboard-pairing.png 07-keyboard-check.png 08-keyboard-finish.png 09-console.png)

# --- cmake --install ------------------------------------------------------------------
prefix=$scratch/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
lib=$prefix/lib/duet

groff=$(command -v groff)
[ -n "$groff" ] || echo "note: groff is not installed (Debian groff-base): manual pages not rendered"
for program in "${programs[@]}"; do
  [ -x "$lib/$program" ] && [ ! -L "$lib/$program" ] || fail "$lib/$program is not an executable"
  link=$prefix/bin/$program
  target=$(readlink "$link")
  if [ -z "$target" ]; then
    fail "$link is not a link"
  elif [[ $target == /* ]]; then
    fail "$link points to the absolute $target; the tree must work when moved"
  elif [ "$(realpath "$link")" != "$(realpath "$lib/$program")" ]; then
    fail "$link points to $target, not into the program folder"
  fi
  page=$prefix/share/man/man1/$program.1.gz
  if [ ! -s "$page" ]; then
    fail "no manual page $page"
  else
    if [ -n "$groff" ]; then
      warnings=$(zcat "$page" | LC_ALL=C.UTF-8 "$groff" -man -Tutf8 -ww -z 2>&1)
      [ -z "$warnings" ] || fail "$page: $warnings"
    fi
    # A manual page that has fallen behind the program: an option the usage text offers
    # that the page does not mention.
    usage=$(QT_QPA_PLATFORM=offscreen timeout 20 "$lib/$program" --help 2>&1 </dev/null)
    manual=$(zcat "$page" | sed 's/\\-/-/g')
    for option in $(grep -o -e '--[a-z][a-z-]*' <<<"$usage" | sort -u); do
      grep -qF -e "$option" <<<"$manual" || fail "$program --help offers $option; $page does not"
    done
  fi
done
usage=$("$prefix/bin/duetctl" --help 2>&1) && [[ $usage == *Usage* ]] ||
  fail "duetctl --help does not print its usage"
# One version, the build's, said the same way by every program.
project_version=$(cache_value CMAKE_PROJECT_VERSION)
for program in "${programs[@]}"; do
  said=$(timeout 20 "$prefix/bin/$program" --version 2>&1 </dev/null)
  [ "$said" = "$program (Duet) $project_version" ] ||
    fail "$program --version says \"$said\", not \"$program (Duet) $project_version\""
done

# Completion that has fallen behind the program: a command or option of the usage text
# that the completion never offers.
completion=$prefix/share/bash-completion/completions/duetctl
if [ ! -s "$completion" ]; then
  fail "no bash completion $completion"
else
  commands=$(sed -n '/^Commands:/,/^$/p' <<<"$usage" | awk '/^  [a-z]/ {print $1}')
  offered=$(bash -c 'source "$1"; COMP_WORDS=(duetctl ""); COMP_CWORD=1; _duetctl
    echo "${COMPREPLY[*]}"' _ "$completion")
  for command in $commands; do
    [[ " $offered " == *" $command "* ]] || fail "bash completion does not offer $command"
    # The command's own lines: its entry and the indented lines that continue it.
    for option in $(awk -v c="$command" '/^  [a-z]/ {on = ($1 == c)} /^$/ {on = 0} on' \
      <<<"$usage" | grep -o -e '--[a-z][a-z-]*' | sort -u); do
      after=$(bash -c 'source "$1"; COMP_WORDS=(duetctl "$2" --); COMP_CWORD=2; _duetctl
        echo "${COMPREPLY[*]}"' _ "$completion" "$command")
      [[ " $after " == *" $option "* ]] || fail "bash completion offers no $option after $command"
    done
  done
fi

# The program folder of the build is what runs in the tests: whatever is there must be
# installed too, except the executables the packaging leaves out on purpose.
mapfile -t not_installed <"$build/packaging/not-installed.txt"
while IFS= read -r -d '' file; do
  relative=${file#"$build/bin/"}
  for skipped in "${not_installed[@]}"; do
    [ "$relative" = "$skipped" ] && continue 2
  done
  if [ ! -e "$lib/$relative" ]; then
    fail "$relative is in the build's program folder but was not installed"
  elif [[ $relative == Form/* ]] && ! cmp -s "$file" "$lib/$relative"; then
    fail "installed $relative differs from the build's"
  fi
done < <(find "$build/bin" \( -type f -o -type l \) -print0)

for folder in English Model; do
  compgen -G "$lib/Form/$folder/*.png" >/dev/null || fail "no pictures in Form/$folder"
done
[ -s "$lib/Form/Texts/Duet.xls" ] || fail "no text workbook Form/Texts/Duet.xls"
schema=$prefix/share/duet/duetctl.schema.json
/usr/bin/python3 -m json.tool "$schema" >/dev/null 2>&1 || fail "no JSON schema $schema"
if grep -rlF "$build/bin" "$prefix" >"$scratch/build-paths"; then
  fail "installed files name the build's program folder: $(tr '\n' ' ' <"$scratch/build-paths")"
fi
ok "install tree"

# --- udev rule ------------------------------------------------------------------------
rules=("$prefix"/lib/udev/rules.d/*.rules)
if [ "${#rules[@]}" -ne 1 ] || [ ! -f "${rules[0]}" ]; then
  fail "expected one rules file under lib/udev/rules.d, found: ${rules[*]}"
else
  rule=${rules[0]}
  name=$(basename "$rule")
  number=${name%%-*}
  # The seat rules that turn the uaccess tag into an access list run at 73.
  [[ $number =~ ^[0-9]+$ ]] && ((10#$number < 73)) || fail "$name must sort before 73"
  # Only the rule lines, without comments, in order.
  mapfile -t lines < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$rule")
  # The vendor picks the nodes; the helper, run from the installed program folder, says
  # which of them are receivers.
  expected=(
    'ACTION=="remove", GOTO="duet_end"'
    'SUBSYSTEM!="hidraw", GOTO="duet_end"'
    "KERNELS==\"0003:${udev_vendor^^}:*\", GOTO=\"duet_vendor\""
    'GOTO="duet_end"'
    'LABEL="duet_vendor"'
    'ENV{DUET_RECEIVER}=""'
    "IMPORT{program}=\"$lib/duet-udev-access %p\""
    'ENV{DUET_RECEIVER}=="1", TAG+="uaccess"'
    'LABEL="duet_end"'
  )
  if [ "${lines[*]}" != "${expected[*]}" ]; then
    fail "udev rule $name reads:"
    printf '    %s\n' "${lines[@]}"
  fi
  [ -x "$lib/duet-udev-access" ] || fail "the rule's helper $lib/duet-udev-access is not installed"
fi
ok "udev rule"

# --- desktop entry and metainfo -------------------------------------------------------
# validate_desktop ROOT: the desktop entry and metainfo under ROOT/share, as software
# centres and desktops read them.
validate_desktop() {
  desktop-file-validate "$1/share/applications/$app_id.desktop" ||
    fail "desktop-file-validate $1/share/applications/$app_id.desktop"
  appstreamcli validate --no-net "$1/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli validate --no-net $1/share/metainfo/$app_id.metainfo.xml"
}
desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
validate_desktop "$prefix"
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
exec_name=$(desktop_key Exec)
[ -L "$prefix/bin/${exec_name%% *}" ] || fail "the desktop entry runs '$exec_name', not in bin/"
icon=$(desktop_key Icon)
for size in 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png
  file "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png is not a $size px PNG"
done
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $app_id.desktop"
# Every screenshot the metainfo shows is one the package ships.
mapfile -t shots < <(sed -n 's|.*<image[^>]*>.*/screenshots/\([^<]*\)</image>.*|\1|p' "$metainfo")
[ "${#shots[@]}" -gt 0 ] || fail "the metainfo shows no screenshots"
for shot in "${shots[@]}"; do
  file "$prefix/share/duet/screenshots/$shot" | grep -q "PNG image data" ||
    fail "the metainfo shows $shot, which is not shipped in share/duet/screenshots"
done
ok "desktop entry and metainfo"

# --- Debian package -------------------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" \
  >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
debs=("$scratch"/package/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "FAIL: expected one .deb, found: ${debs[*]}"
  exit 1
}
deb=${debs[0]}
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libqt6core6 libqt6gui6 libqt6widgets6 libudev1 libfreexl1 fonts-wqy-microhei; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
    fail "the package does not depend on $package"
done
# A maintainer script that fails leaves the package half installed. Where udev does not
# answer (a container, a chroot) they must still succeed; a stand-in udevadm that fails
# keeps the machine's own udev out of it.
dpkg-deb -e "$deb" "$scratch/control"
mkdir -p "$scratch/fake-bin"
printf '#!/bin/sh\nexit 1\n' >"$scratch/fake-bin/udevadm"
chmod +x "$scratch/fake-bin/udevadm"
for script in "postinst configure" "postrm remove" "postrm purge"; do
  set -- $script
  [ -x "$scratch/control/$1" ] || fail "the package has no executable $1"
  PATH="$scratch/fake-bin:$PATH" "$scratch/control/$1" "$2" ||
    fail "$script fails when udevadm does"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for path in usr/lib/duet/duet usr/bin/duet usr/lib/udev/rules.d/"$(basename "${rule:-x}")" \
  "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
  usr/share/bash-completion/completions/duetctl usr/lib/systemd/system/duet-line.service; do
  [ -e "$root/$path" ] || fail "the package lacks /$path"
done
# The packaged rule runs the packaged helper.
packaged_rule=$root/usr/lib/udev/rules.d/$(basename "${rule:-x}")
grep -qxF 'IMPORT{program}="/usr/lib/duet/duet-udev-access %p"' "$packaged_rule" 2>/dev/null ||
  fail "the packaged udev rule does not run /usr/lib/duet/duet-udev-access"
[ -x "$root/usr/lib/duet/duet-udev-access" ] || fail "the package lacks /usr/lib/duet/duet-udev-access"
# The package is stripped; the install tree keeps what the build type gave it.
if file "$root/usr/lib/duet/duet" | grep -q "not stripped"; then
  fail "the packaged executables are not stripped"
fi
validate_desktop "$root/usr"

# The license, where Debian's tools and users look for it.
doc=$root/usr/share/doc/duet
/usr/bin/python3 "$here/check_copyright.py" "$doc/copyright" "$source_dir/LICENSE" ||
  fail "$doc/copyright does not license the package under LICENSE"
# The changelog as dpkg reads it: well formed, and its newest entry this package.
if ! zcat "$doc/changelog.gz" >"$scratch/changelog" 2>"$scratch/zcat.log"; then
  fail "$doc/changelog.gz is not gzip: $(cat "$scratch/zcat.log")"
else
  dpkg-parsechangelog -l "$scratch/changelog" >"$scratch/changes" 2>"$scratch/parse.log"
  [ -s "$scratch/parse.log" ] && fail "dpkg-parsechangelog on the changelog: $(cat "$scratch/parse.log")"
  change() { sed -n "s/^$1: //p" "$scratch/changes"; }
  [ "$(change Source)" = "$(dpkg-deb -f "$deb" Package)" ] ||
    fail "the changelog is of \"$(change Source)\", the package is $(dpkg-deb -f "$deb" Package)"
  [ "$(change Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
    fail "the changelog's newest entry is $(change Version), the package $(dpkg-deb -f "$deb" Version)"
  [[ $(change Urgency) =~ ^(low|medium|high|emergency|critical)$ ]] ||
    fail "the changelog's urgency \"$(change Urgency)\" is not one dpkg knows"
  # A suite name; UNRELEASED marks an entry still being written.
  [[ $(change Distribution) =~ ^[a-z][a-z0-9.+-]*$ ]] ||
    fail "the changelog's distribution \"$(change Distribution)\" is not a release's"
fi

# Debian's own checks, as a packager runs them: every error and warning (the levels
# lintian shows by default) fails with its tag, and so does an override that no longer
# matches anything, so that none outlives its reason.
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (Debian lintian)"
else
  lintian --fail-on none --display-info --tag-display-limit 0 "$deb" \
    >"$scratch/lintian.log" 2>&1
  status=$?
  if ((status != 0)); then
    cat "$scratch/lintian.log"
    fail "lintian did not finish (exit status $status)"
  fi
  while IFS= read -r line; do
    if [[ $line =~ ^[EW]:\  || $line =~ ^I:\ [^\ ]+\ (unused|mismatched)-override ]]; then
      fail "lintian $line"
    fi
  done <"$scratch/lintian.log"
fi

# A user's session: nothing of the build's environment, run from where the package put it.
shots_dir=$scratch/shots
mkdir -p "$shots_dir" "$scratch/home"
chmod 700 "$scratch/home"
if ! (cd "$scratch" && env -i PATH=/usr/bin:/bin HOME="$scratch/home" \
  XDG_RUNTIME_DIR="$scratch/home" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  timeout 120 "$root/usr/bin/duet-sim" --screenshots "$shots_dir" >"$scratch/sim.log" 2>&1); then
  cat "$scratch/sim.log"
  fail "duet-sim --screenshots from the unpacked package"
fi
for picture in "${pictures[@]}"; do
  if ! file "$shots_dir/$picture" | grep -q "PNG image data"; then
    fail "duet-sim from the package did not write $picture"
  elif ! cmp -s "$shots_dir/$picture" "$root/usr/share/duet/screenshots/$picture"; then
    # The shipped pictures come from the build tree, where everything is in place: a
    # different page here means the package lacks a skin, a text or a helper.
    fail "$picture from the package differs from the screenshot the package ships"
  fi
done
ok "Debian package"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all packaging checks passed"
