# quillbox-browse: look into ZIP archives, extract from them, and create, update, test and
# repair them, the archiver running beside the window.
#
#   quillbox-browse [ARCHIVE]                  open ARCHIVE, if given
#   quillbox-browse --screenshot FILE ARCHIVE  show ARCHIVE with a member's preview, save a
#                                              PNG of the window to FILE and exit (status 1,
#                                              and nothing saved, when ARCHIVE cannot be opened)
source [file join [file dirname [info script]] browse load.tcl]

proc ::browse::main {arguments} {
    ::browse::ui::build
    if {[lindex $arguments 0] eq "--screenshot" && [llength $arguments] == 3} {
        lassign $arguments - file archive
        if {![::browse::ui::openArchive $archive]} {
            puts stderr $::browse::ui::status
            exit 1
        }
        ::browse::showFirstText
        after idle [list after 300 [list apply {{file} {
            ::browse::ui::screenshot $file
            exit 0
        }} $file]]
        return
    }
    if {[lindex $arguments 0] eq "--"} {set arguments [lrange $arguments 1 end]}
    if {[llength $arguments] > 0} {::browse::ui::openArchive [lindex $arguments 0]}
}

# Opens the folder of the first text member and selects it, for a first look.
proc ::browse::showFirstText {} {
    set tree [::browse::ui::tree]
    dict for {item entry} $::browse::ui::items {
        if {$entry ne "" && ![dict get $entry directory] &&
            [string match *.tcl [dict get $entry name]]} {
            for {set parent [$tree parent $item]} {$parent ne ""} {set parent [$tree parent $parent]} {
                $tree item $parent -open 1
            }
            $tree selection set $item
            $tree see $item
            return
        }
    }
}

::browse::main $argv
