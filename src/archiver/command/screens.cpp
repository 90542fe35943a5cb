// The informational screens, printed line by line to standard output.
#include "archiver/command/screens.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quillbox::archiver {
namespace {

// The one release-date string printed in three places: the usage title of ShowHelp, the title of
// ShowVersion and its encryption line. Changing it here changes all three. It is a fixed text;
// nothing here derives it from the build.
constexpr const char* kReleaseDate = "12 Dec 2026";
// Opens both the short help and the version screen, ahead of the title line. It points the reader
// to -L, whose text ShowLicence prints from kLicenceText.
constexpr const char* kNoticeLine =
    "Copyright (c) 2026 The quillbox authors. 'quillbox-zip -L' shows the licence.";

// The repository's LICENSE, generated into the build.
constexpr std::string_view kLicenceText =
#include "licence_text.inc"
    ;

// ShowHelp prints each element followed by a line end, after its two header lines. The range-for
// walks the array by its own size, so a line can be added or removed with no count to keep in
// step. Each line is passed as a "%s" argument, not as the format, so a '%' inside prints as
// itself. The last element, two spaces, ends the screen with a line that looks blank.
constexpr const char* kHelpLines[] = {
    "quillbox-zip [-opts] [-b dir] [-t date] [-n sfx] [archive [names]] [-xi list]",
    "  Without an action option the named files are added to the archive and",
    "  replace entries of the same name; the name - stands for standard input.",
    "  With neither archive nor names, in a pipe: standard input to standard output.",
    "  -f   freshen entries of changed files  -u   update changed, add new files",
    "  -d   delete the named entries          -m   move: delete files once stored",
    "  -r   recurse into directories          -j   junk (don't store) dir names",
    "  -0   store only, no compression        -l   LF to CR LF (-ll CR LF to LF)",
    "  -1   compress faster                   -9   compress better",
    "  -q   quiet operation                   -v   verbose (alone: version info)",
    "  -c   one-line comment per entry        -z   add an archive comment",
    "  -@   read names from standard input    -o   archive time = newest entry",
    "  -x   exclude the patterns that follow  -i   include only matching names",
    "  -F   fix archive (-FF try harder)      -D   no entries for directories",
    "  -A   adjust offsets behind executable  -J   junk (strip) prepended data",
    "  -T   test the new archive              -X   leave out Unix extra fields",
    "  -y   store symlinks as links           -e   encrypt, ask for password",
    "  -n   don't compress these suffixes, e.g. -n .gz:.jpg",
    "  -h2  extended help: every option explained (-L licence, --version version)",
    "  ",
};

// The raw string's delimiter "extended_help" lets the text hold quotes, backslashes, '*' and ')'
// without escapes; only the sequence )extended_help" may not appear inside. The text starts right
// after the opening parenthesis, so its first line is the title. It ends with a line end, so
// PrintLines prints no extra blank line after the last example. The text is fixed: nothing here
// builds it from the option table, so a change to an option's behaviour or name must be mirrored
// here by hand.
constexpr std::string_view kExtendedHelp = R"extended_help(Extended help for quillbox-zip

quillbox-zip is the ZIP archiver of quillbox. The same engine runs inside
every quillbox application as the Tcl commands quillbox::makeZIP (its result
is the text the run printed) and quillbox::makeZIPInBackground (a thread of
its own, each line to a callback), whose words are read exactly like the
command line described here. No configuration file or environment variable is
read: everything comes from the command line.

The command line
----------------
  quillbox-zip [options] archive [names ...]

  Options and names may be mixed in any order: all options are applied first,
  then the non-option words are taken in their order. The first non-option
  word names the archive; ".zip" is appended when its last part has no '.'
  (not after -A). The archive name - writes the archive to standard output.
  Every later word names a file, a directory or a pattern.

  Short options follow one '-' and may be grouped: -rq is -r -q. Two-letter
  options win over a pair of one-letter ones: -db is --display-bytes, while
  -dx is -d followed by -x. Long options follow "--" and may be shortened to
  any unique beginning: --del is --delete; --dis is ambiguous and refused.
  A trailing '-' negates the options that allow it: -j- keeps paths, -la-
  overwrites the log, --junk-paths- is the long form of -j-.

