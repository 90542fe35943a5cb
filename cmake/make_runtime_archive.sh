#!/usr/bin/env bash
# Makes the runtime: a copy of the bare executable with its ZIP archive appended, written by the
# project's own archiver.
#
# usage: make_runtime_archive.sh BARE QUILLBOX-ZIP OUTPUT STAGING TCL-LIBRARY TK-LIBRARY SCRIPT...
#
# The archive holds Tcl's library under tcl8.6/, Tk's under tk8.6/, a directory entry for every
# folder, and the start-up scripts at the top level. Scripts are stored: every start sources a
# few hundred KB of them, and inflating them costs more than reading the larger file. Encodings,
# message catalogues and images, of which a start reads little or nothing, are deflated. Offsets
# count from the start of the whole file and there is no archive comment: that is what the
# runtime mounts. Two builds from the same tree give the same bytes: members come in byte order
# of their names, carry one fixed time (SOURCE_DATE_EPOCH when set) and no owner or Unix time
# fields. The libraries are copied into STAGING first, where some of their files are edited.
set -euo pipefail
[ $# -ge 6 ] || { echo "usage: $0 BARE QUILLBOX-ZIP OUTPUT STAGING TCL-LIBRARY TK-LIBRARY SCRIPT..." >&2; exit 2; }
# Sets the variable named $1 to path $2 made absolute.
absolute() { if [[ $2 == /* ]]; then printf -v "$1" %s "$2"; else printf -v "$1" %s "$PWD/$2"; fi; }
absolute bare "$1"
absolute zip "$2"
absolute output "$3"
absolute staging "$4"
tcl_library=$5 tk_library=$6
shift 6
here=${BASH_SOURCE[0]%/*}
[[ $here == "${BASH_SOURCE[0]}" ]] && here=.
absolute edits "$here/packed_edits"
member_time=${SOURCE_DATE_EPOCH:-1577836800} # 2020-01-01 00:00 UTC
export TZ=UTC LC_ALL=C # member times are written as local times
umask 022             # members keep the modes of the copied files

# Packed files that differ from Tcl's and Tk's: member, the file holding the old text and the
# file holding the new one. Each old text is expected exactly once; a member's edits apply in
# order.
packed_edits=(
    # Every package search stays inside the archive from the start: the runtime's start-up
    # scripts set the final search paths, but Tk's start reads tclIndex files and requires
    # msgcat before any of them runs.
    tcl8.6/init.tcl init-auto-path.old init-auto-path.new
    # Debian's tm.tcl hard-wires the host's module folders, and adds folders beside the library
    # and the executable, and from TCL8.6_TM_PATH. The packed copy looks in the archive only: in
    # tcl8/ beside the library, where Debian keeps the modules too.
    tcl8.6/tm.tcl tm-module-paths.old tm-module-paths.new
    tcl8.6/tm.tcl tm-defaults.old tm-defaults.new
    tcl8.6/tm.tcl tm-roots.old tm-roots.new
    # Tk's console script ends by building the console's window; the packed copy builds it when
    # the console is first used (console_on_demand.tcl).
    tk8.6/console.tcl console-init.old ../console_on_demand.tcl
    # The console's interpreter needs Tk's class bindings and Ttk only once its window is built.
    # While the runtime starts it (QUILLBOX_CONSOLE_STARTING holds the runtime's pid), tk.tcl
    # leaves them to ::tk::SourceWidgetScripts, which console_on_demand.tcl calls; every other
    # interpreter loads them at once, as Tk always does.
    tk8.6/tk.tcl tk-class-bindings.old tk-class-bindings.new
    tk8.6/tk.tcl tk-ttk.old tk-ttk.new
)

# Applies the edits: arguments in threes, a staged member and the files holding the old and the
# new text. Each member is read once, edited in memory and written back once.
apply_edits() {
    awk 'function whole(path,   text, record) {
            text = ""
            while ((getline record < path) > 0) text = text record
            close(path)
            return text
        }
        BEGIN {
            RS = "\001"  # no such byte in a script: a file is one record
            for (i = 1; i < ARGC; i += 3) {
                member = ARGV[i]
                if (!(member in edited)) edited[member] = whole(member)
                old = whole(ARGV[i + 1])
                at = index(edited[member], old)
                if (at == 0 || index(substr(edited[member], at + 1), old) != 0) {
                    printf "%s: the text of %s is not there exactly once, cannot adapt it\n",
                        member, ARGV[i + 1] > "/dev/stderr"
                    exit 1
                }
                edited[member] = substr(edited[member], 1, at - 1) whole(ARGV[i + 2]) \
                    substr(edited[member], at + length(old))
            }
            for (member in edited) {
                printf "%s", edited[member] > member
                close(member)
            }
            exit 0
        }' "$@"
}

rm -rf "$staging"
mkdir -p "$staging"
cp -R "$tcl_library/." "$staging/tcl8.6"
cp -R "$tk_library/." "$staging/tk8.6"
cp "$@" "$staging/"
edit_arguments=()
for ((i = 0; i < ${#packed_edits[@]}; i += 3)); do
    member=$staging/${packed_edits[i]}
    # Written in place: a link to the host's file would be written through.
    [ -f "$member" ] && [ ! -L "$member" ] || { echo "$member: not a regular file" >&2; exit 1; }
    edit_arguments+=("$member" "$edits/${packed_edits[i + 1]}" "$edits/${packed_edits[i + 2]}")
done
apply_edits "${edit_arguments[@]}"
scripts=("${@##*/}")

# Folders (named with a final '/') and files in byte order of their names, links to files
# included; links to folders and dangling links (such as Debian's tk8.6/demos) are left out.
cd "$staging"
shopt -s globstar nullglob
names=()
for path in tcl8.6/** tk8.6/**; do
    if [[ -L $path && (-d $path || ! -e $path) ]]; then
        continue
    elif [[ -d $path && $path != */ ]]; then
        names+=("$path/")
    else
        names+=("$path")
    fi
done
names+=("${scripts[@]}")
touch -h -d "@$member_time" "${names[@]}"

# The first member is written as an archive of its own and put behind the executable; the rest
# are added in place (-g), while -A moves the first member's offset by the executable's length.
# So every offset counts from the start of the file, and the executable is copied only once.
seed=$staging/.seed.zip partial=$output.partial
"$zip" -q -X "$seed" "${names[0]}"
cp "$bare" "$partial"
cat "$seed" >>"$partial"
"$zip" -q -A -g -X -n .tcl:.tm:tclIndex "$partial" "${names[@]:1}"
mv -f "$partial" "$output"
