# First start-up script: sets the package searches of the application, inside the runtime's
# archive.
#
# A self-contained application must never pick a package up from the host. The packed init.tcl
# and tm.tcl already leave out the host's folders that Tcl's start would add to auto_path
# (tcl_pkgPath, TCLLIBPATH, the folder next to the executable) and to the module path (Debian's
# hard-wired folders); this script adds the application's own folder and rebuilds both lists
# from archive folders only:
#
#   module path   /lib (the application's .tm modules), /tcl8.6/tcl8 (msgcat, tcltest, http ...)
#   auto_path     /lib, the other archive folders, /tcl8.6 (always last)
#   tcl_pkgPath   /lib: extensions that look for their own scripts in tcl_pkgPath (Itcl looks
#                 for itcl4.x/itcl.tcl there) find the copies bundled in the application
#
# The application's own packages therefore need no line in its scripts: a pkgIndex.tcl package
# goes into /lib/<name>/ and a module into /lib/<name>-<version>.tm. The archive needs directory
# entries for these folders (the archive filesystem knows only directories it has entries for).
# A script that wants a host folder after all adds it to auto_path or ::tcl::tm::path itself.
#
# An archive directory that also exists on disk (/lib of a wrapped application, on most hosts)
# lists the disk's names too. Package searches therefore run with quillbox::archiveOnly, which
# keeps the disk out of the archive's directories; a host folder added to the searches is read
# as usual.

namespace eval ::quillbox::modules {
    variable tclLibrary $::tcl_library
    variable appLibrary /lib
}

# Returns 1 when the path names a member (file or directory) of a mounted archive.
proc ::quillbox::modules::InArchive {path} {
    expr {[lindex [file system $path] 0] eq "zvfs"}
}

# Returns the new auto_path: the archive folders of the current one, the application's first
# (earlier folders win when two offer the same version) and Tcl's library last.
proc ::quillbox::modules::ArchiveAutoPath {} {
    variable tclLibrary
    variable appLibrary
    set path {}
    if {[InArchive $appLibrary]} {
        lappend path $appLibrary
    }
    foreach dir $::auto_path {
        if {$dir ni $path && $dir ne $tclLibrary && [InArchive $dir]} {
            lappend path $dir
        }
    }
    lappend path $tclLibrary
}

# Replaces the module path with the archive's module folders, the application's first.
proc ::quillbox::modules::UseArchiveModulePath {} {
    variable tclLibrary
    variable appLibrary
    ::tcl::tm::path remove {*}[::tcl::tm::path list]
    # Each added folder goes to the front.
    ::tcl::tm::path add [file join $tclLibrary tcl8]
    if {[InArchive $appLibrary]} {
        ::tcl::tm::path add $appLibrary
    }
}

# Drops what earlier searches registered for packages that are not loaded yet: those searches
# ran before the application's folder was searched first, and a later package require must
# search again.
proc ::quillbox::modules::ForgetUnloadedPackages {} {
    foreach name [package names] {
        if {[package provide $name] eq ""} {
            package forget $name
        }
    }
}

# Runs the package search that Tcl asks for, with its handler, without the disk's names in
# archive directories.
proc ::quillbox::modules::SearchArchives {handler args} {
    quillbox::archiveOnly [list uplevel #0 [list {*}$handler {*}$args]]
}

# auto_path first: loading the module-path commands reads the tclIndex files of auto_path.
set ::auto_path [::quillbox::modules::ArchiveAutoPath]
set ::tcl_pkgPath [lsearch -all -inline $::auto_path $::quillbox::modules::appLibrary]
::quillbox::modules::UseArchiveModulePath
::quillbox::modules::ForgetUnloadedPackages
package unknown [list ::quillbox::modules::SearchArchives [package unknown]]
