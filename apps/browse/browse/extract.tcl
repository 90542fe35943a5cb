# Extracting members to a folder: each file written with its data, its stored permissions and
# its modification time. A name that would land outside the folder (absolute, or climbing with
# "..", or through a symbolic link already in the folder) is refused, and so is a symbolic link
# stored in the archive: extraction makes files and folders only.

namespace eval ::browse::extract {}

# The path inside `folder` that member `name` goes to; fails with the reason it is refused.
proc ::browse::extract::target {folder name} {
    if {[string index $name 0] eq "/" || [string first \0 $name] >= 0} {
        return -code error -errorcode {BROWSE OUTSIDE} "$name: an absolute name"
    }
    set parts [lsearch -all -inline -not -exact [split $name /] ""]
    set parts [lsearch -all -inline -not -exact $parts .]
    if {".." in $parts} {
        return -code error -errorcode {BROWSE OUTSIDE} "$name: a name that leaves the folder"
    }
    if {[llength $parts] == 0} {
        return -code error -errorcode {BROWSE OUTSIDE} "$name: an empty name"
    }
    set path $folder
    foreach part $parts {
        set path [file join $path $part]
        if {![catch {file type $path} type] && $type eq "link"} {
            return -code error -errorcode {BROWSE OUTSIDE} \
                "$name: goes through the symbolic link $path"
        }
    }
    return $path
}

# Extracts `entries` (entry dicts of centraldir) to `folder`. Returns a dict: written (count),
# refused (list of reasons), failed (list of "name: reason").
proc ::browse::extract::members {folder entries} {
    file mkdir $folder
    set folder [file normalize $folder]
    set result [dict create written 0 refused {} failed {}]
    set folders {}
    foreach entry [lsort -command CompareNames $entries] {
        set name [dict get $entry name]
        if {[dict get $entry symlink]} {
            dict lappend result refused "$name: a symbolic link"
            continue
        }
        if {[catch {target $folder $name} path]} {
            dict lappend result refused $path
            continue
        }
        if {[catch {
            if {[dict get $entry directory]} {
                file mkdir $path
                lappend folders [list $path $entry]
            } else {
                WriteFile $path $name
                SetTimesAndMode $path $entry 0644
            }
        } message options]} {
            dict lappend result failed "$name: [Reason $message $options]"
            continue
        }
        dict incr result written
    }
    # Folders last, deepest first: their files would change their times, and a folder stored
    # without write permission would refuse them.
    foreach pair [lsort -decreasing -index 0 $folders] {
        lassign $pair path entry
        catch {SetTimesAndMode $path $entry 0755}
    }
    return $result
}

proc ::browse::extract::CompareNames {a b} {
    string compare [dict get $a name] [dict get $b name]
}

proc ::browse::extract::WriteFile {path name} {
    file mkdir [file dirname $path]
    set in [open [::browse::archive::memberPath $name] rb]
    try {
        set out [open $path {WRONLY CREAT TRUNC BINARY}]
        try {
            fcopy $in $out
        } finally {
            close $out
        }
    } finally {
        close $in
    }
}

proc ::browse::extract::SetTimesAndMode {path entry defaultMode} {
    set mode [dict get $entry mode]
    # Permission bits only: set-id bits of a stranger's archive are not kept.
    set permissions [expr {$mode eq "" ? $defaultMode : $mode & 0777}]
    file attributes $path -permissions [format 0%o $permissions]
    file mtime $path [dict get $entry mtime]
}

# The archive filesystem's reason, with its error code, for a member that cannot be read.
proc ::browse::extract::Reason {message options} {
    set code [dict get $options -errorcode]
    if {[lindex $code 0] eq "ZVFS"} {return "$message ([lrange $code 0 1])"}
    return $message
}
