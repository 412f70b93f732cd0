#!/usr/bin/env bash
# Packs a build's install tree into the .deb with the project's CPack configuration, unpacks it into a scratch root
# and checks it the way a Debian machine meets it:
#   - Depends names the package of every library the three ELF files need (the shlibdeps list, not a hand list)
#     and of every library the programs load on first use (the lazy loader's table);
#   - desktop-file-validate, appstreamcli validate --no-net and lintian (no error) pass; the menu entry's command,
#     icon and file types are all there (types the shared MIME database lacks are defined by the package);
#   - the installed program, started from the scratch root, answers its child modes, and its window comes up under
#     Xvfb with the window module of the package; traced from its start until the main window shows, it opens no
#     file of its own outside the package and looks for none that is missing.
#   package_check.sh <build-dir> <source-dir> <work-dir>
set -euo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
work="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../zavi-ruzed/tests/web/wait_for.sh
. "$source_dir/zavi-ruzed/tests/web/wait_for.sh"

fail() { echo "package check: $*" >&2; exit 1; }

if [ -z "${DRAVIK_PACKAGE_INNER:-}" ]; then
  rm -rf "$work"
  mkdir -p "$work/out" "$work/root"
  cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  debs=("$work"/out/*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack wrote no single .deb: ${debs[*]}"
  deb="${debs[0]}"
  dpkg-deb -x "$deb" "$work/root"
  root="$work/root"
  private="$root/usr/libexec/dravik-vozavavu"

  # The programs and the module, and the command in the search path that leads to them.
  for f in dravik-zavi-ruzed sealrunner libdravik-web-shell.so; do
    [ -f "$private/$f" ] || fail "the package lacks /usr/libexec/dravik-vozavavu/$f"
  done
  [ "$(readlink "$root/usr/bin/dravik-zavi-ruzed")" = "../libexec/dravik-vozavavu/dravik-zavi-ruzed" ] ||
    fail "/usr/bin/dravik-zavi-ruzed is not the link to the program"
  for f in dravik-zavi-ruzed sealrunner libdravik-web-shell.so; do
    if readelf -d "$private/$f" | grep -Eq 'R(UN)?PATH'; then fail "$f keeps a library search path"; fi
  done

  # Depends: every needed library's Debian package.
  depends="$(dpkg-deb -f "$deb" Depends)"
  library_cache="$(ldconfig -p)"
  # The package names alone, one a line.
  depend_names="$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')"
  for f in dravik-zavi-ruzed sealrunner libdravik-web-shell.so; do
    for soname in $(readelf -d "$private/$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      path="$(awk -v n="$soname" '$1 == n && /x86-64|x86_64/ { print $NF; exit }' <<<"$library_cache")"
      [ -n "$path" ] || fail "$f needs $soname, which this machine cannot find"
      real="$(readlink -f "$path")"
      owner="$(dpkg -S "$real" 2>/dev/null || dpkg -S "$path" 2>/dev/null || true)"
      owner="${owner%%:*}"
      [ -n "$owner" ] || fail "no Debian package owns $soname ($real)"
      # libc6 holds libm, libdl and the loader; every library's own package must be named.
      grep -Fxq "$owner" <<<"$depend_names" || fail "Depends lacks $owner (for $soname of $f): $depends"
    done
  done
  grep -Fxq ca-certificates <<<"$depend_names" || fail "Depends lacks ca-certificates: $depends"
  # The libraries loaded on first use (their table in the lazy loader): each one's package must be named too.
  lazy_sonames="$(grep -oE '"lib[A-Za-z0-9_.+-]+\.so\.[0-9]+"' "$source_dir/platform/src/platform/lazy/lazy_library.cpp" |
    tr -d '"')"
  [ "$(wc -l <<<"$lazy_sonames")" -ge 6 ] || fail "the lazy loader's library table was not found: $lazy_sonames"
  for soname in $lazy_sonames; do
    path="$(awk -v n="$soname" '$1 == n && /x86-64|x86_64/ { print $NF; exit }' <<<"$library_cache")"
    [ -n "$path" ] || fail "the program loads $soname, which this machine cannot find"
    owner="$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null || true)"
    owner="${owner%%:*}"
    [ -n "$owner" ] || fail "no Debian package owns $soname"
    grep -Fxq "$owner" <<<"$depend_names" || fail "Depends lacks $owner (for $soname, loaded at run time): $depends"
  done

  # The menu entry, its icon and command, the metainfo.
  desktop="$root/usr/share/applications/org.dravik.zavi-ruzed.desktop"
  metainfo="$root/usr/share/metainfo/org.dravik.zavi-ruzed.metainfo.xml"
  desktop-file-validate "$desktop" || fail "desktop-file-validate refused the menu entry"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused the metainfo"
  grep -qx 'Name=Dravik Vozavavu' "$desktop" || fail "the menu entry is not named Dravik Vozavavu"
  exec_cmd="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
  # The file manager hands over the chosen files, which the program opens.
  grep -qx "Exec=$exec_cmd %F" "$desktop" || fail "the menu entry does not hand the program its files (%F)"
  [ -L "$root/usr/bin/$exec_cmd" ] || [ -x "$root/usr/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not in /usr/bin"
  icon="$(sed -n 's/^Icon=//p' "$desktop")"
  for size in 16 24 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon $icon"
    python3 - "$png" "$size" <<'EOF' || fail "the ${size}x${size} icon is not a ${size}x${size} PNG"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
size = int(sys.argv[2])
ok = data[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", data[16:24]) == (size, size)
sys.exit(0 if ok else 1)
EOF
  done
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
  grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $(basename "$desktop")"
  grep -q "<release version=\"$(dpkg-deb -f "$deb" Version)\"" "$metainfo" || fail "the metainfo's release is not the package's version"

  # Every file type of the entry is known: the system's database and the package's own definitions together,
  # and each kind of file the program opens maps to a type of the entry.
  mime="$work/mime"
  mkdir -p "$mime/packages"
  cp /usr/share/mime/packages/*.xml "$root/usr/share/mime/packages/org.dravik.zavi-ruzed.xml" "$mime/packages/"
  update-mime-database "$mime" || fail "update-mime-database refused the package's types"
  types="$(sed -n 's/^MimeType=//p' "$desktop")"
  IFS=';' read -r -a type_list <<<"$types"
  for t in "${type_list[@]}"; do
    [ -z "$t" ] || [ -f "$mime/$t.xml" ] || fail "the entry's type $t is defined nowhere"
  done
  samples="$work/samples"
  mkdir -p "$samples"
  # Each with its kind's first bytes, as a file manager sees them: the containers are zip files.
  python3 - "$samples" <<'PY'
import io, os, sys, zipfile
folder = sys.argv[1]
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as z:
    z.writestr("mimetype", "application/octet-stream")
for name in ("a.asice", "a.sce", "a.asics", "a.scs", "a.udf", "a.eyp", "a.eyps"):
    open(os.path.join(folder, name), "wb").write(buffer.getvalue())
open(os.path.join(folder, "a.pdf"), "wb").write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
open(os.path.join(folder, "a.xml"), "wb").write(b'<?xml version="1.0" encoding="UTF-8"?>\n<belge/>\n')
for name in ("a.p7s", "a.p7m"):
    open(os.path.join(folder, name), "wb").write(bytes.fromhex("3080060b2a864886f70d010910"))
PY
  for name in "$samples"/*; do
    t="$(XDG_DATA_HOME="$work/none" XDG_DATA_DIRS="$work" gio info -a standard::content-type "$name" |
         sed -n 's/.*standard::content-type: //p')"
    grep -Fq ";$t;" <<<";$types" || fail "$(basename "$name") is $t, which the entry does not list"
  done

  # lintian: no error. Its warnings are printed; the entry names its file code in Exec, so that warning is a fault.
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
  cat "$work/lintian.log"
  if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi
  if grep -q 'desktop-mime-but-no-exec-code' "$work/lintian.log"; then fail "lintian finds no file code in Exec"; fi

  # The child modes of the installed program.
  program="$root/usr/bin/dravik-zavi-ruzed"
  status=0
  "$program" --probe >"$work/probe.out" 2>&1 || status=$?
  [ "$status" -eq 2 ] && grep -q 'usage: --probe <module-path>' "$work/probe.out" ||
    fail "the installed program's probe mode answered $status: $(cat "$work/probe.out")"
  out="$(DRAVIK_PCSC_STATUS=1 "$program")" || fail "the installed program's reader-status mode failed"
  [[ "$out" == "<<DRAVIK_PCSC_BEGIN>>"*"<<DRAVIK_PCSC_END>>" ]] || fail "the reader-status mode wrote: $out"

  # The window, in a display, session bus and home of its own.
  mkdir -m 0700 "$work/home" "$work/run"
  DRAVIK_PACKAGE_INNER=1 HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$build" "$source_dir" "$work"
  # The unpacked copies are large; the package stays for a look.
  rm -rf "$work/root" "$work/out/_CPack_Packages"
  echo "package check: passed ($deb)"
  exit 0
fi

root="$work/root"
private="$root/usr/libexec/dravik-vozavavu"
trace="$work/trace.log"
# A program still running when the check fails ends with its whole session (its web processes included).
cleanup() {
  [ -z "${app:-}" ] || end_session "$app"
  [ -z "${wm:-}" ] || kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

openbox >/dev/null 2>&1 &
wm=$!
wait_for "the window manager" window_manager_up || fail "$waited_in_vain"

# Traced from the first instruction, following every process it starts.
cd "$HOME"
setsid strace -f -qq -o "$trace" -e trace=open,openat,execve,stat,newfstatat,access \
  "$root/usr/bin/dravik-zavi-ruzed" >"$work/program.log" 2>&1 &
app=$!
wait_watch="$app"
main_window() { wmctrl -l 2>/dev/null | awk '{ t=""; for (i=4;i<=NF;i++) t = t (i>4?" ":"") $i; if (t=="Dravik Vozavavu") f=1 } END { exit !f }'; }
wait_for "the installed program's main window" main_window ||
  { tail -n 40 "$work/program.log" >&2; fail "$waited_in_vain"; }

# The program's own process (strace's child) maps the package's window module.
program_pid="$(pgrep -P "$app" -x dravik-zavi-ruz || true)"
[ -n "$program_pid" ] || program_pid="$(pgrep -s "$app" -f "^$root/usr/bin/dravik-zavi-ruzed" | head -n 1)"
[ -n "$program_pid" ] || fail "the program's process was not found"
grep -q " $private/libdravik-web-shell.so$" "/proc/$program_pid/maps" ||
  fail "the program did not load the package's window module: $(grep -o '/[^ ]*web-shell[^ ]*' "/proc/$program_pid/maps" | sort -u)"
[ "$(readlink "/proc/$program_pid/exe")" = "$private/dravik-zavi-ruzed" ] || fail "the program runs as $(readlink "/proc/$program_pid/exe")"
end_session "$app"
wait_watch="" wait_for "the program's session to end" session_ended "$app" || fail "$waited_in_vain"
app=""

python3 "$here/trace_own_files.py" "$trace" "$root" "$build" "$source_dir" || fail "the traced start reached outside the package"
