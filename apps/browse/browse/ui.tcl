# The browser's window: a toolbar, the archive's tree beside the preview of the selected member,
# the panel of the background run (progress, Cancel, its messages) and a status line.

namespace eval ::browse::ui {
    variable items {}         ;# tree item -> entry dict; folders without an entry of their own map to {}
    variable status ""        ;# the status line
    variable runStatus ""     ;# the run panel's line
    variable previewTitle ""  ;# what the preview shows: the member and its kind
    variable preview {}       ;# {kind detail name} of the preview shown, for whoever drives the window
    variable lastEnd {}       ;# {kind code archive} of the last run ended
    variable photo ""         ;# the image member the preview shows, if any
    variable shown ""         ;# its enlarged copy, when it is small
    variable actions {.tools.open .tools.extract .tools.create .tools.update .tools.test .tools.repair}
    variable columns {
        size       "Size"        "1023.9 KiB"        e
        compressed "Compressed"  "1023.9 KiB"        e
        ratio      "Saved"       "100%"              e
        method     "Method"      "deflate64"         w
        date       "Modified"    "2000-00-00 00:00"  w
        encrypted  "Encrypted"   "Encrypted"         w
    }
}

proc ::browse::ui::build {} {
    ::browse::theme::apply
    wm title . "Archive browser"
    wm minsize . 720 480
    wm geometry . 1100x720
    BuildMenu
    BuildToolbar
    BuildHeader
    ttk::panedwindow .panes -orient vertical
    ttk::panedwindow .panes.top -orient horizontal
    .panes.top add [BuildTree .panes.top.list] -weight 3
    .panes.top add [BuildPreview .panes.top.preview] -weight 2
    .panes add .panes.top -weight 4
    .panes add [BuildRunPanel .panes.run] -weight 1
    ttk::label .status -textvariable ::browse::ui::status -style Muted.TLabel -padding {10 3}
    pack .tools -fill x
    pack .header -fill x
    pack .status -side bottom -fill x
    pack .panes -fill both -expand 1 -padx 8 -pady {0 4}
    BindKeys
    set ::browse::jobs::listener ::browse::ui::RunEvent
    UpdateActions
    set ::browse::ui::status "Open an archive to see what it holds (Ctrl+O)."
}

proc ::browse::ui::BuildMenu {} {
    menu .menu -tearoff 0
    menu .menu.file -tearoff 0
    menu .menu.file.recent -tearoff 0 -postcommand ::browse::ui::FillRecentMenu
    .menu.file add command -label "Open\u2026" -accelerator Ctrl+O -command ::browse::ui::AskOpen
    .menu.file add cascade -label "Open recent" -menu .menu.file.recent
    .menu.file add separator
    .menu.file add command -label "Extract selection\u2026" -accelerator Ctrl+E \
        -command ::browse::ui::AskExtract
    .menu.file add command -label "Extract all\u2026" -command {::browse::ui::AskExtract all}
    .menu.file add separator
    .menu.file add command -label Quit -accelerator Ctrl+Q -command ::browse::ui::quit
    menu .menu.archive -tearoff 0
    .menu.archive add command -label "New from folder\u2026" -accelerator Ctrl+N \
        -command ::browse::ui::AskCreate
    .menu.archive add command -label "Update from folder\u2026" -accelerator Ctrl+U \
        -command ::browse::ui::AskUpdate
    .menu.archive add command -label Test -accelerator Ctrl+T -command ::browse::ui::test
    .menu.archive add command -label "Repair into a new file\u2026" -command ::browse::ui::AskRepair
    .menu.archive add separator
    .menu.archive add command -label "Cancel the run" -accelerator Esc -command ::browse::jobs::cancel
    .menu add cascade -label File -menu .menu.file -underline 0
    .menu add cascade -label Archive -menu .menu.archive -underline 0
    . configure -menu .menu
}

proc ::browse::ui::BuildToolbar {} {
    ttk::frame .tools -padding {6 4}
    foreach {name label command} {
        open    "Open\u2026"     ::browse::ui::AskOpen
        extract "Extract\u2026"  ::browse::ui::AskExtract
        create  "New\u2026"      ::browse::ui::AskCreate
        update  "Update\u2026"   ::browse::ui::AskUpdate
        test    "Test"           ::browse::ui::test
        repair  "Repair\u2026"   ::browse::ui::AskRepair
    } {
        ttk::button .tools.$name -text $label -style Toolbutton -command $command
        pack .tools.$name -side left -padx 2
        if {$name eq "extract"} {
            ttk::separator .tools.gap -orient vertical
            pack .tools.gap -side left -fill y -padx 6
        }
    }
}

