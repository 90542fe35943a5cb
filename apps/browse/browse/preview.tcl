# What a member's bytes are, for the preview: a PNG or GIF image, text in the encoding it reads
# as, or bytes for the hex view.

namespace eval ::browse::preview {
    variable textLimit [expr {512 * 1024}]  ;# text shown, in bytes
    variable hexLimit [expr {64 * 1024}]    ;# bytes shown in hex
}

# Returns {kind detail}: {image png}, {image gif}, {text ENCODING} or {binary ""}.
proc ::browse::preview::classify {data} {
    if {[string range $data 0 7] eq "\x89PNG\r\n\x1a\n"} {return {image png}}
    if {[string range $data 0 5] in {GIF87a GIF89a}} {return {image gif}}
    set head [string range $data 0 8191]
    if {[string first \0 $head] >= 0} {return {binary ""}}
    # Control characters other than the usual layout ones mark binary data.
    if {[regexp {[\x01-\x08\x0E-\x1A\x1C-\x1F\x7F]} $head]} {return {binary ""}}
    if {![regexp {[\x80-\xFF]} $data]} {return {text ascii}}
    if {[::browse::centraldir::IsUtf8 [TrimPartialUtf8 $head]]} {return {text utf-8}}
    return {text cp1252}
}

# The text to show for data of `encoding`, cut at the text limit on a character boundary.
proc ::browse::preview::text {data encoding} {
    variable textLimit
    set cut [expr {[string length $data] > $textLimit}]
    set data [string range $data 0 [expr {$textLimit - 1}]]
    if {$cut && $encoding eq "utf-8"} {set data [TrimPartialUtf8 $data]}
    set text [encoding convertfrom [expr {$encoding eq "ascii" ? "iso8859-1" : $encoding}] $data]
    if {$cut} {append text "\n\u2026 (the first $textLimit bytes)"}
    return $text
}

# Offset, 16 bytes in hex and as Latin characters, a line each.
proc ::browse::preview::hex {data} {
    variable hexLimit
    set lines {}
    set shown [string range $data 0 [expr {$hexLimit - 1}]]
    for {set at 0} {$at < [string length $shown]} {incr at 16} {
        set row [string range $shown $at [expr {$at + 15}]]
        binary scan $row H* digits
        set pairs [regexp -all -inline {..} $digits]
        set printable [regsub -all {[^\x20-\x7E]} $row .]
        lappend lines [format "%08x  %-23s  %-23s  %s" $at [join [lrange $pairs 0 7]] \
            [join [lrange $pairs 8 15]] $printable]
    }
    if {[string length $data] > $hexLimit} {lappend lines "\u2026 (the first $hexLimit bytes)"}
    return [join $lines \n]
}

# Drops an incomplete UTF-8 sequence at the end (data cut at a byte limit).
proc ::browse::preview::TrimPartialUtf8 {bytes} {
    for {set back 1} {$back <= 3 && $back <= [string length $bytes]} {incr back} {
        scan [string index $bytes end-[expr {$back - 1}]] %c byte
        if {$byte < 0x80} {return $bytes}
        if {$byte >= 0xC0} {
            set needed [expr {$byte >= 0xF0 ? 4 : $byte >= 0xE0 ? 3 : 2}]
            if {$needed > $back} {return [string range $bytes 0 end-$back]}
            return $bytes
        }
    }
    return $bytes
}
