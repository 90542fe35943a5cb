// The script that quillbox-wrap runs in a host tclsh to find what packages need. It is kept
// apart from the C++ that runs it so that it reads as Tcl.
#include "cli/quillbox_wrap/package_trace_script.h"

namespace quillbox::cli {

// The script splits its arguments at "--". Extra folders go first in auto_path, followed by the
// existing auto_path and the standard Tcl folders, keeping only directories that exist and adding
// none twice. Module paths are added in reverse order because each add puts its folder in front. A
// Tcl outside 8.6 gets one error line per name. Otherwise the script traces package (on enter) and
// source and load (on leave), then requires each name in turn. Before each require it notes the
// packages already present and clears the list of used files. A require that fails emits an error
// line that names the searched roots or suggests a display.
const char kPackageTraceScript[] =
    R"tcl(# Loads the packages named before "--" as an application would, with `source`, `load` and
# `package ifneeded` traced, and reports what loading them really used.
namespace eval ::quillboxWrap {
    variable registered [dict create]
    variable used {}
    variable runtimePackages {Tcl Tk Ttk TclOO tcl::oo zlib}
    variable bundledSoFar [dict create]  ;# package -> {version requested destination}
}

proc ::quillboxWrap::emit {args} {
    set fields {}
    foreach field $args {
        lappend fields [binary encode hex [encoding convertto [encoding system] $field]]
    }
    # Flushed at once: what was found so far still arrives if a later load crashes the process.
    puts stdout "quillbox-wrap-trace\t[join $fields \t]"
    flush stdout
}

proc ::quillboxWrap::onPackage {command op} {
    variable registered
    if {[lindex $command 1] eq "ifneeded" && [llength $command] == 5} {
        dict set registered [lrange $command 2 3] [info script]
    }
}

# Records the files that `source` and `load` really read; index files read by the package
# search and attempts that failed are not part of what a package needs.
proc ::quillboxWrap::onFile {command code result op} {
    variable used
    if {$code ni {0 2}} return
    switch -- [lindex $command 0] {
        source {
            set file [lindex $command end]
            if {[file tail $file] ne "pkgIndex.tcl"} {lappend used $file}
        }
        load {
            if {[lindex $command 1] ne ""} {lappend used [lindex $command 1]}
        }
    }
}

proc ::quillboxWrap::inside {path folder} {
    set path [file split $path]
    set folder [file split $folder]
    expr {[llength $path] > [llength $folder]
        && [lrange $path 0 [llength $folder]-1] eq $folder}
}

proc ::quillboxWrap::setSearchPath {extra} {
    set folders $extra
    foreach folder [list {*}$::auto_path \
            /usr/local/share/tcltk /usr/local/lib/tcltk /usr/share/tcltk /usr/lib/tcltk \
            {*}[glob -nocomplain -types d /usr/lib/tcltk/*-linux-*] /usr/lib/tcl8.6 /usr/share/tcl8.6] {
        if {[file isdirectory $folder] && $folder ni $folders} {lappend folders $folder}
    }
    set ::auto_path $folders
    variable roots [lmap folder $folders {file normalize $folder}]
    foreach folder [lreverse $extra] {catch {::tcl::tm::path add $folder}}
    foreach folder {/usr/local/share/tcltk/tcl8/8.6 /usr/local/lib/tcltk/tcl8/8.6} {
        if {[file isdirectory $folder]} {catch {::tcl::tm::path add $folder}}
    }
}

proc ::quillboxWrap::insideAny {path folders} {
    foreach folder $folders {
        if {[inside $path $folder]} {return 1}
    }
    return 0
}

# The module file that `script` sources, or "".
proc ::quillboxWrap::moduleFile {script} {
    variable used
    foreach file $used {
        if {[file extension $file] eq ".tm" && [string first $file $script] >= 0} {
            return [file normalize $file]
        }
    }
    return ""
}

# The module folder that holds `file`, or "".
proc ::quillboxWrap::moduleRoot {file} {
    foreach root [::tcl::tm::path list] {
        if {[inside $file [file normalize $root]]} {return [file normalize $root]}
    }
    return ""
}

# Where the runtime's own scripts are: anything loaded from there is in every application.
proc ::quillboxWrap::ownFolders {} {
    set folders [list [file normalize [info library]]]
    if {[info exists ::tk_library]} {lappend folders [file normalize $::tk_library]}
    return $folders
}

# Reports what `name` needed; `loaded` is the dict of packages present before it was required.
proc ::quillboxWrap::report {name loaded} {
    variable registered
    variable used
    variable runtimePackages
    variable roots
    set own [ownFolders]
    set units [dict create]     ;# destination -> {kind source indexFolder}
    set scripts [dict create]   ;# destination -> {package version script ...}
    set ownScripts {}
    set bundled {}
    foreach package [lsort [package names]] {
        set version [package provide $package]
        if {$version eq "" || [dict exists $loaded $package]} continue
        set script [package ifneeded $package $version]
        set index [expr {[dict exists $registered [list $package $version]]
            ? [dict get $registered [list $package $version]] : ""}]
        if {$package in $runtimePackages} {
            lappend ownScripts $script
            continue
        }
        if {[file tail $index] eq "pkgIndex.tcl"} {
            set folder [file normalize [file dirname $index]]
            if {$folder in $own || [insideAny $folder $own]} {
                lappend ownScripts $script
                continue
            }
            if {$folder in $roots} {
                error "$package $version is indexed by $index, which covers a whole package folder"
            }
            set destination lib/[file tail $folder]
            if {[dict exists $units $destination]
                    && [lindex [dict get $units $destination] 1] ne $folder} {
                error "two package folders would both be $destination:\
                    [lindex [dict get $units $destination] 1] and $folder"
            }
            dict set units $destination [list folder $folder [file dirname $index]]
            dict lappend scripts $destination $package $version $script
            lappend bundled $package $version $destination
        } elseif {[set file [moduleFile $script]] ne ""} {
            set root [moduleRoot $file]
            if {$root eq "" || [insideAny $file $own]} {
                lappend ownScripts $script
                continue
            }
            set destination lib/[join [lrange [file split $file] [llength [file split $root]] end] /]
            dict set units $destination [list module $file ""]
            lappend bundled $package $version $destination
        }
    }
    variable bundledSoFar
    if {![llength $bundled]} {
        if {[dict exists $bundledSoFar $name]} {
            lassign [dict get $bundledSoFar $name] version requested destination
            emit bundled $name $version $name $destination
        } else {
            emit own $name
        }
        return
    }
    # Every file that loading used must travel with a unit, or be one the runtime carries.
    set extras [dict create]
    foreach path [lsort -unique $used] {
        set normal [file normalize $path]
        set placed [insideAny $normal $own]
        foreach script $ownScripts {
            if {[string first $path $script] >= 0} {set placed 1}
        }
        dict for {destination unit} $units {
            lassign $unit kind source
            if {($kind eq "folder" && [inside $normal $source]) || ($kind eq "module" && $normal eq $source)} {
                set placed 1
            }
        }
        if {$placed} continue
        # A library that an index names by its full path outside its folder goes into the folder.
        dict for {destination entries} $scripts {
            foreach {package version script} $entries {
                if {!$placed && [string first $path $script] >= 0} {
                    dict lappend extras $destination $path
                    set placed 1
                }
            }
        }
        if {!$placed} {
            error "loading it uses $normal, which is in no package folder"
        }
    }
    dict for {destination unit} $units {
        lassign $unit kind source indexFolder
        emit unit $kind $source $destination
        if {![dict exists $extras $destination]} continue
        set text "\n# The bundled copies of the libraries that the lines above name by their host path.\n"
        foreach path [dict get $extras $destination] {
            emit extra $destination $path
        }
        foreach {package version script} [dict get $scripts $destination] {
            set map {}
            foreach path [dict get $extras $destination] {
                lappend map $path @DIR@/[file tail $path]
            }
            set moved [string map [list {*}$map $indexFolder @DIR@] $script]
            if {$moved ne $script} {
                append text "package ifneeded [list $package $version]\
                    \[string map \[list @DIR@ \$dir\] [list $moved]\]\n"
            }
        }
        emit index $destination $text
    }
    foreach {package version destination} $bundled {
        emit bundled $package $version $name $destination
        dict set bundledSoFar $package [list $version $name $destination]
    }
}

proc ::quillboxWrap::run {arguments} {
    variable used
    variable roots
    set at [lsearch -exact $arguments --]
    set names [lrange $arguments 0 $at-1]
    setSearchPath [lrange $arguments $at+1 end]
    if {![package vsatisfies [info patchlevel] 8.6-8.7]} {
        foreach name $names {
            emit error $name "[info nameofexecutable] runs Tcl [info patchlevel]; the runtime's packages need a Tcl 8.6"
        }
        return
    }
    trace add execution package enter ::quillboxWrap::onPackage
    trace add execution source leave ::quillboxWrap::onFile
    trace add execution load leave ::quillboxWrap::onFile
    foreach name $names {
        set loaded [dict create]
        foreach package [package names] {
            if {[package provide $package] ne ""} {dict set loaded $package 1}
        }
        set used {}
        if {[catch {package require $name} message]} {
            if {[string match "can't find package *" $message]} {
                emit error $name "no such package is installed (searched: [join $roots {, }])"
            } else {
                if {[package provide Tk] eq "" && [string match *display* $message]} {
                    append message "; a package that uses Tk loads only on an X display, so\
                        quillbox-wrap needs one (DISPLAY) to bundle it"
                }
                emit error $name "loading it failed: $message"
            }
            continue
        }
        if {[catch {report $name $loaded} message]} {
            emit error $name $message
        }
    }
}

::quillboxWrap::run $argv
exit 0
)tcl";

}  // namespace quillbox::cli