proc ::browse::ui::BuildHeader {} {
    ttk::frame .header -padding {10 2 10 6}
    ttk::label .header.name -style Heading.TLabel -text "No archive open"
    ttk::label .header.summary -style Muted.TLabel
    ttk::label .header.comment -wraplength 900 -justify left
    pack .header.name .header.summary .header.comment -anchor w
}

proc ::browse::ui::BuildTree {frame} {
    variable columns
    ttk::frame $frame
    set names [lmap {key label sample anchor} $columns {set key}]
    ttk::treeview $frame.tree -columns $names -selectmode extended \
        -yscrollcommand [list $frame.scroll set]
    $frame.tree heading #0 -text Name -anchor w
    $frame.tree column #0 -width 200 -minwidth 120 -stretch 1
    # Each column as wide as its heading or its widest usual value, in the fonts in use.
    foreach {key label sample anchor} $columns {
        set width [expr {max([font measure TkHeadingFont $label],
            [font measure TkDefaultFont $sample]) + 20}]
        $frame.tree heading $key -text $label -anchor $anchor
        $frame.tree column $key -width $width -anchor $anchor -stretch 0
    }
    ttk::scrollbar $frame.scroll -command [list $frame.tree yview]
    pack $frame.scroll -side right -fill y
    pack $frame.tree -side left -fill both -expand 1
    bind $frame.tree <<TreeviewSelect>> ::browse::ui::ShowSelected
    return $frame
}

proc ::browse::ui::tree {} {return .panes.top.list.tree}

proc ::browse::ui::BuildPreview {frame} {
    ttk::frame $frame -padding {6 0 0 0}
    ttk::label $frame.title -textvariable ::browse::ui::previewTitle -style Muted.TLabel \
        -wraplength 240
    text $frame.text -width 28 -height 20 -wrap none -state disabled -font TkFixedFont -padx 6 -pady 4 \
        -yscrollcommand [list $frame.scroll set]
    ttk::scrollbar $frame.scroll -command [list $frame.text yview]
    pack $frame.title -side top -anchor w -pady {0 2}
    pack $frame.scroll -side right -fill y
    pack $frame.text -side left -fill both -expand 1
    return $frame
}

proc ::browse::ui::BuildRunPanel {frame} {
    ttk::frame $frame -padding {0 6 0 0}
    ttk::frame $frame.top
    ttk::progressbar $frame.top.bar -length 260 -variable ::browse::jobs::progress
    ttk::label $frame.top.label -textvariable ::browse::ui::runStatus
    ttk::button $frame.top.cancel -text Cancel -command ::browse::jobs::cancel -state disabled
    pack $frame.top.bar -side left
    pack $frame.top.label -side left -padx 8
    pack $frame.top.cancel -side right
    text $frame.messages -width 60 -height 7 -wrap word -state disabled -font TkFixedFont -padx 6 -pady 4 \
        -yscrollcommand [list $frame.scroll set]
    ttk::scrollbar $frame.scroll -command [list $frame.messages yview]
    pack $frame.top -side top -fill x -pady {0 4}
    pack $frame.scroll -side right -fill y
    pack $frame.messages -side left -fill both -expand 1
    set ::browse::ui::runStatus "No run going."
    return $frame
}

proc ::browse::ui::BindKeys {} {
    foreach {key command} {
        o ::browse::ui::AskOpen e ::browse::ui::AskExtract q ::browse::ui::quit
        n ::browse::ui::AskCreate u ::browse::ui::AskUpdate t ::browse::ui::test
    } {
        bind all <Control-$key> "$command; break"
        bind all <Control-[string toupper $key]> "$command; break"
    }
    bind all <Escape> ::browse::jobs::cancel
}

# ---- the archive ----

