# Second start-up script: sets the application going.
#
# What runs:
#   - the archive holds /main.tcl (a wrapped application): it is sourced (as UTF-8) at global
#     level with argv0, argv and argc exactly as the user typed them;
#   - otherwise `quillbox script.tcl ?arg ...?` sources the script from disk the way wish does:
#     argv0 becomes the script, argv and argc the arguments after it;
#   - otherwise (no arguments) the console is shown.
# The application starts from the event loop, after the last start-up script has added its
# commands, and before the main window is first mapped.
#
# Standard channels: the runtime starts with Tk's console as stdin, stdout and stderr. When an
# application or script runs, quillbox::useProcessChannels gives each of them back to the
# process's own descriptor 0, 1 or 2 if that is a terminal, a pipe, a socket or a regular file,
# so puts and error reports reach it and a script reads its standard input as with tclsh or
# wish (`exec ... >@stdout` works too). A descriptor that is closed or /dev/null keeps the
# console channel: the text is then kept in the console, which `console show` brings up at any
# time. In console mode (no script) all three stay the console's; its stdin reads end-of-file.
#
# Errors: an error from /main.tcl or the script is reported with its stack trace (errorInfo) on
# stderr, and in a message box when the application has windows. Without windows the process
# then ends with status 1; with windows it goes on, and ends when its last window is closed.

namespace eval ::quillbox {
    variable mainScript /main.tcl
}

# Returns 1 when the application has built windows (widgets inside "."). Once "." is destroyed
# Tk's commands are gone and there are none.
proc ::quillbox::HasWindows {} {
    expr {![catch {winfo children .} children] && [llength $children] > 0}
}

# Reports an application's error with its stack trace on stderr and, when the application has
# windows, in a message box; ends the process with status 1 unless windows remain.
proc ::quillbox::ReportError {message errorInfo} {
    catch {
        puts stderr $errorInfo
        flush stderr
    }
    if {![HasWindows]} {
        exit 1
    }
    catch {
        tk_messageBox -icon error -type ok -title "[file tail $::argv0]: error" \
            -message $message -detail $errorInfo
    }
    if {![HasWindows]} {
        exit 1
    }
}

# Returns the stack trace of an error raised by the application's script, without the frames
# of this file that ran the script.
proc ::quillbox::ScriptTrace {errorInfo} {
    set cut [string last "\n    invoked from within\n\"source -encoding " $errorInfo]
    if {$cut < 0} {
        return $errorInfo
    }
    string range $errorInfo 0 [expr {$cut - 1}]
}

# Sources the application's script at global level and reports any error it raises.
proc ::quillbox::RunScript {script encoding} {
    set code [catch {uplevel #0 [list source -encoding $encoding $script]} message options]
    switch -- $code {
        0 - 2 {}
        1 {ReportError $message [ScriptTrace [dict get $options -errorinfo]]}
        default {
            set message "invoked \"[expr {$code == 3 ? "break" : "continue"}]\" outside of a loop"
            ReportError $message "$message\n    (file \"$script\")"
        }
    }
}

# Decides what the process runs; see the top of this file.
proc ::quillbox::Start {} {
    variable mainScript
    # Only the runtime's own archive may provide it, never a host file of that name.
    if {[zvfs::exists $mainScript]} {
        quillbox::useProcessChannels
        after 0 [list ::quillbox::RunScript $mainScript utf-8]
    } elseif {$::argc > 0} {
        set ::argv0 [lindex $::argv 0]
        set ::argv [lrange $::argv 1 end]
        set ::argc [llength $::argv]
        quillbox::useProcessChannels
        after 0 [list ::quillbox::RunScript $::argv0 [encoding system]]
    } else {
        console show
    }
}

::quillbox::Start
