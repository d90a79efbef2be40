# The sample application: shows what the launcher prepared for its scripts.

wm title . "Launcher sample"

proc row {parent label value} {
    set r [ttk::frame $parent.r[llength [winfo children $parent]]]
    ttk::label $r.name -text $label -width 16 -anchor ne -font TkHeadingFont
    ttk::label $r.value -text $value -anchor nw -justify left -wraplength 460
    grid $r.name $r.value -sticky nw -padx 4 -pady 2
    pack $r -fill x
}

proc describeArgs {} {
    if {$::argc == 0} {return "(none)"}
    set lines {}
    set i 0
    foreach word $::argv {
        lappend lines "[incr i]. \u201c$word\u201d"
    }
    return [join $lines \n]
}

ttk::frame .main -padding 12
pack .main -fill both -expand 1

ttk::label .main.title -text "This application was started by the launcher" \
    -font TkHeadingFont
pack .main.title -anchor w -pady {0 8}

ttk::frame .main.facts
pack .main.facts -fill x
row .main.facts "Program" $argv0
row .main.facts "Arguments ($argc)" [describeArgs]
row .main.facts "Tcl" [info patchlevel]
row .main.facts "Tk" [package require Tk]
row .main.facts "TCL_LIBRARY" $env(TCL_LIBRARY)
row .main.facts "TK_LIBRARY" $env(TK_LIBRARY)
row .main.facts "Script" [info script]
row .main.facts "auto_path" [join $auto_path \n]

ttk::frame .main.buttons
pack .main.buttons -fill x -pady {12 0}
ttk::button .main.buttons.console -text "Show console" -command {console show}
ttk::button .main.buttons.quit -text "Quit" -command {destroy .}
pack .main.buttons.quit .main.buttons.console -side right -padx 4
focus .main.buttons.quit
