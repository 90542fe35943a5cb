# Archiver runs in the background (quillbox::makeZIPInBackground): creating an archive from a
# folder, updating one from a folder, testing one and repairing one into a new file. One run at
# a time; its lines move a progress count and go to a listener, which also hears the end.

namespace eval ::browse::jobs {
    variable id ""         ;# the run going, or empty
    variable kind ""       ;# create, update, test or repair
    variable archive ""    ;# the archive the run writes (a repair: the new file) or tests
    variable progress 0    ;# entries the run has reported so far
    variable total 0       ;# entries it is expected to report; 0 when unknown
    variable listener {}   ;# command prefix: called with "started KIND", "line TEXT", "ended KIND CODE ARCHIVE"
    # The lines of a run that mark one entry done.
    variable entryLine {^\s*(adding|updating|freshening|copying|deleting):}
}

# Archives `folder`, named by its own name and the paths below it, into `archive`.
proc ::browse::jobs::create {folder archive} {
    set folder [file normalize $folder]
    set archive [file normalize $archive]
    Start create $archive $archive [file dirname $folder] \
        [list -r [file tail $folder]] [CountTree $folder]
}

# Adds the files of `folder` that the archive lacks or holds older copies of.
proc ::browse::jobs::update {archive folder} {
    set folder [file normalize $folder]
    set archive [file normalize $archive]
    Start update $archive $archive [file dirname $folder] \
        [list -u -r [file tail $folder]] [CountTree $folder]
}

# Tests the archive as it is, with the archiver's check (-T), changing nothing.
proc ::browse::jobs::test {archive} {
    set archive [file normalize $archive]
    Start test $archive $archive [pwd] [list -T] 0
}

# Salvages what can be read of `archive` (-FF) into the new file `out`.
proc ::browse::jobs::repair {archive out} {
    set total [expr {[catch {llength [dict get [::browse::centraldir::read $archive] entries]} n]
        ? 0 : $n}]
    set out [file normalize $out]
    Start repair [file normalize $archive] $out [pwd] [list -FF --out $out] $total
}

proc ::browse::jobs::busy {} {
    variable id
    expr {$id ne ""}
}

# Asks the run going to stop; its end comes as for any run (an interrupted run's code).
proc ::browse::jobs::cancel {} {
    variable id
    if {$id ne ""} {catch {quillbox::makeZIPCancel $id}}
}

# Starts a run on archive `source` that writes `target`, from `folder` (relative names in
# `options` are taken from there).
proc ::browse::jobs::Start {newKind source target folder options expected} {
    variable id
    variable kind
    variable archive
    variable progress
    variable total
    if {$id ne ""} {error "a run is going already"}
    # Relative names are taken from the folder current when the run starts; the run keeps it
    # whatever folder the browser moves to meanwhile.
    cd $folder
    set id [quillbox::makeZIPInBackground ::browse::jobs::Report $source {*}$options]
    set kind $newKind
    set archive $target
    set progress 0
    set total $expected
    Tell started $kind
    return $id
}

proc ::browse::jobs::Report {what runId args} {
    variable id
    variable kind
    variable archive
    variable progress
    variable total
    variable entryLine
    if {$runId ne $id} return
    if {$what eq "line"} {
        set text [lindex $args 0]
        if {[regexp $entryLine $text]} {incr progress}
        Tell line $text
        return
    }
    lassign $args code
    if {$code == 0 && $total > 0} {set progress $total}
    set id ""
    Tell ended $kind $code $archive
}

proc ::browse::jobs::Tell {args} {
    variable listener
    if {$listener ne ""} {uplevel #0 [list {*}$listener {*}$args]}
}

# Files and folders below `folder`, each of which the archiver reports once.
proc ::browse::jobs::CountTree {folder} {
    set count 0
    foreach item [glob -nocomplain -directory $folder * .*] {
        if {[file tail $item] in {. ..}} continue
        incr count
        if {[file isdirectory $item] && [file type $item] ne "link"} {
            incr count [CountTree $item]
        }
    }
    return $count
}
