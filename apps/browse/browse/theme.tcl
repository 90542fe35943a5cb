# The look: Tk's "clam" theme with the colours and fonts of a current desktop (light neutral
# surfaces, a blue accent, the desktop's sans-serif font), built from Tk's own themes only.

namespace eval ::browse::theme {
    variable colours {
        background #f6f5f4 field #ffffff text #2e3436 muted #77767b border #cdc7c2
        accent #3584e4 accentText #ffffff hover #e8e6e3 trough #deddda
    }
}

proc ::browse::theme::colour {name} {
    variable colours
    dict get $colours $name
}

proc ::browse::theme::apply {} {
    ttk::style theme use clam
    SetFonts
    set bg [colour background]
    ttk::style configure . -background $bg -foreground [colour text] -bordercolor [colour border] \
        -darkcolor [colour border] -lightcolor $bg -troughcolor [colour trough] \
        -fieldbackground [colour field] -selectbackground [colour accent] \
        -selectforeground [colour accentText] -focuscolor [colour accent] -font TkDefaultFont
    ttk::style map . -background [list active [colour hover] disabled $bg] \
        -foreground [list disabled [colour muted]]
    ttk::style configure TButton -padding {10 4} -relief flat
    ttk::style configure Toolbutton -padding {8 4}
    ttk::style map Toolbutton -background [list active [colour hover] pressed [colour trough]]
    ttk::style configure Treeview -rowheight [expr {[font metrics TkDefaultFont -linespace] + 6}] \
        -background [colour field]
    ttk::style map Treeview -background [list selected [colour accent]] \
        -foreground [list selected [colour accentText]]
    ttk::style configure Treeview.Heading -padding {6 3} -relief flat
    ttk::style configure Horizontal.TProgressbar -background [colour accent] \
        -troughcolor [colour trough] -bordercolor [colour trough] -lightcolor [colour accent] \
        -darkcolor [colour accent]
    ttk::style configure Muted.TLabel -foreground [colour muted]
    ttk::style configure Heading.TLabel -font BrowseHeading
    . configure -background $bg
    option add *Menu.background [colour field]
    option add *Menu.activeBackground [colour accent]
    option add *Menu.activeForeground [colour accentText]
    option add *Menu.relief flat
    option add *Text.background [colour field]
    option add *Text.foreground [colour text]
    option add *Text.selectBackground [colour accent]
    option add *Text.highlightThickness 0
    option add *Text.borderWidth 0
}

# The desktop's sans-serif family where the machine has one, at a size read comfortably.
proc ::browse::theme::SetFonts {} {
    set families [font families]
    set family [font actual TkDefaultFont -family]
    foreach candidate {Cantarell "Noto Sans" "DejaVu Sans" "Liberation Sans"} {
        if {$candidate in $families} {
            set family $candidate
            break
        }
    }
    foreach name {TkDefaultFont TkTextFont TkMenuFont TkHeadingFont} {
        font configure $name -family $family -size 10
    }
    font configure TkHeadingFont -weight bold
    font create BrowseHeading -family $family -size 11 -weight bold
    font configure TkFixedFont -size 10
}