# Opens `file` and shows it; a file that cannot be opened is reported in the window.
proc ::browse::ui::openArchive {file} {
    if {[catch {::browse::archive::open $file} message options]} {
        ShowClosed
        set code [dict get $options -errorcode]
        set ::browse::ui::status "Cannot open $file: $message ([lrange $code 0 1])"
        return 0
    }
    set path $::browse::archive::path
    ::browse::recent::add $path
    Fill
    set entries [::browse::archive::entries]
    set size 0
    set compressed 0
    foreach entry $entries {
        incr size [dict get $entry size]
        incr compressed [dict get $entry compressedSize]
    }
    .header.name configure -text [file tail $path]
    .header.summary configure -text "$path \u2014 [llength $entries] members,\
        [Bytes $size], [Bytes $compressed] compressed"
    set comment [::browse::archive::comment]
    .header.comment configure -text [expr {$comment eq "" ? "" : "Comment: $comment"}]
    set note [::browse::archive::note]
    set ::browse::ui::status [expr {$note eq "" ? "Opened $path." : "Opened $path: $note."}]
    wm title . "[file tail $path] \u2014 Archive browser"
    ClearPreview
    UpdateActions
    return 1
}

proc ::browse::ui::ShowClosed {} {
    variable items
    ::browse::archive::close
    [tree] delete [[tree] children {}]
    set items {}
    .header.name configure -text "No archive open"
    .header.summary configure -text ""
    .header.comment configure -text ""
    wm title . "Archive browser"
    ClearPreview
    UpdateActions
}

# Fills the tree: a node for each folder of the members' paths, each member under its folder.
proc ::browse::ui::Fill {} {
    variable items
    set tree [tree]
    $tree delete [$tree children {}]
    set items {}
    set folders [dict create "" {}]
    foreach entry [lsort -command ::browse::extract::CompareNames [::browse::archive::entries]] {
        set name [dict get $entry name]
        set parts [lsearch -all -inline -not -exact [split $name /] ""]
        if {[llength $parts] == 0} continue
        # An absolute name shows under a folder "/", as it is stored.
        if {[string index $name 0] eq "/"} {set parts [linsert $parts 0 /]}
        set parent [FolderItem folders [lrange $parts 0 end-1]]
        if {[dict get $entry directory]} {
            set item [FolderItem folders $parts]
            dict set items $item $entry
            $tree item $item -values [Values $entry]
        } else {
            set item [$tree insert $parent end -text [lindex $parts end] -values [Values $entry]]
            dict set items $item $entry
        }
    }
}

# The item of the folder at `parts`, made with its parents when missing.
proc ::browse::ui::FolderItem {foldersVar parts} {
    upvar 1 $foldersVar folders
    variable items
    set key [join $parts /]
    if {[dict exists $folders $key]} {return [dict get $folders $key]}
    set parent [FolderItem folders [lrange $parts 0 end-1]]
    set text [string trimright [lindex $parts end]/ /]/
    set item [[tree] insert $parent end -text $text -open 0]
    dict set folders $key $item
    dict set items $item {}
    return $item
}

proc ::browse::ui::Values {entry} {
    set size [dict get $entry size]
    set compressed [dict get $entry compressedSize]
    if {[dict get $entry directory]} {return [list "" "" "" "" [Date $entry] ""]}
    set saved [expr {$size > 0 ? "[expr {round(100.0 * ($size - $compressed) / $size)}]%" : ""}]
    list [Bytes $size] [Bytes $compressed] $saved [dict get $entry methodName] [Date $entry] \
        [expr {[dict get $entry encrypted] ? "yes" : ""}]
}

proc ::browse::ui::Date {entry} {
    clock format [dict get $entry mtime] -format "%Y-%m-%d %H:%M"
}

proc ::browse::ui::Bytes {count} {
    foreach {unit limit} {bytes 1024 KiB 1048576 MiB 1073741824} {
        if {$count < $limit} {
            if {$unit eq "bytes"} {return "$count bytes"}
            return [format "%.1f %s" [expr {$count * 1024.0 / $limit}] $unit]
        }
    }
    format "%.1f GiB" [expr {$count / 1073741824.0}]
}

# The entries under the selected items (all entries when nothing is selected).
proc ::browse::ui::selectedEntries {{which selection}} {
    set tree [tree]
    set selection [expr {$which eq "all" ? {} : [$tree selection]}]
    if {$selection eq ""} {set selection [$tree children {}]}
    set entries [dict create]
    foreach item $selection {CollectEntries $item entries}
    dict values $entries
}

proc ::browse::ui::CollectEntries {item entriesVar} {
    upvar 1 $entriesVar entries
    variable items
    set entry [dict get $items $item]
    if {$entry ne ""} {dict set entries [dict get $entry name] $entry}
    foreach child [[tree] children $item] {CollectEntries $child entries}
}

