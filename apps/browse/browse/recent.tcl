# The archives opened last, newest first, kept in a small file of the user's configuration
# folder ($XDG_CONFIG_HOME/quillbox-browse/recent, else ~/.config/quillbox-browse/recent).

namespace eval ::browse::recent {
    variable limit 10
}

proc ::browse::recent::storePath {} {
    global env
    if {[info exists env(XDG_CONFIG_HOME)] && [file pathtype $env(XDG_CONFIG_HOME)] eq "absolute"} {
        set base $env(XDG_CONFIG_HOME)
    } else {
        set base [file join [file normalize ~] .config]
    }
    return [file join $base quillbox-browse recent]
}

proc ::browse::recent::archives {} {
    if {[catch {open [storePath]} channel]} {return {}}
    try {
        fconfigure $channel -encoding utf-8
        return [lsearch -all -inline -not -exact [split [read $channel] \n] ""]
    } finally {
        close $channel
    }
}

# Puts `path` first and returns the list; an unwritable configuration folder only loses it.
proc ::browse::recent::add {path} {
    variable limit
    set paths [linsert [lsearch -all -inline -not -exact [archives] $path] 0 $path]
    set paths [lrange $paths 0 [expr {$limit - 1}]]
    set target [storePath]
    catch {
        file mkdir [file dirname $target]
        # Written beside and renamed, so a reader never sees half a list.
        set partial $target.[pid]
        set channel [open $partial w]
        fconfigure $channel -encoding utf-8
        puts -nonewline $channel [join $paths \n]\n
        close $channel
        file rename -force $partial $target
    }
    return $paths
}
