# tcllib's test harness, made to test the copy of tcllib that the folder
# ships (lib/tcllib2.0) rather than the source tree's: tests/package_suites_test.py
# puts this file in place of the test tree's devtools/testutilities.tcl,
# beside tcllib's own, renamed testutilities-tcllib.tcl, which it sources.
#
# tcllib's test files load their module's files by path, never through the
# package index: localPath (module-local files, useLocal ...) and tcllibPath
# (any module's files, use ...). Both name a file of the source tree's
# modules/; each such file that the folder's copy holds is taken from there
# instead. What goes round these two (the harness's comm server sources
# snit and comm by paths of its own) finds, in the test tree, scripts that
# source the folder's copy: package_suites_test.py wrote them so.

source [file join [file dirname [file normalize [info script]]] testutilities-tcllib.tcl]

namespace eval ::tcllib::testutils {
    # The directory of lib/ that the folder's tcllib has: its name is
    # written into the test tree beside this file.
    variable shipped [file join [file dirname [info nameofexecutable]] lib \
        [string trim [file-get [file join $self shipped-directory.txt]]]]
    # The minimal host has no lib/ on auto_path, unlike the launcher: a
    # module that requires another finds the folder's copy under both.
    variable libdir [file normalize [file dirname $shipped]]
    if {[lsearch -exact [lmap d $::auto_path {file normalize $d}] $libdir] < 0} {
        lappend ::auto_path $libdir
    }
}

# The tests the run skips (TCLLIB_SKIP in tests/package_suites_test.py says why).
tcltest::configure -skip [concat [tcltest::configure -skip] \
    [file-get [file join $::tcllib::testutils::self skipped-tests.txt]]]

# The shell that the tests start as [interpreter] is the folder's driver
# (tests/conformance/driver.tcl), which plays a tclsh for them: it ends once
# the script it was given has run.
set ::env(LAUNCHER_TESTS_SHELL) tclsh

# PATH, a file below the source tree's modules/, or the folder's copy of it.
proc ::tcllib::testutils::Shipped {path} {
    variable tcllib
    variable shipped
    set root [file normalize $tcllib]/
    set path [file normalize $path]
    if {[string first $root $path] == 0} {
        set candidate [file join $shipped [string range $path [string length $root] end]]
        if {[file isfile $candidate]} {
            return $candidate
        }
    }
    return $path
}

proc localPath args {
    set {script dir} [uplevel 1 [list [namespace which localDirectory]]]
    ::tcllib::testutils::Shipped [eval file join [list ${script dir}] $args]
}

proc tcllibPath {fname} {
    ::tcllib::testutils::Shipped [file join $::tcllib::testutils::tcllib $fname]
}
