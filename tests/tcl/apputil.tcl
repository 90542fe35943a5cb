# Helpers of the suites that start the runtime as a separate process: running a command with
# its exit status and both output streams, writing scripts, building wrapped applications and
# runtimes with a changed archive, and hiding the host's Tcl/Tk installation from a process.

namespace eval ::apputil {
    variable counter 0
    # The host folders that hold Debian's Tcl and Tk libraries and packages.
    variable hostTclFolders {/usr/share/tcltk /usr/lib/tcltk}
}

# Runs a command (exec words; stdin is empty unless the words redirect it). Returns a dict with
# status (the exit status), stdout and stderr (without a final newline).
proc ::apputil::run {args} {
    variable counter
    set errFile [file join [::testutil::scratch] stderr-[incr counter]]
    if {[lsearch -glob $args <*] < 0} {
        lappend args < /dev/null
    }
    set status 0
    if {[catch {exec {*}$args 2> $errFile} stdout options]} {
        lassign [dict get $options -errorcode] kind pid code
        if {$kind ne "CHILDSTATUS"} {
            return -options $options $stdout
        }
        set status $code
        # exec appends its own note about the status to the output.
        set stdout [regsub {\n?child process exited abnormally$} $stdout {}]
    }
    set f [open $errFile]
    set stderr [read -nonewline $f]
    close $f
    dict create status $status stdout $stdout stderr $stderr
}

# Writes text as UTF-8 into a file of the scratch folder; returns the file's path.
proc ::apputil::writeFile {relative text} {
    set path [file join [::testutil::scratch] $relative]
    file mkdir [file dirname $path]
    set f [open $path w]
    fconfigure $f -encoding utf-8
    puts -nonewline $f $text
    close $f
    return $path
}

# Builds a wrapped application named `name`: a copy of the runtime (or of the given one) whose
# archive also holds the files of `files` (a dict of archive path -> content). Returns the
# executable's path.
proc ::apputil::wrap {name files {runtime {}}} {
    if {$runtime eq ""} {
        set runtime $::testutil::runtime
    }
    set tree [file join [::testutil::scratch] $name-tree]
    file delete -force $tree
    dict for {relative text} $files {
        writeFile [file join $name-tree $relative] $text
    }
    set executable [file join [::testutil::scratch] $name]
    exec [file join $::testutil::build quillbox-wrap] $tree -o $executable --runtime $runtime
    return $executable
}

# Copies the bare executable and appends the runtime's archive to it, member by member, with
# changes: pairs of a member name and its new content, "-" taking the member out. Offsets count
# from the start of the file, as zipfile writes them when appending to a file that is no
# archive. Returns the path of the runtime made, named `name`.
proc ::apputil::variant {name changes} {
    set output [file join [::testutil::scratch] $name]
    exec python3 -c {
import os, shutil, sys, zipfile
runtime, bare, output = sys.argv[1:4]
changes = dict(zip(sys.argv[4::2], sys.argv[5::2]))
shutil.copyfile(bare, output)
with zipfile.ZipFile(runtime) as source, zipfile.ZipFile(output, "a") as target:
    for member in source.infolist():
        change = changes.get(member.filename)
        if change == "-":
            continue
        data = source.read(member) if change is None else change.encode()
        target.writestr(member, data, compress_type=member.compress_type)
os.chmod(output, 0o755)
} $::testutil::runtime [file join $::testutil::build bare quillbox-bare] $output {*}$changes
    return $output
}

# Returns the command words that run `args` with the host's Tcl/Tk folders hidden behind empty
# file systems, in a mount namespace of its own.
proc ::apputil::withoutHostTcl {args} {
    variable hostTclFolders
    set mounts [join [lmap folder $hostTclFolders {
        format {mount -t tmpfs quillbox-test %s} $folder
    }] " && "]
    list unshare -m sh -c "$mounts && exec \"\$@\"" sh {*}$args
}

# True when this process may hide folders in a mount namespace of its own.
tcltest::testConstraint hostTclHideable [expr {
    ![catch {exec {*}[::apputil::withoutHostTcl test ! -e /usr/share/tcltk/tcl8.6/init.tcl]}]
}]
# True when strace is installed and may trace (containers often forbid it).
tcltest::testConstraint strace [expr {
    [auto_execok strace] ne "" && ![catch {exec strace -f -qq -o /dev/null true}]
}]
