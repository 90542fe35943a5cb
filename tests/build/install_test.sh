#!/usr/bin/env bash
# `make install` into a DESTDIR, then `make uninstall`: the programs, manual pages and
# completion land where they belong and work from there, and uninstall leaves the tree as it
# was: empty, or with only what was there before.
#
# usage: install_test.sh SOURCE BUILD
set -euo pipefail
source=$1 build=$2
scratch=$(mktemp -d)
# The records of a real install from this build stay as they were: uninstall reads them.
records="install_files.txt install_folders.txt install_manifest.txt"
mkdir "$scratch/records"
for record in $records; do
    [ ! -e "$build/$record" ] || mv "$build/$record" "$scratch/records/"
done
restore_records() {
    for record in $records; do
        rm -f "$build/$record"
        [ ! -e "$scratch/records/$record" ] || mv "$scratch/records/$record" "$build/"
    done
    rm -rf "$scratch"
}
trap restore_records EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected="usr/local/bin/quillbox
usr/local/bin/quillbox-bare
usr/local/bin/quillbox-browse
usr/local/bin/quillbox-wrap
usr/local/bin/quillbox-zip
usr/local/share/applications/quillbox-browse.desktop
usr/local/share/bash-completion/completions/quillbox-zip
usr/local/share/man/man1/quillbox-bare.1
usr/local/share/man/man1/quillbox-browse.1
usr/local/share/man/man1/quillbox-wrap.1
usr/local/share/man/man1/quillbox-zip.1
usr/local/share/man/man1/quillbox.1"

# The install step of `make install` (which builds first).
install_into() { DESTDIR=$1 cmake --install "$build" --prefix /usr/local >/dev/null; }

# 1. An empty tree: everything installed, working, then gone again, folders included.
tree=$scratch/empty
mkdir "$tree"
install_into "$tree"
installed=$(cd "$tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files differ:"$'\n'"$installed"
for program in quillbox quillbox-bare quillbox-browse quillbox-wrap quillbox-zip; do
    [ -x "$tree/usr/local/bin/$program" ] || fail "$program is not executable"
done
for page in "$tree"/usr/local/share/man/man1/*.1; do
    warnings=$(man -l --warnings -E UTF-8 "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
done
# The menu entry starts the browser installed beside it.
grep -qx 'Exec=quillbox-browse %f' "$tree/usr/local/share/applications/quillbox-browse.desktop" ||
    fail "the desktop entry does not start quillbox-browse"
bash -c ". '$tree/usr/local/share/bash-completion/completions/quillbox-zip' && complete -p quillbox-zip" \
    >/dev/null || fail "the completion does not register"
# The installed quillbox-wrap finds the installed runtime beside it.
mkdir "$scratch/app"
echo 'exit 0' >"$scratch/app/main.tcl"
"$tree/usr/local/bin/quillbox-wrap" "$scratch/app" -o "$scratch/app.run" || fail "wrap failed"
cmp -n "$(stat -c %s "$tree/usr/local/bin/quillbox-bare")" "$scratch/app.run" \
    "$tree/usr/local/bin/quillbox" || fail "the wrapped file does not begin as the runtime does"
make -s -C "$source" uninstall BUILD="$build" >/dev/null
left=$(find "$tree" -mindepth 1)
[ -z "$left" ] || fail "uninstall left:"$'\n'"$left"

# 2. A tree that had a bin folder with a file of its own: both stay, the rest goes.
tree=$scratch/used
mkdir -p "$tree/usr/local/bin"
echo mine >"$tree/usr/local/bin/other-tool"
install_into "$tree"
install_into "$tree"  # a second install over the first changes nothing of what is removed
make -s -C "$source" uninstall BUILD="$build" >/dev/null
left=$(cd "$tree" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "./usr ./usr/local ./usr/local/bin ./usr/local/bin/other-tool " ] ||
    fail "uninstall left: $left"
echo "install and uninstall: ok"
