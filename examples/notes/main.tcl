# Sealed notes: an example application for the quillbox runtime.
#
# Type a note and a passphrase; "Seal" turns the note into printable sealed text (spritz cipher),
# "Unseal" turns it back. The package "sealer" lives in this archive under lib/ and is found
# without any search-path line here. The status line shows what the runtime's archive holds.
#
#   notes                       run the application
#   notes --screenshot FILE     fill in an example, save a PNG of the window to FILE and exit
#   notes --exit-when-shown     start and exit at once (what start-up benchmarks time)
package require sealer

wm title . "Sealed notes"
ttk::frame .top -padding 8
ttk::label .top.passLabel -text "Passphrase:"
ttk::entry .top.pass -show * -width 24 -textvariable ::passphrase
ttk::button .top.seal -text Seal -command sealNote
ttk::button .top.unseal -text Unseal -command unsealNote
text .note -width 64 -height 14 -wrap word -undo 1
ttk::label .status -anchor w -padding {8 4} -textvariable ::status

grid .top.passLabel .top.pass .top.seal .top.unseal -padx 4
pack .top -fill x
pack .note -fill both -expand 1 -padx 8
pack .status -fill x

# Replaces the note with its sealed form.
proc sealNote {} {
    set text [.note get 1.0 end-1c]
    showNote [sealer::seal $::passphrase $text]
    set ::status "Sealed [string length $text] characters."
}

# Replaces a sealed note with its text, or says why it cannot.
proc unsealNote {} {
    if {[catch {sealer::unseal $::passphrase [.note get 1.0 end-1c]} text]} {
        set ::status "Cannot unseal: $text"
        return
    }
    showNote $text
    set ::status "Unsealed."
}

proc showNote {text} {
    .note delete 1.0 end
    .note insert end $text
}

# Saves a PNG of the main window to `file` (needs xwd and ImageMagick's convert) and exits.
proc saveScreenshotAndExit {file} {
    update
    set dump [file rootname $file].xwd
    exec xwd -silent -id [wm frame .] -out $dump
    exec convert xwd:$dump png:$file
    file delete $dump
    exit 0
}

set ::passphrase "correct horse"
set archiveMembers [llength [zvfs::list]]
set ::status "Tcl [info patchlevel], Tk [package present Tk]; the runtime's archive holds\
    $archiveMembers members."

if {[lindex $argv 0] eq "--exit-when-shown"} {
    after idle exit
}
if {[lindex $argv 0] eq "--screenshot" && $argc == 2} {
    showNote "Meet at the old mill at noon.\nBring the map – and the key: \u00e9\u00e8\u00ea \u65e5\u672c."
    sealNote
    set sealed [.note get 1.0 end-1c]
    .note insert end "\n\n[sealer::unseal $::passphrase $sealed]"
    set ::status "Sealed and unsealed again; $archiveMembers archive members."
    after idle [list after 300 [list saveScreenshotAndExit [lindex $argv 1]]]
}
