# The browser's scripts, in the order they build on each other.
package require Tk
foreach module {centraldir archive preview extract recent jobs theme ui} {
    source [file join [file dirname [info script]] $module.tcl]
}
unset module
