# Sealed text: spritz-encrypted UTF-8 with a short check, written as printable hex.
package provide sealer 1.0

namespace eval ::sealer {
    variable magic QBX1
}

# Returns the sealed, printable form of the text under the passphrase.
proc ::sealer::seal {passphrase text} {
    variable magic
    set check [format %08x [zlib crc32 [encoding convertto utf-8 $text]]]
    return "$magic:[binary encode hex [spritz::encrypt $passphrase $check$text]]"
}

# Returns the text of a sealed form; fails when the form or the passphrase is wrong.
proc ::sealer::unseal {passphrase sealed} {
    variable magic
    if {![regexp "^$magic:(\[0-9a-f\]*)\$" [string trim $sealed] -> hex]} {
        error "not a sealed text"
    }
    set plain [spritz::decrypt $passphrase [binary decode hex $hex]]
    set check [string range $plain 0 7]
    set text [string range $plain 8 end]
    if {$check ne [format %08x [zlib crc32 [encoding convertto utf-8 $text]]]} {
        error "wrong passphrase"
    }
    return $text
}
