# The archive's own records, read from its file: the filesystem of mounted archives tells scripts
# names and sizes, but not the compression method, the flags, the stored times and modes or the
# archive's comment. Reads the end record (and its Zip64 form) and the central directory, and
# nothing else; a damaged directory gives the entries before the damage and a note.

namespace eval ::browse::centraldir {
    # The end record and its comment lie within this many bytes of the end of the file.
    variable endSearchBytes [expr {22 + 65535}]
    variable hourStarts   ;# array: DOS date and hour -> the hour's first second, or empty
    array set hourStarts {}
    variable methodNames {
        0 stored 1 shrunk 6 imploded 8 deflated 9 deflate64 12 bzip2 14 lzma 93 zstd 95 xz
        98 ppmd 99 aes
    }
}

# Returns a dict: comment (text), entries (a list of entry dicts in directory order) and note
# (empty, or what stopped the reading early). Each entry has: name, method (a number),
# methodName, encrypted, size, compressedSize, crc, mtime (seconds), mode (Unix mode bits or
# empty), directory, symlink. Fails with "not a ZIP archive" when no end record is found.
proc ::browse::centraldir::read {path} {
    set f [open $path rb]
    try {
        set fileSize [file size $path]
        lassign [FindEnd $f $fileSize] endPosition end
        lassign [DirectoryPlace $f $endPosition $end] start size
        if {$start < 0 || $start + $size > $fileSize} {
            return [dict create comment [dict get $end comment] entries {} \
                note "the central directory lies outside the file"]
        }
        seek $f $start
        set directory [::read $f $size]
        lassign [ParseEntries $directory] entries note
        return [dict create comment [dict get $end comment] entries $entries note $note]
    } finally {
        close $f
    }
}

# Finds the last end record whose comment fits in the file; returns its position and fields.
proc ::browse::centraldir::FindEnd {f fileSize} {
    variable endSearchBytes
    set tailSize [expr {min($fileSize, $endSearchBytes)}]
    seek $f [expr {$fileSize - $tailSize}]
    set tail [::read $f $tailSize]
    set at [string length $tail]
    while {[set at [string last "PK\x05\x06" $tail [expr {$at - 1}]]] >= 0} {
        if {$at + 22 > [string length $tail]} continue
        binary scan $tail @[expr {$at + 10}]suiuiusu entryCount directorySize directoryOffset \
            commentLength
        if {$at + 22 + $commentLength <= [string length $tail]} {
            set comment [string range $tail [expr {$at + 22}] [expr {$at + 21 + $commentLength}]]
            return [list [expr {$fileSize - $tailSize + $at}] [dict create \
                entryCount $entryCount size $directorySize offset $directoryOffset \
                comment [DecodeText $comment 0]]]
        }
    }
    return -code error -errorcode {BROWSE NOTZIP} "not a ZIP archive"
}

# Returns the central directory's start in the file and its size. Bytes before the archive (a
# runtime the archive was appended to) shift every offset by the same amount: the directory ends
# where the end record (or the Zip64 end record) begins.
proc ::browse::centraldir::DirectoryPlace {f endPosition end} {
    set directoryEnd $endPosition
    set size [dict get $end size]
    set offset [dict get $end offset]
    if {$size == 0xFFFFFFFF || $offset == 0xFFFFFFFF || [dict get $end entryCount] == 0xFFFF} {
        lassign [Zip64End $f $endPosition] zip64Position size64 offset64
        if {$zip64Position >= 0} {
            lassign [list $zip64Position $size64 $offset64] directoryEnd size offset
        }
    }
    set shift [expr {max(0, $directoryEnd - $size - $offset)}]
    return [list [expr {$offset + $shift}] $size]
}

# The Zip64 end record just before the locator that precedes the end record: its position, the
# directory's size and offset; position -1 when there is none.
proc ::browse::centraldir::Zip64End {f endPosition} {
    set locatorPosition [expr {$endPosition - 20}]
    if {$locatorPosition < 0} {return {-1 0 0}}
    seek $f $locatorPosition
    if {[binary scan [::read $f 20] a4iuwu signature disk recordOffset] != 3 ||
        $signature ne "PK\x06\x07"} {
        return {-1 0 0}
    }
    # Where the locator points, unless bytes before the archive moved it: then the fixed-size
    # record right before the locator.
    foreach position [list $recordOffset [expr {$locatorPosition - 56}]] {
        if {$position < 0} continue
        seek $f $position
        if {[binary scan [::read $f 56] a4@40wuwu signature size offset] == 3 &&
            $signature eq "PK\x06\x06"} {
            return [list $position $size $offset]
        }
    }
    return {-1 0 0}
}

