# Shared set-up of the script-level suites. Each suite sources this first.
# The runtime hands a script the process's real standard channels, so tcltest's
# reports reach ctest directly; the exit status tells ctest the outcome.
package require tcltest 2.5
namespace import ::tcltest::*

tcltest::configure -verbose {body error}

namespace eval ::testutil {
    variable source $::env(QUILLBOX_SOURCE_DIR)
    variable build $::env(QUILLBOX_BINARY_DIR)
    variable runtime [file join $build quillbox]
    variable failed 0
}

# A fresh scratch directory for one suite, removed when the suite ends.
proc ::testutil::scratch {} {
    variable scratchDir
    if {![info exists scratchDir]} {
        set scratchDir [file join [file normalize /tmp] \
            qbtest-[file rootname [file tail [info script]]]-[pid]]
        file delete -force $scratchDir
        file mkdir $scratchDir
    }
    return $scratchDir
}

# Runs a Python script from tests/fixtures with the given arguments.
proc ::testutil::fixture {script args} {
    variable source
    exec python3 [file join $source tests fixtures $script] {*}$args
}

proc tcltest::cleanupTestsHook {} {
    variable numTests
    set ::testutil::failed $numTests(Failed)
}

# Ends the suite: reports, removes the scratch directory, exits 1 on any failure.
proc ::testutil::finish {} {
    # With Tk loaded, cleanupTests would exit with status 0 itself unless interactive.
    tcltest::testConstraint interactive 1
    tcltest::cleanupTests
    if {[info exists ::testutil::scratchDir]} {
        file delete -force $::testutil::scratchDir
    }
    exit [expr {$::testutil::failed > 0}]
}