# ---- the preview ----

proc ::browse::ui::ShowSelected {} {
    variable items
    set selection [[tree] selection]
    if {[llength $selection] != 1} {
        ClearPreview
        return
    }
    set entry [dict get $items [lindex $selection 0]]
    if {$entry eq "" || [dict get $entry directory]} {
        set count [llength [selectedEntries]]
        ClearPreview
        set ::browse::ui::previewTitle "A folder: $count members below it."
        return
    }
    showPreview [dict get $entry name]
}

# Shows member `name`: an image, text in the encoding it reads as, or bytes in hex; a member
# that cannot be read shows the archive filesystem's reason.
proc ::browse::ui::showPreview {name} {
    variable preview
    variable photo
    ClearPreview
    set text .panes.top.preview.text
    $text configure -state normal
    if {[catch {::browse::archive::readMember $name} data options]} {
        set code [dict get $options -errorcode]
        set preview [list error [lrange $code 0 1] $name]
        set ::browse::ui::previewTitle "$name \u2014 cannot be read"
        $text insert end "$data\n\nReason: [lrange $code 0 1]"
        $text configure -state disabled
        return
    }
    lassign [::browse::preview::classify $data] kind detail
    if {$kind eq "image" && [catch {
        image create photo -format $detail -data [binary encode base64 $data]
    } image] == 0} {
        set photo $image
        set described "[string toupper $detail] image, [image width $photo]\u00d7[image height $photo]"
        $text image create end -image [Enlarged $photo]
    } elseif {$kind eq "text"} {
        $text insert end [::browse::preview::text $data $detail]
        set described "text ($detail)"
    } else {
        set kind binary
        set detail hex
        $text insert end [::browse::preview::hex $data]
        set described "bytes (hex)"
    }
    $text configure -state disabled
    set preview [list $kind $detail $name]
    set ::browse::ui::previewTitle "$name \u2014 $described, [Bytes [string length $data]]"
}

# An image too small to see, shown larger (whole pixels, at most 128 wide or high).
proc ::browse::ui::Enlarged {photo} {
    variable shown
    set side [expr {max([image width $photo], [image height $photo], 1)}]
    set zoom [expr {max(1, 128 / $side)}]
    if {$zoom == 1} {return $photo}
    set shown [image create photo]
    $shown copy $photo -zoom $zoom
    return $shown
}

proc ::browse::ui::ClearPreview {} {
    variable preview
    variable photo
    variable shown
    set text .panes.top.preview.text
    $text configure -state normal
    $text delete 1.0 end
    $text configure -state disabled
    foreach image [list $photo $shown] {
        if {$image ne ""} {image delete $image}
    }
    set photo ""
    set shown ""
    set preview {}
    set ::browse::ui::previewTitle "Select a member to see it here."
}

# ---- extracting ----

proc ::browse::ui::AskExtract {{which selection}} {
    if {$::browse::archive::path eq ""} return
    set folder [tk_chooseDirectory -parent . -title "Extract to folder" -mustexist 0]
    if {$folder ne ""} {extractTo $folder $which}
}

# Extracts the selection (or all) to `folder`; returns the outcome dict of extract::members.
proc ::browse::ui::extractTo {folder {which selection}} {
    set result [::browse::extract::members $folder [selectedEntries $which]]
    set refused [dict get $result refused]
    set failed [dict get $result failed]
    set ::browse::ui::status "Extracted [dict get $result written] members to $folder;\
        [llength $refused] refused, [llength $failed] failed."
    ClearMessages
    AddMessage "Extracted [dict get $result written] members to $folder"
    foreach reason $refused {AddMessage "refused: $reason"}
    foreach reason $failed {AddMessage "failed: $reason"}
    return $result
}

# ---- background runs ----

proc ::browse::ui::AskCreate {} {
    if {[::browse::jobs::busy]} return
    set folder [tk_chooseDirectory -parent . -title "Folder to archive" -mustexist 1]
    if {$folder eq ""} return
    set archive [tk_getSaveFile -parent . -title "New archive" -defaultextension .zip \
        -initialfile [file tail $folder].zip -filetypes {{"ZIP archives" .zip} {"All files" *}}]
    if {$archive ne ""} {::browse::jobs::create $folder $archive}
}