proc ::browse::centraldir::ParseEntries {directory} {
    set entries {}
    set at 0
    set length [string length $directory]
    while {$at + 46 <= $length} {
        binary scan $directory @${at}a4susususususuiuiuiusususu@[expr {$at + 38}]iu \
            signature madeBy needed flags method time date crc compressedSize size \
            nameLength extraLength commentLength externalAttributes
        if {$signature ne "PK\x01\x02"} {
            return [list $entries "a damaged central directory record at entry [llength $entries]"]
        }
        set next [expr {$at + 46 + $nameLength + $extraLength + $commentLength}]
        if {$next > $length} {
            return [list $entries "a central directory record runs past the directory's end"]
        }
        set rawName [string range $directory [expr {$at + 46}] [expr {$at + 45 + $nameLength}]]
        set extra [string range $directory [expr {$at + 46 + $nameLength}] \
            [expr {$at + 45 + $nameLength + $extraLength}]]
        lassign [ParseExtra $extra $size $compressedSize] size compressedSize unixTime
        set mode [expr {($madeBy >> 8) == 3 && ($externalAttributes >> 16) != 0
            ? ($externalAttributes >> 16) : ""}]
        set name [DecodeText $rawName [expr {($flags & 0x800) != 0}]]
        set mtime [expr {$unixTime ne "" ? $unixTime : [DosTime $date $time]}]
        lappend entries [dict create name $name method $method \
            methodName [MethodName $method] encrypted [expr {$flags & 1}] \
            size $size compressedSize $compressedSize crc $crc mtime $mtime mode $mode \
            directory [expr {[string index $name end] eq "/" ||
                ($mode ne "" && ($mode & 0170000) == 0040000)}] \
            symlink [expr {$mode ne "" && ($mode & 0170000) == 0120000}]]
        set at $next
    }
    return [list $entries ""]
}

# Sizes from the Zip64 extra field where the record's own fields are full, and the modification
# time of an extended timestamp field; returns {size compressedSize unixTime-or-empty}.
proc ::browse::centraldir::ParseExtra {extra size compressedSize} {
    set unixTime ""
    set at 0
    while {$at + 4 <= [string length $extra]} {
        binary scan $extra @${at}susu id fieldSize
        set data [string range $extra [expr {$at + 4}] [expr {$at + 3 + $fieldSize}]]
        incr at [expr {4 + $fieldSize}]
        if {$id == 0x0001} {
            set read 0
            if {$size == 0xFFFFFFFF && [binary scan $data @${read}wu size64]} {
                set size $size64
                incr read 8
            }
            if {$compressedSize == 0xFFFFFFFF && [binary scan $data @${read}wu compressed64]} {
                set compressedSize $compressed64
            }
        } elseif {$id == 0x5455 && [binary scan $data cuiu timeFlags stamp] == 2 &&
                  ($timeFlags & 1)} {
            set unixTime $stamp
        }
    }
    return [list $size $compressedSize $unixTime]
}

# An MS-DOS date and time as seconds, in local time as archivers store them; 0 when invalid.
# Converting the hour is the slow part, and the offset from UTC changes on whole hours only:
# each date and hour is converted once, minutes and seconds added.
proc ::browse::centraldir::DosTime {date time} {
    variable hourStarts
    set hour [expr {($date << 5) | (($time >> 11) & 0x1F)}]
    if {![info exists hourStarts($hour)]} {
        set stamp [format "%04d-%02d-%02d %02d" [expr {(($date >> 9) & 0x7F) + 1980}] \
            [expr {($date >> 5) & 0x0F}] [expr {$date & 0x1F}] [expr {($time >> 11) & 0x1F}]]
        if {[catch {clock scan $stamp -format "%Y-%m-%d %H"} seconds]} {set seconds ""}
        set hourStarts($hour) $seconds
    }
    set minutes [expr {($time >> 5) & 0x3F}]
    set seconds [expr {($time & 0x1F) * 2}]
    if {$hourStarts($hour) eq "" || $minutes > 59 || $seconds > 59} {return 0}
    return [expr {$hourStarts($hour) + $minutes * 60 + $seconds}]
}

proc ::browse::centraldir::MethodName {method} {
    variable methodNames
    if {[dict exists $methodNames $method]} {return [dict get $methodNames $method]}
    return "method $method"
}

# Names and comments: UTF-8 when flagged or valid as UTF-8, else code page 437.
proc ::browse::centraldir::DecodeText {bytes utf8Flag} {
    if {$utf8Flag || [IsUtf8 $bytes]} {return [encoding convertfrom utf-8 $bytes]}
    return [encoding convertfrom cp437 $bytes]
}

proc ::browse::centraldir::IsUtf8 {bytes} {
    expr {[encoding convertto utf-8 [encoding convertfrom utf-8 $bytes]] eq $bytes}
}
