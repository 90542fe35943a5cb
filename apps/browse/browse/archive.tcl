# The open archive: mounted read-only through the archive filesystem for reading members, its
# records read from the file for what the filesystem does not tell. One archive at a time:
# opening another unmounts the first.

namespace eval ::browse::archive {
    variable mountPoint /quillbox-browse-archive
    variable path ""         ;# the open archive's normalized path, or empty
    variable memberRoot ""   ;# where its members appear in the file system
    variable mountedHere 0   ;# 1 when this module mounted it (and so unmounts it)
    variable records {}      ;# the central directory's dict (centraldir::read)
}

# Opens `file`, closing the archive open before; fails with the reason (error code kept) and
# leaves nothing open then.
proc ::browse::archive::open {file} {
    variable mountPoint
    variable path
    variable memberRoot
    variable mountedHere
    variable records
    close
    set file [file normalize $file]
    set found [::browse::centraldir::read $file]
    if {[catch {zvfs::mount $file $mountPoint} message options]} {
        # An archive mounted already (the runtime's own, say) is read where it is.
        if {[lrange [dict get $options -errorcode] 0 1] ne {ZVFS MOUNTED}} {
            return -options $options $message
        }
        set memberRoot [string range $message [string length "already mounted at "] end]
        set mountedHere 0
    } else {
        set memberRoot $mountPoint
        set mountedHere 1
    }
    set path $file
    set records $found
    return $file
}

proc ::browse::archive::close {} {
    variable path
    variable mountedHere
    variable records
    if {$path ne "" && $mountedHere} {zvfs::unmount $path}
    set path ""
    set mountedHere 0
    set records {}
}

proc ::browse::archive::entries {} {
    variable records
    if {$records eq ""} {return {}}
    dict get $records entries
}

proc ::browse::archive::comment {} {
    variable records
    if {$records eq ""} {return ""}
    dict get $records comment
}

proc ::browse::archive::note {} {
    variable records
    if {$records eq ""} {return ""}
    dict get $records note
}

# The path through which a member's data is read. The filesystem drops empty, "." and ".."
# parts of stored names, so a name that climbs is read under the archive all the same.
proc ::browse::archive::memberPath {name} {
    variable memberRoot
    set parts [lsearch -all -inline -not -regexp [split $name /] {^\.{0,2}$}]
    return $memberRoot/[join $parts /]
}

# A member's bytes; fails with the filesystem's reason and error code.
proc ::browse::archive::readMember {name} {
    set channel [::open [memberPath $name] rb]
    try {
        return [::read $channel]
    } finally {
        ::close $channel
    }
}
