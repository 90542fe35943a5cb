package ifneeded sealer 1.0 [list source [file join $dir sealer.tcl]]