  A value may be attached or given as the next word: -bdir, -b dir,
  --temp-path=dir and --temp-path dir are the same. An attached value may
  start with '=': -b=dir.
  The list options -i and -x take every following word as a pattern until a
  word starting with '-' or a lone @:  -x *.o *.a @ archive.zip src
  The word -- ends the options: every later word is a name, even one that
  starts with '-'. Written before the archive name it is refused.

  A run ends with an exit code (see "Exit codes" at the end of this text).
  Inside quillbox::makeZIP the code is not returned; the captured messages
  are (at most 25000 bytes of them).

Actions
-------
  The default action adds the named files, replacing entries of the same
  name. At most one of -d, -f, -u, -U may be given, and each only once.

  -u   --update            Add new files and replace entries whose file on
                           disk is newer than the entry.
  -f   --freshen           Replace only entries whose file is newer; never
                           add new files.
  -d   --delete            Delete the entries that match the names given.
                           Options that only matter for adding (-0..-9,
                           -m, -r, -P/-e, -c, -z) are ignored with a warning.
  -U   --copy-entries      Select entries of the archive instead of files on
                           disk; copies them to the archive given with -O.
  -FS  --filesync          Make the archive match the file system: add new
                           and changed files and delete entries whose file is
                           gone. Cannot be combined with -d, -f, -u, -U, -g
                           or an archive on standard output.
  -DF  --difference-archive  Write to the -O archive only the files that are
                           new or changed compared with the input archive.
                           Requires -O; not with -d, -U, -F or -FF.
  -g   --grow              Append to the existing archive in place instead
                           of writing a new copy. Not with splits or
                           standard output. No copy is kept: a run that
                           fails part-way can leave the archive damaged, so
                           keep a backup of an archive that matters.
  -m   --move              Delete the files and then their emptied
                           directories once they are safely in the archive.
  -O   --output-file path  Write the result to another archive and leave the
                           input archive unchanged. ".zip" is appended when
                           the name has no '.'. With an archive name and no
                           file names, -O copies the selected entries (the
                           same as -U). The output must differ from the input.
  -o   --latest-time       Give the archive file the time of its newest entry
                           (directories excluded). With -O the input archive
                           named on the command line gets the time.
  -T   --test              Test the new archive before it replaces the old
                           one. A failed test keeps the old archive as it was
                           and ends with code 8. The default test runs
                           "unzip -t" (quiet unless -v), which must be
                           UnZip 6.00 or later for a Zip64 archive.
  -TT  --unzip-command cmd Use cmd as the test command. The archive's name is
                           put where cmd holds {} or appended at its end; a
                           {p} in cmd receives the password. Both are passed
                           to the shell as single-quoted words:
                             -T -TT "unzip -tq {} -P {p}"
                           The command must exit with status 0 for success.

Selecting files
---------------
  Names are files or directories on disk, or patterns matched against the
  entries of the archive (for -d, -U, and names that match no file). The
  special name - stores standard input as an entry named "-".
  Patterns: * matches any run of characters (across '/' unless -ws), ?
  matches one character, [list] matches one character of the list (ranges
  like [a-z], [!...] or [^...] to negate), and \ makes the next character
  literal. -i and -x patterns are matched against the whole path as it
  would be stored; case matters.

