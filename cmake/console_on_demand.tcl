

# Packed with the runtime: the console's window is built the first time the console is shown
# or written to, together with the Tk class bindings and Ttk it needs. Most applications never
# open it, and building it at start costs about as much as the rest of Tk's start-up. Until then "." stays withdrawn; `console show` (wm deiconify),
# `console title`, `console hide` and any output through the console channels build it first.
proc ::tk::ConsoleBuildOnDemand {} {
    rename ::tk::ConsoleOutput {}
    rename ::tk::ConsoleOutputWhenBuilt ::tk::ConsoleOutput
    rename ::wm {}
    rename ::tk::ConsoleWmWhenBuilt ::wm
    # tk.tcl left Tk's class bindings and Ttk to this moment (see the packed tk.tcl).
    ::tk::SourceWidgetScripts
    ::tk::ConsoleInit
}
rename ::tk::ConsoleOutput ::tk::ConsoleOutputWhenBuilt
proc ::tk::ConsoleOutput {dest string} {
    ::tk::ConsoleBuildOnDemand
    ::tk::ConsoleOutput $dest $string
}
rename ::wm ::tk::ConsoleWmWhenBuilt
proc ::wm {args} {
    ::tk::ConsoleBuildOnDemand
    ::wm {*}$args
}
::tk::ConsoleWmWhenBuilt withdraw .

# What the console prints itself (prompts, results) belongs in its window, even when the
# process's standard channels have been given back to the process's own descriptors for a
# script started from a shell; those channels are not known in this interpreter.
rename ::puts ::tk::ConsoleChannelPuts
proc ::puts {args} {
    set original $args
    set ending \n
    if {[lindex $args 0] eq "-nonewline"} {
        set ending ""
        set args [lrange $args 1 end]
    }
    if {[llength $args] == 1} {
        set args [list stdout [lindex $args 0]]
    }
    if {[llength $args] == 2 && [lindex $args 0] in {stdout stderr}} {
        ::tk::ConsoleOutput [lindex $args 0] "[lindex $args 1]$ending"
        return
    }
    tailcall ::tk::ConsoleChannelPuts {*}$original
}
rename ::flush ::tk::ConsoleChannelFlush
proc ::flush {args} {
    if {[llength $args] == 1 && [lindex $args 0] in {stdout stderr}} {
        return
    }
    tailcall ::tk::ConsoleChannelFlush {*}$args
}
