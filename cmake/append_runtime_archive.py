#!/usr/bin/env python3
"""Make the runtime: copy the bare executable and append its ZIP archive.

zipfile in append mode on a non-ZIP file writes local-header offsets counted
from the start of the whole file, which is what the runtime's mount expects;
no archive comment is written.
"""
import argparse
import os
import shutil
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

def console_on_demand():
    with open(os.path.join(HERE, "console_on_demand.tcl"), "rb") as f:
        return f.read()


# Tk's own loading of its class bindings and of Ttk, as tk.tcl has them.
TK_CLASS_BINDINGS = b"""    namespace eval ::tk {
\tSourceLibFile icons
\tSourceLibFile button
\tSourceLibFile entry
\tSourceLibFile listbox
\tSourceLibFile menu
\tSourceLibFile panedwindow
\tSourceLibFile scale
\tSourceLibFile scrlbar
\tSourceLibFile spinbox
\tSourceLibFile text
    }
"""
TK_TTK = b"""if {$::ttk::library ne ""} {
    uplevel \\#0 [list source -encoding utf-8 $::ttk::library/ttk.tcl]
}"""

# Tcl's own auto_path: TCLLIBPATH, the library and its parent folder, ../lib beside the
# executable and the package folders compiled into Tcl, all but the library outside the archive.
TCL_AUTO_PATH = b"""if {![info exists auto_path]} {
    if {[info exists env(TCLLIBPATH)] && (![interp issafe])} {
	set auto_path $env(TCLLIBPATH)
    } else {
	set auto_path ""
    }
}
namespace eval tcl {
    if {![interp issafe]} {
	variable Dir
	foreach Dir [list $::tcl_library [file dirname $::tcl_library]] {
	    if {$Dir ni $::auto_path} {
		lappend ::auto_path $Dir
	    }
	}
	set Dir [file join [file dirname [file dirname \\
		[info nameofexecutable]]] lib]
	if {$Dir ni $::auto_path} {
	    lappend ::auto_path $Dir
	}
	if {[info exists ::tcl_pkgPath]} { catch {
	    foreach Dir $::tcl_pkgPath {
		if {$Dir ni $::auto_path} {
		    lappend ::auto_path $Dir
		}
	    }
	}}
"""
ARCHIVE_AUTO_PATH = b"""# Packed with the runtime: packages come from the archive only, so auto_path starts as the
# library alone. An auto_path set before Tcl_Init stays as it is: the runtime's main
# interpreter sets it empty and appends the library itself once Tcl_Init returns.
if {![info exists auto_path]} {
    if {![interp issafe]} {
	set auto_path [list $::tcl_library]
    } else {
	set auto_path ""
    }
}
# Tk's start finds tk.tcl with tcl_findLibrary, which the autoloader would load from the
# tclIndex files of auto_path; the runtime's start-up scripts set auto_path after that, so the
# first autoload after them would read the library's tclIndex again. Where env(TK_LIBRARY)
# names Tk's library, as the runtime's start does, Tk_Init sources tk.tcl from there directly
# (Tk runs a tkInit defined before it instead of its own).
if {![interp issafe]} {
    proc tkInit {} {
	global tk_library tk_version tk_patchLevel env
	rename tkInit {}
	if {[info exists env(TK_LIBRARY)]
		&& [file exists [file join $env(TK_LIBRARY) tk.tcl]]} {
	    set tk_library $env(TK_LIBRARY)
	    uplevel #0 [list source [file join $tk_library tk.tcl]]
	    return
	}
	tcl_findLibrary tk $tk_version $tk_patchLevel tk.tcl TK_LIBRARY tk_library
    }
}
namespace eval tcl {
    if {![interp issafe]} {
	variable Dir
"""