  -r   --recurse-paths     Recurse into the directories named:
                             quillbox-zip -r app.zip scripts images
  -R   --recurse-patterns  Recurse from the current directory and take every
                           file that matches one of the patterns given after
                           the archive name:  quillbox-zip -R code.zip "*.tcl"
                           -r and -R cannot be used together.
  -i   --include patterns  Take only files matching one of the patterns. With
                           -i an archive with no entries may be written.
  -x   --exclude patterns  Leave out files matching one of the patterns:
                             quillbox-zip -r app.zip app -x "*.bak" "*/tmp/*"
  -@   --names-stdin       Read the file names from standard input, one per
                           line:  find . -name "*.tcl" | quillbox-zip -@ t.zip
  -t   --from-date date    Leave out files and entries older than date.
  -tt  --before-date date  Take only files and entries older than date.
                           A date is yyyy-mm-dd or mmddyyyy (midnight, local
                           time):  -t 2026-01-31 -tt 03012026
  -nw  --no-wild           Take * [ and \ literally in names; ? still
                           matches any one character.
  -ws  --wild-stop-dirs    Let * stop at '/'; ** then matches across
                           directories:  -x "*.o" leaves out only top-level
                           object files, -x "**.o" all of them.
  -RE  --regex             Allow [list] patterns. They are always allowed;
                           the option is accepted for compatibility.
  -MM  --must-match        End with an error when a name matches no file or
                           a file cannot be read, instead of warning and
                           skipping it.
  -mm                      Not supported; refused with a hint to use -MM.
  -y   --symlinks          Store symbolic links as links instead of the files
                           they point to. Not together with -k.
  -FI  --fifo              Read named pipes (FIFOs) as data; without it they
                           are skipped with a warning. The run waits for a
                           writer on the pipe. -FI- switches it off again.
  -D   --no-dir-entries    Store no entries for directories themselves, only
                           the files in them.
  -cd  --current-directory Listed but not supported; refused.

Stored names and extra data
---------------------------
  Entries are stored with relative paths: leading "/", "./" and "../" are
  removed from the names given (a warning says so for "/" and "../").

  -j   --junk-paths        Store only the file names, without directories.
                           -j- stores the paths (the default).
  -p   --paths             Old spelling of -j-; accepted with a warning.
  -pp  --prefix-path text  Put text in front of every stored name, e.g.
                           -pp app/ stores scripts/main.tcl as
                           app/scripts/main.tcl. Letters, digits, '.' and
                           !@#$%^&()-_=+/[]{}| are allowed; ".." is not.
  -k   --DOS-names         Store names in the MS-DOS 8.3 form: upper case,
                           at most 8 characters before and 3 after the dot,
                           characters that MS-DOS refuses removed.
  -X   --strip-extra       Leave out the Unix extra fields (extended time
                           stamps, owner and group). -X- keeps the extra
                           fields that replaced entries already had.
  -fz  --force-zip64       Write Zip64 fields for every entry, as if it were
                           large. -fz- forbids Zip64: an entry or archive
                           that needs it then ends the run with code 6.
                           Data from standard input uses Zip64 by default.
  -UN  --unicode mode      How names beyond ASCII are handled. mode may be
                           shortened to its first letter(s):
                             quit    a Unicode path field that does not
                                     match its entry's name ends the run
                                     (the default)
                             warn    warn about such fields and go on
                             ignore  use the stored name silently
                             no      do not read Unicode path fields at all
                             escape  show non-ASCII characters as #Uxxxx or
                                     #Lxxxxxx in names made from UTF-8 and
                                     in the -su/-sU listings
                             UTF8    store UTF-8 names directly, with the
                                     UTF-8 flag, instead of in an extra field
                           In a UTF-8 locale names are stored as UTF-8 anyway.

Compression
-----------
  -0   --store             Store files without compression.
  -1 to -9 (--compress-1 to --compress-9)
                           Compression level, from -1 (fastest) through
                           -2 -3 -4 -5 -6 -7 -8 to -9 (smallest); -6 is the
                           default. -9 also compresses files with the
                           suffixes of -n.
  -Z   --compression-method method
                           deflate (the default) or store; may be shortened
                           (-Z s). bzip2 is not available in this build.
       --threads n         Deflate on n threads (1 to 256). The default is
                           one per online processor. Files below 8 MiB are
                           deflated whole, larger ones in blocks of 128 KiB,
                           so one large file also uses every thread. The
                           archive and the messages are the same whatever n
                           is (encrypted entries aside, whose random headers
                           differ from run to run); --threads 1 deflates on
                           the run's own thread.
  -n   --suffixes list     Store files whose names end in one of the listed
                           suffixes without compression. Suffixes are
                           separated by ':' or ';':  -n .gz:.png:.jpg
                           The default list is .Z:.zip:.zoo:.arc:.lzh:.arj;
                           -n : compresses every file.
  -l   --to-crlf           Text files: turn every LF into CR LF while they
                           are stored. Binary files are left as they are,
                           with a warning.
  -ll  --from-crlf         Text files: turn CR LF into LF and drop a trailing
                           Ctrl-Z.
  A small file that does not shrink is stored instead of compressed.

Encryption and comments
-----------------------
  -e and -P use the traditional ZIP encryption: for compatibility only, it
  falls to a known-plaintext attack in minutes. With the built-in password
  it protects nothing. For secrets use --aes with a password of your own.

  -e   --encrypt           Encrypt new entries. At a terminal: ask for the
                           password twice, unseen; answers that differ stop
                           the run. Elsewhere (a pipe, quillbox::makeZIP) the
                           built-in password of the quillbox runtime is used,
                           which mounts such archives without asking, and the
                           run warns: anyone with the runtime can read them.
  -P   --password text     Encrypt new entries with text as the password. The
                           password is visible to other users in the process
                           list; an empty password is refused.
       --aes               Encrypt new entries with AES (7-Zip, bsdtar and
                           WinZip read them), the password from -P or typed
                           at the terminal; never the built-in one: without
                           either the run fails. Kept as they are by updates,
                           copies and repairs. -T: add -TT "7zz t -p{p}", as
                           unzip cannot read AES entries.
       --aes-bits n        AES key length: 128, 192 or 256 (the default);
                           implies --aes.
  -Y   --encryption-method Listed but not implemented; refused.
  -c   --entry-comments    Ask for a one-line comment for each entry that is
                           added or changed; the lines are read from
                           standard input ("Enter comment for ...").
  -z   --archive-comment   Read a new archive comment from standard input,
                           ending at a line holding only "." or at the end of
                           input:  echo "Release 2" | quillbox-zip -z app.zip
                           An archive meant to run behind the quillbox
                           runtime must have no archive comment.

Temporary file, splits and streaming
------------------------------------
  A run writes a new archive to a temporary file "ziXXXXXX" beside the
  archive and replaces the old archive only when everything succeeded. If the
  run fails or is interrupted, the temporary file is removed; one left by a
  run that was killed is removed by the next run that writes beside it.

  -b   --temp-path dir     Put the temporary file into dir, for example when
                           the archive's directory has little space.
  -s   --split-size size   Write the archive in splits of at most size bytes:
                           app.z01, app.z02, ... and app.zip last. size is a
                           number with an optional K, M, G or T; a bare
                           number below 1024 counts megabytes (-s 100 is
                           100 MB). The smallest split is 64K. -s 0 or -s -
                           forbids splits. The archive name must end in .zip.
                           Splits cannot be made with -g, -F, -FF, -A or on
                           standard output.
  -sp  --split-pause       Pause before each new split and ask on standard
                           input where to write it (for removable media).
                           Entries are then written with data descriptors.
  -sb  --split-bell        Ring the terminal bell when pausing for a split.
  -sv  --split-verbose     Report each split as it is closed, and its size.
  -fd  --force-descriptors Write a data descriptor after each entry's data,
                           as when writing to a pipe. Done automatically when
                           the output cannot seek.

Repairing archives and executables
----------------------------------
  -F   --fix               Fix a mostly intact archive. Needs -O, no other
                           action:  quillbox-zip -F broken.zip --out fixed.zip
  -FF  --fixfix            Salvage an archive whose central directory is
                           damaged or gone. Needs -O; for a split set name its
                           last file (name.zip), even if it is missing.
       --keep-damaged      Both keep only members whose data passes its CRC
                           (exit 3 if one fails); this keeps those too.
  -A   --adjust-sfx        Adjust the offsets of an archive that was appended
                           to an executable so that they count from the start
                           of the whole file, as the quillbox runtime needs
                           for the archive behind it:
                             cat quillbox-bare app.zip > myapp
                             quillbox-zip -A myapp
                           The name is used as given (no ".zip" is added).
                           -F and -FF are ignored together with -A.
  -J   --junk-sfx          Remove the data in front of the first entry (an
                           executable or self-extractor) and keep only the
                           archive.

Messages, logs and listings
---------------------------
  -q   --quiet             Show no progress or warnings; errors are still
                           shown. Also lowers the verbosity given by -v.
  -v   --verbose           More messages: diagnostics about the selection,
                           progress dots every 10 MB, a verbose test. Given
                           twice, more still. -v alone shows the version
                           screen.
  -lf  --logfile-path path Also write the messages to a log file; ".log" is
                           appended when the name has no '.'. The log starts
                           with the date and the command line. -lf - writes
                           the log to standard output (not with -la, -v or an
                           archive on standard output).
  -la  --log-append        Append to the log file instead of replacing it.
  -li  --log-info          Put the informational lines of the run (each
                           entry's line and progress) into the log too.
  -sf  --show-files        List the entries and files the run would work on
                           and stop without changing anything. -sf- lists
                           into the log only.
  -su  --show-unicode      As -sf, adding the escaped Unicode form of each
                           name that has one. -su- lists into the log only.
  -sU  --show-just-unicode As -sf, showing only the escaped Unicode form
                           where there is one. -sU- lists into the log only.
  -sc  --show-command      Show the command line as it was read and stop.
  -sd  --show-debug        Show the steps of the run ("sd: " lines).
  -so  --show-options      List every option with its value kind and stop.

Progress display
----------------
  These add columns in front of each entry's line or print dots while data
  is processed; the negated forms (-db- and so on) switch them off again.

  -dc  --display-counts    Entries done and still to do:   2/  8
  -db  --display-bytes     Bytes done and still to do:     [4.8K/5.1K]
  -du  --display-usize     The uncompressed size of each entry: (12K)
  -dv  --display-volume    Split being read and split being written:  1>1:
  -dt  --display-time      Day and time each entry starts:  12/14:03:59
  -de  --display-est-to-go Estimated time to go:  <1.5m to go>
  -dr  --display-rate      Bytes per second so far:  {1.5KB/s}
  -dd  --display-dots      A dot for every dot size of each file processed.
  -dg  --display-globaldots  Dots for the whole archive instead of per file,
                           shown even with -q.
  -ds  --dot-size size     Bytes per dot (default 10M; a bare number below
                           1024 counts megabytes; at least 32K). Switches
                           dots on.
  Example:  quillbox-zip -r -dc -db -dd -ds 1m big.zip data

Help and version
----------------
  -h   --help   (also -H, -?)     The short help screen.
  -h2  --more-help  (also -hh, -HH)  This text.
  -L   --license                  The licence of quillbox.
  -v   (alone), --version         Version, build and feature information.

Exit codes
----------
   0  success                      11  an input file could not be read
   2  unexpected end of archive    12  nothing to do
   3  archive structure invalid    13  missing or empty archive
   4  out of memory                14  error writing the output
   5  internal error               15  could not create the output
   6  entry too big                16  invalid command line
   7  invalid comment format       18  some files were not found or not
   8  test of the new archive            readable (the archive was
      failed                             still written)
   9  interrupted                  19  method not supported
  10  temporary file failure       20  unsupported Zip64 archive

Examples
--------
  quillbox-zip -r app.zip main.tcl lib images
      make app.zip from a script and two directories
  quillbox-zip -u app.zip main.tcl
      replace main.tcl in app.zip if the file is newer
  quillbox-zip -d app.zip "images/*.xcf"
      delete the matching entries
  quillbox-zip -r -e secret.zip data
      encrypt with a password typed twice at the terminal
  quillbox-zip app.zip -U "lib/*" --out lib.zip
      copy the lib entries into a new archive
  quillbox-zip -T -r release.zip dist
      test the new archive before it replaces the old one
  tar cf - src | quillbox-zip > src.zip
      compress standard input to standard output
  quillbox-zip -FS -r site.zip site
      make site.zip match the folder: add, replace and delete entries
  quillbox-zip -r src.zip src -x "*.o" "*/.git/*"
      leave object files and version-control data out
  quillbox-zip -s 100m -r backup.zip data
      write backup.z01, backup.z02, ... and backup.zip of 100 MB at most
  quillbox-zip -sf -r app.zip lib
      list what a run would add, without changing anything
)extended_help";

// ShowVersion prints each line indented by eight spaces under "Zip special compilation options:".
// These are fixed strings, not probes of the build, so they stay the same whatever the build
// contains. The "(" of each line sits in column 21 after the indent, the column ZlibVersionLine's
// line also uses.
constexpr const char* kFeatureLines[] = {
    "USE_EF_UT_TIME       (store Universal Time)",
    "SYMLINK_SUPPORT      (symbolic links supported)",
    "LARGE_FILE_SUPPORT   (can read and write large files on file system)",
    "ZIP64_SUPPORT        (use Zip64 to store large files in archives)",
    "UNICODE_SUPPORT      (store and read UTF-8 Unicode paths)",
    "STORE_UNIX_UIDs_GIDs (store UID/GID sizes/values using new extra field)",
    "UIDGID_NOT_16BIT     (old Unix 16-bit UID/GID extra field not used)",
};

// ShowVersion prints these lines unindented, one per element, right after the encryption version
// line. The -e and -P behaviour they describe matches the extended help's "Encryption and
// comments" section, so a change there should be reflected in both texts.
constexpr const char* kEncryptionNotice[] = {
    "Traditional ZIP encryption is included. It keeps casual readers out, but it",
    "does not withstand a determined attack: use it to obscure data, not to guard",
    "secrets. -e asks for a password at a terminal; elsewhere it uses the built-in",
    "password of the quillbox runtime, which reads such entries without asking, as",
    "does anyone with a copy of it. -P sets a password on the command line, where",
    "other users of the machine may see it. Check the rules on encryption software",
    "of the countries you ship to.",
};

// Prints each line of `text` followed by a line end.
void PrintLines(std::string_view text) {
    // Walks `text` one line at a time, shrinking the view from the front. An empty view prints
    // nothing. "a\nb" prints "a" and then "b", each with a line end, so text without a final line
    // end still gets one. "a\n" prints only "a\n", and "\n\n" prints two empty lines.
    while (!text.empty()) {
        // `end` is npos on the last piece when it has no line end.
        const std::size_t end = text.find('\n');
        // substr clamps a length of npos to the rest of the view, so the last piece is taken
        // whole.
        const std::string_view line = text.substr(0, end);
        // The view is not NUL-terminated, so the precision bounds the output to the line's own
        // characters; printf still stops early at an embedded NUL byte. The cast to int limits a
        // single line to INT_MAX characters.
        std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
        // This break is what ends a last piece without a line end. npos + 1 wraps to 0, so
        // remove_prefix would remove nothing and the loop would print the same piece forever.
        if (end == std::string_view::npos) break;
        // Skips the line and its '\n', so the next find starts on the following line.
        text.remove_prefix(end + 1);
    }
}

// Prints the value of environment variable `name`, or [none] when it is unset or empty.
void PrintEnvironmentLine(const char* name) {
    // The pointer refers to the environment itself and is only read before the next call. Nothing
    // here keeps it.
    const char* value = std::getenv(name);
    // "%16s" right-aligns the name in a 16-column field, so "ZIP" gets 13 leading spaces and the
    // colons of both lines line up. An unset variable and one set to an empty string both print
    // [none], so the two cases cannot be told apart from this output.
    std::printf("%16s:  %s\n", name, value != nullptr && *value != '\0' ? value : "[none]");
}

}  // namespace

// Builds the library line of the version screen, with the eight-space indent and "(" in column 21
// like the kFeatureLines entries, ending with its own line end. The comparison is exact text
// equality. If both versions are the text V, the line reads "(zlib version V)". If they differ,
// even only by a suffix such as V against V.1, the line reads "(compiled with version V, using
// V.1)".
std::string ZlibVersionLine(std::string_view compiled, std::string_view running) {
    const std::string line = "        USE_ZLIB             (";
    if (compiled == running) return line + "zlib version " + std::string(compiled) + ")\n";
    return line + "compiled with version " + std::string(compiled) + ", using " +
           std::string(running) + ")\n";
}

// Prints the notice line, a title with the version and release date, then every kHelpLines entry.
// The final flush makes the screen appear before anything the process writes next, also when
// standard output is a pipe and fully buffered.
void ShowHelp() {
    std::printf("%s\n", kNoticeLine);
    // QUILLBOX_VERSION must expand to a NUL-terminated character string, since "%s" reads it.
    std::printf("quillbox-zip %s (%s), the quillbox ZIP archiver. Usage:\n", QUILLBOX_VERSION,
                kReleaseDate);
    for (const char* line : kHelpLines) std::printf("%s\n", line);
    std::fflush(stdout);
}

// Uses PrintLines because a string_view cannot be handed to "%s" directly: it need not end in a
// NUL byte. Printing it line by line also keeps each line to one printf call.
void ShowExtendedHelp() {
    PrintLines(kExtendedHelp);
    std::fflush(stdout);
}

// kLicenceText comes from the generated include, which must expand to a string literal for the
// constexpr initialiser above. If that text lacks a final line end, PrintLines still ends its last
// line.
void ShowLicence() {
    PrintLines(kLicenceText);
    std::fflush(stdout);
}

// Prints, in order: the notice, the title, the report and source paragraph, the compiler line, the
// feature list, the library line, the encryption line and notice, and the two environment lines.
// Everything goes to standard output and is flushed once at the end.
void ShowVersion() {
    std::printf("%s\n", kNoticeLine);
    std::printf("This is quillbox-zip %s (%s), the ZIP archiver of quillbox.\n", QUILLBOX_VERSION,
                kReleaseDate);
    std::printf("The same engine runs inside quillbox applications as quillbox::makeZIP.\n");
    std::printf("\n");
    std::printf("Please report bugs to the quillbox project's issue tracker, with the\n");
    std::printf("command line used and the output of quillbox-zip -v.\n");
    std::printf("The sources, with build instructions, are in the quillbox repository.\n");
    std::printf("\n");
    // " on " __DATE__ is joined into one literal at compile time. The date shown is therefore the
    // day this file was compiled, not the day of the run, and it changes only when this file is
    // rebuilt. QUILLBOX_COMPILER must expand to a NUL-terminated string for "%s". The platform
    // name is passed as a fixed argument.
    std::printf("Compiled with %s for Unix (%s)%s.\n\n", QUILLBOX_COMPILER, "Linux",
                " on " __DATE__);
    std::printf("Zip special compilation options:\n");
    for (const char* feature : kFeatureLines) std::printf("        %s\n", feature);
    // ZLIB_VERSION is the header's version fixed at compile time, while zlibVersion() asks the
    // library linked at run time. Comparing the two shows when the running library differs from
    // the one built against. fputs is used because the line already carries its line end.
    std::fputs(ZlibVersionLine(ZLIB_VERSION, zlibVersion()).c_str(), stdout);
    // The encryption line reuses kReleaseDate, so it follows any change of the release date.
    std::printf("        [encryption, version 2.91 of %s]\n\n", kReleaseDate);
    for (const char* line : kEncryptionNotice) std::printf("%s\n", line);
    // Only the values of ZIP and ZIPOPT are shown here; nothing in this file reads them as
    // options.
    std::printf("\nZip environment options:\n");
    PrintEnvironmentLine("ZIP");
    PrintEnvironmentLine("ZIPOPT");
    // Without this flush the screen could stay in the buffer behind whatever the process writes
    // next.
    std::fflush(stdout);
}

}  // namespace quillbox::archiver