proc ::browse::ui::AskUpdate {} {
    if {[::browse::jobs::busy] || $::browse::archive::path eq ""} return
    set folder [tk_chooseDirectory -parent . -title "Update from folder" -mustexist 1]
    if {$folder ne ""} {::browse::jobs::update $::browse::archive::path $folder}
}

proc ::browse::ui::test {} {
    if {[::browse::jobs::busy] || $::browse::archive::path eq ""} return
    ::browse::jobs::test $::browse::archive::path
}

proc ::browse::ui::AskRepair {} {
    if {[::browse::jobs::busy] || $::browse::archive::path eq ""} return
    set path $::browse::archive::path
    set out [tk_getSaveFile -parent . -title "Repaired archive" -defaultextension .zip \
        -initialfile [file rootname [file tail $path]]-repaired.zip]
    if {$out ne ""} {::browse::jobs::repair $path $out}
}

# What the run going tells: its start, its lines and its end.
proc ::browse::ui::RunEvent {event args} {
    variable lastEnd
    set bar .panes.run.top.bar
    switch -- $event {
        started {
            ClearMessages
            set total $::browse::jobs::total
            if {$total > 0} {
                $bar configure -mode determinate -maximum $total
            } else {
                $bar configure -mode indeterminate
                $bar start 20
            }
            set ::browse::ui::runStatus "[Doing [lindex $args 0]] \u2026"
            .panes.run.top.cancel configure -state normal
        }
        line {
            AddMessage [lindex $args 0]
        }
        ended {
            lassign $args kind code archive
            $bar stop
            $bar configure -mode determinate
            .panes.run.top.cancel configure -state disabled
            set lastEnd [list $kind $code $archive]
            set ::browse::ui::runStatus [switch -- $code {
                0 {format "%s: done." [Doing $kind]}
                9 {format "%s: cancelled; the archive is as it was." [Doing $kind]}
                default {format "%s: failed (code %d)." [Doing $kind] $code}
            }]
            if {$code == 0 && $kind ne "test"} {openArchive $archive}
        }
    }
    UpdateActions
}

proc ::browse::ui::Doing {kind} {
    dict get {create "Creating" update "Updating" test "Testing" repair "Repairing"} $kind
}

proc ::browse::ui::ClearMessages {} {
    .panes.run.messages configure -state normal
    .panes.run.messages delete 1.0 end
    .panes.run.messages configure -state disabled
}

proc ::browse::ui::AddMessage {line} {
    set messages .panes.run.messages
    $messages configure -state normal
    $messages insert end $line\n
    $messages configure -state disabled
    $messages see end
}

proc ::browse::ui::messages {} {
    .panes.run.messages get 1.0 end-1c
}

# Actions that need an archive, or no run going, are offered only then.
proc ::browse::ui::UpdateActions {} {
    set open [expr {$::browse::archive::path ne ""}]
    set idle [expr {![::browse::jobs::busy]}]
    .tools.extract state [expr {$open ? "!disabled" : "disabled"}]
    .tools.create state [expr {$idle ? "!disabled" : "disabled"}]
    foreach name {update test repair} {
        .tools.$name state [expr {$open && $idle ? "!disabled" : "disabled"}]
    }
}

# ---- recent archives, quitting ----

proc ::browse::ui::AskOpen {} {
    set file [tk_getOpenFile -parent . -title "Open archive" \
        -filetypes {{"ZIP archives" {.zip .jar .apk .odt .docx .xlsx .epub}} {"All files" *}}]
    if {$file ne ""} {openArchive $file}
}

proc ::browse::ui::FillRecentMenu {} {
    .menu.file.recent delete 0 end
    foreach path [::browse::recent::archives] {
        .menu.file.recent add command -label $path -command [list ::browse::ui::openArchive $path]
    }
    if {[.menu.file.recent index end] eq "none"} {
        .menu.file.recent add command -label "(none yet)" -state disabled
    }
}

proc ::browse::ui::quit {} {
    ::browse::jobs::cancel
    ::browse::archive::close
    exit 0
}

# Saves a PNG of the main window to `file` (xwd and ImageMagick's convert).
proc ::browse::ui::screenshot {file} {
    update
    set dump [file rootname $file].xwd
    exec xwd -silent -id [wm frame .] -out $dump
    exec convert xwd:$dump png:$file
    file delete $dump
    return $file
}
