# Start-up script for the Tk conformance run (scripts/tk-conformance.sh):
# the same file is test.tcl of the launcher's folder and of the minimal host
# beside it, so that both hosts run Tk's test files through identical code.
#
# A process plays one of two parts, chosen by its arguments (after Tk has
# taken its own options such as -name and -geometry out of argv):
#
#   -tk-conformance TESTFILE RESULTFILE
#       Runs one of Tk's test files as Tk's all.tcl would in a single
#       process, and writes each test's outcome and the totals to
#       RESULTFILE; tcltest's own report goes to RESULTFILE.log.
#
#   anything else
#       The programs Tk's tests start as [interpreter]: they expect a shell
#       that runs a script named as the first argument (after an optional
#       "-encoding NAME") or, without one, evaluates commands read from
#       standard input and ends at its end (tcllib's tests start it too,
#       as a tclsh: see RunAsShell). constraints.tcl's background
#       helper is one of these; it talks over standard input and output.

namespace eval conformance {}

# Tk's console stands in for the standard channels on Unix, so what Tk's
# tests write to a child's standard output would land in a hidden window:
# the child gets the process's real ones back. On Windows Tk keeps the real
# channels whenever the parent gave the process valid handles.
proc conformance::UseRealStandardChannels {} {
    if {$::tcl_platform(platform) ne "unix"} return
    # Output appends, as a parent that collects it in a file may share the
    # file with others; a pipe refuses the seek that comes with appending.
    foreach {name device modes} {
        stdin /dev/stdin {RDONLY}
        stdout /dev/stdout {{WRONLY APPEND} WRONLY}
        stderr /dev/stderr {{WRONLY APPEND} WRONLY}
    } {
        set usable {}
        foreach mode $modes {
            if {![catch {open $device $mode} probe]} {
                close $probe
                set usable $mode
                break
            }
        }
        if {$usable eq ""} continue
        # The slot of a standard channel is free, for the next open to fill,
        # only once every interpreter that holds the channel has let it go:
        # the console's own interpreter holds them too.
        catch {console eval [list close $name]}
        close $name
        set channel [open $device $usable]
        if {$name eq "stdout"} {fconfigure $channel -buffering line}
        if {$name eq "stderr"} {fconfigure $channel -buffering none}
    }
}

# The shell's interactive part: complete commands from standard input, at
# global level; errors go to standard error; the end of input ends the
# process.
proc conformance::ServeStandardInput {} {
    variable pending ""
    fconfigure stdin -blocking 0
    fileevent stdin readable [namespace code ReadCommand]
}

proc conformance::ReadCommand {} {
    variable pending
    if {[catch {gets stdin line} count] || ($count < 0 && [eof stdin])} {
        exit
    }
    if {$count < 0} return
    append pending $line \n
    if {![info complete $pending]} return
    set command $pending
    set pending ""
    if {[catch {uplevel #0 $command} message]} {
        catch {puts stderr $message}
    }
}

proc conformance::RunAsShell {} {
    UseRealStandardChannels
    set words $::argv
    set encoding {}
    if {[lindex $words 0] eq "-encoding" && [llength $words] >= 3} {
        set encoding [list -encoding [lindex $words 1]]
        set words [lrange $words 2 end]
    }
    if {[llength $words] == 0 || [string match -* [lindex $words 0]]} {
        ServeStandardInput
        return
    }
    set ::argv0 [lindex $words 0]
    set ::argv [lrange $words 1 end]
    set ::argc [llength $::argv]
    if {[catch {uplevel #0 [list source {*}$encoding $::argv0]} message]} {
        catch {puts stderr $::errorInfo}
        exit 1
    }
    # Tk's tests take this shell for a wish, which goes on serving events
    # once its script has run; tcllib's take it for a tclsh, which ends
    # there. tcllib's harness asks for the latter through the environment,
    # which the processes its tests start inherit.
    if {[info exists ::env(LAUNCHER_TESTS_SHELL)] && $::env(LAUNCHER_TESTS_SHELL) eq "tclsh"} {
        exit
    }
}

# ---- one test file -----------------------------------------------------

proc conformance::Record {text} {
    variable results
    puts $results $text
    flush $results
}

# Each test's outcome, from the counter tcltest moved while it ran.
proc conformance::TestStarts {command args} {
    variable before
    lappend before [array get ::tcltest::numTests]
}

proc conformance::TestEnds {command args} {
    variable before
    variable seen
    array set was [lindex $before end]
    set before [lrange $before 0 end-1]
    set name [lindex $command 1]
    # A name used twice keeps both outcomes apart.
    if {[info exists seen($name)]} {
        set name "$name#[incr seen($name)]"
    } else {
        set seen($name) 1
    }
    foreach {counter outcome} {Failed failed Skipped skipped Passed passed} {
        if {$::tcltest::numTests($counter) > $was($counter)} {
            Record [list test $name $outcome]
            return
        }
    }
}

# Tk's test set-up, constraints.tcl, sits in the directory of its tests;
# the ttk/ files use the one of the directory above, as ttk/all.tcl does.
proc conformance::ConstraintsFile {testFile} {
    set directory [file dirname [file normalize $testFile]]
    foreach candidate [list $directory [file dirname $directory]] {
        set file [file join $candidate constraints.tcl]
        if {[file isfile $file]} {
            return $file
        }
    }
    error "no constraints.tcl beside $testFile or in the directory above"
}

proc conformance::RunTestFile {testFile resultFile} {
    variable results
    variable before {}
    set results [open $resultFile w]
    set ::argv {}
    set ::argc 0
    # What the host set up before the script ran, beyond Tk's tests: the
    # system encoding, and the one each standard channel was made with.
    Record [list fact system-encoding [encoding system]]
    foreach name {stdin stdout stderr} {
        if {![catch {fconfigure $name -encoding} encoding]} {
            Record [list fact $name-encoding $encoding]
        }
    }
    # As Tk's all.tcl runs its files in one process.
    encoding system utf-8
    package require tcltest 2.2
    # tcltest opens both files for appending, so its report and its errors
    # can share one.
    set log [file rootname $resultFile].log
    tcltest::configure -testdir [file dirname $testFile] -tmpdir [pwd] \
        -outfile $log -errfile $log -loadfile [ConstraintsFile $testFile]
    # tcltest hands its totals to a parent process through this hook, which
    # it calls when one is defined; having one also keeps cleanupTests from
    # ending the process.
    proc ::tcltest::ReportToParent {total passed skipped failed args} {
        conformance::Record [list total $total passed $passed \
            skipped $skipped failed $failed]
    }
    trace add execution ::tcltest::test enter [namespace code TestStarts]
    trace add execution ::tcltest::test leave [namespace code TestEnds]
    if {[catch {uplevel #0 [list source $testFile]} message]} {
        Record [list error $message]
        puts [tcltest::outputChannel] $::errorInfo
    }
    Record end
    close $results
    exit
}

# The launcher runs the event loop after a failed script, so a fault of the
# driver itself has to end the process here.
# The result file's name is kept here: the test file run empties argv.
if {[lindex $argv 0] eq "-tk-conformance" && [llength $argv] == 3} {
    set conformance::resultFile [lindex $argv 2]
    if {[catch {conformance::RunTestFile [lindex $argv 1] $conformance::resultFile}]} {
        catch {
            set channel [open $conformance::resultFile a]
            puts $channel [list driver-error $::errorInfo]
            close $channel
        }
        exit 2
    }
} elseif {[catch conformance::RunAsShell]} {
    catch {puts stderr $::errorInfo}
    exit 2
}
