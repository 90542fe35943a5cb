# Third start-up script: one-call helpers over the spritz cipher's two primitives.
#
#   spritz::crypt key data              bytes -> bytes, with a fresh state and a single pass;
#                                       the same call decrypts
#   spritz::encrypt key text            text -> bytes (the text is taken as UTF-8)
#   spritz::decrypt key bytes           bytes -> text, the inverse of spritz::encrypt
#   spritz::cryptFile key from to       a file's bytes through spritz::crypt into another file
#                                       (the same call decrypts; from and to may be one file)
#
# Keys. The primitives take a key as bytes: a character above U+00FF counts only with its low
# 8 bits. spritz::crypt does the same, so its keys are byte strings (for instance read from a
# binary channel). spritz::encrypt, spritz::decrypt and spritz::cryptFile take passphrases:
# the key is converted to UTF-8 first, so every character of it counts in full. An empty key is
# refused. Only the first 256 key bytes have an effect.
#
# The cipher's result depends on how data is split into calls of spritz::spritz_crypt (each call
# restarts part of the state), so data encrypted with these helpers must be decrypted with them
# or with one spritz_crypt call over the whole data.

namespace eval ::spritz {
    namespace export crypt encrypt decrypt cryptFile
}

# Returns data passed once through a fresh state made from the key's bytes.
proc ::spritz::crypt {key data} {
    spritz_crypt [spritz_init $key] $data
}

# Returns the encrypted UTF-8 form of the text, keyed with the UTF-8 form of the passphrase.
proc ::spritz::encrypt {passphrase text} {
    crypt [encoding convertto utf-8 $passphrase] [encoding convertto utf-8 $text]
}

# Returns the text that spritz::encrypt turned into these bytes.
proc ::spritz::decrypt {passphrase bytes} {
    encoding convertfrom utf-8 [crypt [encoding convertto utf-8 $passphrase] $bytes]
}

# Writes the encrypted (or decrypted) bytes of file `from` to file `to`. The whole file is read
# first, so `to` may name the same file.
proc ::spritz::cryptFile {passphrase from to} {
    set in [open $from r]
    try {
        fconfigure $in -translation binary
        set data [read $in]
    } finally {
        close $in
    }
    set result [crypt [encoding convertto utf-8 $passphrase] $data]
    set out [open $to w]
    try {
        fconfigure $out -translation binary
        puts -nonewline $out $result
    } finally {
        close $out
    }
}