# Packed files that differ from Tcl's and Tk's: (old text, new text) pairs, each old text
# expected exactly once.
PACKED_EDITS = {
    # Every package search stays inside the archive from the start: the runtime's start-up
    # scripts set the final search paths, but Tk's start reads tclIndex files and requires
    # msgcat before any of them runs.
    "tcl8.6/init.tcl": (
        (TCL_AUTO_PATH, ARCHIVE_AUTO_PATH),
    ),
    # Debian's tm.tcl hard-wires the host's module folders, and adds folders beside the library
    # and the executable, and from TCL8.6_TM_PATH. The packed copy looks in the archive only: in
    # tcl8/ beside the library, where Debian keeps the modules too.
    "tcl8.6/tm.tcl": (
        (b"variable paths {/usr/share/tcltk/tcl8.6/tcl8}", b"variable paths {}"),
        (b"if {![interp issafe]} {::tcl::tm::Defaults}\n", b""),
        (b"::tcl::tm::roots {/usr/lib/tcltk /usr/share/tcltk}",
         b"::tcl::tm::path add [file join [info library] tcl8]"),
    ),
    # Tk's console script ends by building the console's window; the packed copy builds it
    # when the console is first used (console_on_demand.tcl).
    "tk8.6/console.tcl": (
        (b"\n::tk::ConsoleInit\n", b"\n" + console_on_demand()),
    ),
    # The console's interpreter needs Tk's class bindings and Ttk only once its window is built.
    # While the runtime starts it (QUILLBOX_CONSOLE_STARTING holds the runtime's pid), tk.tcl
    # leaves them to ::tk::SourceWidgetScripts, which console_on_demand.tcl calls; every other
    # interpreter loads them at once, as Tk always does.
    "tk8.6/tk.tcl": (
        (TK_CLASS_BINDINGS, b"""    proc ::tk::SourceClassBindings {} {
""" + TK_CLASS_BINDINGS + b"""    }
    proc ::tk::IsConsoleStarting {} {
\texpr {[info exists ::env(QUILLBOX_CONSOLE_STARTING)]
\t    && $::env(QUILLBOX_CONSOLE_STARTING) eq [pid]}
    }
    if {![::tk::IsConsoleStarting]} {
\t::tk::SourceClassBindings
    }
"""),
        (TK_TTK, b"proc ::tk::SourceTtk {} {\n" + TK_TTK + b"""
}
proc ::tk::SourceWidgetScripts {} {
    ::tk::SourceClassBindings
    ::tk::SourceTtk
}
if {![::tk::IsConsoleStarting]} {
    ::tk::SourceTtk
}"""),
    ),
}


def compression_for(name):
    """Scripts are stored: every start sources a few hundred KB of them, and inflating them
    costs more than reading the larger file. Encodings, message catalogues and images, of which
    a start reads little or nothing, are deflated."""
    script = name.endswith((".tcl", ".tm")) or os.path.basename(name) == "tclIndex"
    return zipfile.ZIP_STORED if script else zipfile.ZIP_DEFLATED


def add_file(archive, path, name):
    """Adds one file, with the edits that its archive name calls for."""
    edits = PACKED_EDITS.get(name)
    if not edits:
        archive.write(path, name, compress_type=compression_for(name))
        return
    with open(path, "rb") as f:
        data = f.read()
    for old, new in edits:
        if data.count(old) != 1:
            raise SystemExit(f"{path}: expected text not found once, cannot adapt it: {old!r}")
        data = data.replace(old, new)
    archive.writestr(zipfile.ZipInfo.from_file(path, name), data,
                     compress_type=compression_for(name))


def add_tree(archive, root, prefix):
    """Adds every directory (as an entry of its own) and file under root."""
    for directory, subdirs, files in os.walk(root):
        subdirs.sort()
        relative = os.path.relpath(directory, root)
        name = prefix if relative == "." else f"{prefix}/{relative}"
        archive.writestr(zipfile.ZipInfo(name + "/"), b"")
        for file_name in sorted(files):
            path = os.path.join(directory, file_name)
            if not os.path.isfile(path):  # a dangling link, such as Debian's tk8.6/demos
                continue
            add_file(archive, path, f"{name}/{file_name}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--tcl", required=True)
    parser.add_argument("--tk", required=True)
    parser.add_argument("scripts", nargs="*")
    args = parser.parse_args()

    partial = args.output + ".partial"
    shutil.copyfile(args.executable, partial)
    with zipfile.ZipFile(partial, "a", compression=zipfile.ZIP_DEFLATED) as archive:
        add_tree(archive, args.tcl, "tcl8.6")
        add_tree(archive, args.tk, "tk8.6")
        for script in args.scripts:
            archive.write(script, os.path.basename(script), compress_type=compression_for(script))
    os.chmod(partial, 0o755)
    os.replace(partial, args.output)


if __name__ == "__main__":
    main()
