/*
 * Runs a table of short Tcl scripts through a launcher and compares what each one reports with the
 * text its row expects. The driver wraps a script between a common opening and ending, writes it
 * into a folder, runs it there and reads back the results file the script leaves. One thread per
 * folder takes rows from a shared counter and stores each outcome under its row's index. Once the
 * threads have been joined, the calling thread checks the outcomes in table order, picking the
 * expected text by platform and console setting.
 */
#include "console_cases.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// `report` collects the results; `shown` is the console's text up to its
// prompt with the ranges of standard error's tag. The script ends by
// writing the results beside itself in UTF-8.
const char kPrologue[] =
    "set ::results {}\n"
    "proc report {args} { lappend ::results {*}$args }\n"
    "proc shown {} {\n"
    "  console eval {list [.console get 1.0 output] [.console tag ranges stderr]}\n"
    "}\n"
    "if {[catch {\n";
// The leading newline ends the script's last line, which has none of its own, before the brace
// that closes the catch body. The script sits inside that braced word, so its braces must balance.
// An error adds the word error and its message after what was already reported, and the file is
// written either way. The file is closed before the main window is destroyed, so a <Destroy>
// binding runs too late to change the results; the rows that set one rely on the exit status and
// the timeout instead.
const char kEpilogue[] =
    "\n} message]} { report error $message }\n"
    "set f [open [file join [file dirname [info script]] results.txt] w]\n"
    "fconfigure $f -encoding utf-8 -translation lf\n"
    "puts -nonewline $f $::results\n"
    "close $f\n"
    "destroy .\n";

// The expected texts are the string form of one Tcl list and are compared byte for byte, so the
// quoting must be what Tcl writes: an element with a space or newline stands in braces, and an
// empty one is {}. Rows are filled by position, so the order of the fields matters, and a row that
// stops early gets null for the last one. If a row gave both special forms, the on-demand one
// would win over the Windows one.
struct Case {
  const char* name;
  const char* script;
  const char* expected;
  const char* expectedOnWindows;  // null: the same as `expected`
  // Null: the same with either setting. Otherwise one of the documented
  // differences of a console built on demand.
  const char* expectedOnDemand = nullptr;
};

// A transform for `chan push`: upper case, or a first call of `console`
// from inside its write.
#define UPPER_TRANSFORM \
  "proc tr {cmd handle args} { switch $cmd {\n" \
  "  initialize {return {initialize finalize write}}\n" \
  "  write {return [string toupper [lindex $args 0]]} finalize {} } }\n"
// The write handler returns its bytes unchanged, so the row can tell whether text is lost, doubled
// or out of order when the console is first called halfway through a puts. That row expects
// "first", written before the push, and then "hi", the text in flight during the call. The list
// returned by initialize tells Tcl which subcommands the handler supports. The last piece ends in
// a newline so that the row's own commands can follow directly.
#define SHOWING_TRANSFORM \
  "proc tr {cmd handle args} { switch $cmd {\n" \
  "  initialize {return {initialize finalize write}}\n" \
  "  write {console show; return [lindex $args 0]} finalize {} } }\n"


// Tcl 9's channels name their encoding profile: Tk 9's console channels
// are strict, but for standard error, which replaces what it cannot encode.
#if LAUNCHER_TCL_MAJOR >= 9
#define PROFILE_STRICT "-profile strict "
// The trailing space belongs to the value: the rows paste it between the end of one option and the
// start of -translation in the list that fconfigure returns. Standard error's entry uses this one,
// while output and input use the strict one.
#define PROFILE_REPLACE "-profile replace "
#else
// Defined as empty rather than left out, so that the same row compiles for both versions. The text
// before it already ends in a space, so the list reads on from -eofchar to -translation with a
// single space between.
#define PROFILE_STRICT ""
#define PROFILE_REPLACE ""
#endif

const Case kCases[] = {
    {"writes before the first call show in order, standard error apart",
     "puts out1; puts stderr err1; puts -nonewline {part }; puts out2\n"
     "puts stderr err2\n"
     "report {*}[shown]",
     "{out1\nerr1\npart out2\nerr2\n} {2.0 3.0 4.0 5.0}", nullptr},
    {"non-ASCII text keeps its characters",
     "puts \"caf\\u00e9 \\u20ac \\u4e2d\"; report {*}[shown]",
     "{caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad\n} {}", nullptr},
    {"more lines than the console keeps: the same last ones",
     "for {set i 1} {$i <= 1500} {incr i} { puts \"line $i\" }\n"
     "set lines [split [console eval {.console get 1.0 output}] \\n]\n"
     "report [llength $lines] [lindex $lines 0] [lindex $lines end-1]",
     "600 {line 902} {line 1500}", nullptr},
    {"one long write reaches the console whole",
     "puts -nonewline [string repeat \"abcdefghi\\n\" 500]\n"
     "puts -nonewline stderr [string repeat \"zyxwvutsr\\n\" 20]\n"
     "lassign [shown] text errors\n"
     "report [string length $text] [string range $text 4995 5004] $errors",
     "5200 {fghi\nzyxwv} {501.0 521.0}", nullptr},
    {"a child interpreter writes to the same channels",
     "interp create kid; kid eval { puts {from the child} }\n"
     "report {*}[shown]",
     "{from the child\n} {}", nullptr},
    {"the standard channels before the first call",
     "report [fconfigure stdout] [fconfigure stderr] [fconfigure stdin]\n"
     "report [lsort [file channels std*]] [gets stdin] [eof stdin]",
     "{-blocking 1 -buffering none -buffersize 4096 -encoding utf-8 -eofchar {} "
     PROFILE_STRICT "-translation lf} "
     "{-blocking 1 -buffering none -buffersize 4096 -encoding utf-8 -eofchar {} "
     PROFILE_REPLACE "-translation lf} "
     "{-blocking 1 -buffering none -buffersize 4096 -encoding utf-8 -eofchar {} "
     PROFILE_STRICT "-translation lf} "
     "{stderr stdin stdout} {} 1",
     nullptr},
    {"fully buffered output appears when flushed",
     "fconfigure stdout -buffering full; puts held; puts stderr direct\n"
     "flush stdout; flush stderr; report {*}[shown]\n"
     "puts again; report {*}[shown] [fconfigure stdout -buffering]\n"
     "flush stdout; report {*}[shown]",
     "{direct\nheld\n} {1.0 2.0} {direct\nheld\n} {1.0 2.0} full "
     "{direct\nheld\nagain\n} {1.0 2.0}", nullptr},
    {"info commands finds console before its first call",
     "report [info commands console] [info commands consoleinterp]",
     "console {}", nullptr},
    {"console title, first",
     "report [console title]; console title Mine\n"
     "report [console title] [console eval {wm title .}]",
     "Console Mine Mine", nullptr},
    {"console hide, first",
     "report [console hide] [console eval {wm state .}]",
     "{} withdrawn", nullptr},
    {"console show, first",
     "puts shown; report [console show] [console eval {wm state .}] {*}[shown]",
     "{} normal {shown\n} {}", nullptr},
    {"console eval, first, with its result",
     "report [console eval {expr {6 * 7}}] [console eval {info exists tk_version}]",
     "42 1", nullptr},
    {"errors of the first call",
     "report [catch console m] $m [catch {console bogus} m] $m",
     "1 {wrong # args: should be \"console option ?arg?\"} "
     "1 {bad option \"bogus\": must be eval, hide, show, or title}",
     nullptr},
    {"a renamed console",
     "puts before; rename console shell\n"
     "report [info commands console] [info commands shell] [shell eval {wm state .}]\n"
     "report [shell title] [info commands console]\n"
     "report [shell eval {.console get 1.0 output}]",
     "{} shell withdrawn Console {} {before\n}", nullptr},
    {"renamed, with a console of the script's own",
     "rename console shell; proc console {args} { return \"own $args\" }\n"
     "report [shell eval {expr {1 + 1}}] [console x y] [info body console]\n"
     "report [info commands shell]",
     "2 {own x y} { return \"own $args\" } shell", nullptr},
    {"a wrapper that calls the renamed console",
     "rename console shell\n"
     "proc console {args} { return [list wrapped [shell {*}$args]] }\n"
     "report [console eval {expr {2 + 3}}] [console title]",
     "{wrapped 5} {wrapped Console}", nullptr},
    {"a deleted console",
     "puts gone; rename console {}; puts more\n"
     "report [info commands console] [catch {console show}]",
     "{} 1", nullptr},
    // The runs name the application: tests beside them have theirs.
    {"tk appname and winfo interps, before and after the first call",
     "proc names {} { list [tk appname] [lsearch -all -inline [winfo interps] console*] }\n"
     "report {*}[names]; console hide; report {*}[names]",
     "consoletable consoletable consoletable consoletable",
     // Windows has no `send`, and so no interpreters to list.
     "consoletable {} consoletable {}"},
    {"held output beyond what is kept is cut to whole lines",
     "puts stderr first\n"
     "set text {}; for {set i 1} {$i <= 25000} {incr i} { append text \"line $i\\n\" }\n"
     "puts -nonewline $text; puts stderr last\n"
     "lassign [shown] text errors; set lines [split $text \\n]\n"
     "report [llength $lines] [lindex $lines 0] [lindex $lines end-1] $errors",
     "600 {line 24403} last {599.0 600.0}", nullptr},
    // What a script does to the standard channels, the interpreter and the
    // environment before its first call.
    {"standard input closed",
     "puts before; close stdin; console show; report {*}[shown]",
     "{before\n} {}", nullptr},
    {"standard output closed: gone for the script, not for the console",
     "puts before; close stdout; report [catch {puts x} m] $m\n"
     "console show; report {*}[shown]",
     "1 {can not find channel named \"stdout\"} {before\n} {}", nullptr},
    {"standard output's writing side closed",
     "puts before; chan close stdout write; report [catch {puts x} m] $m\n"
     "console show; report {*}[shown]",
     "1 {can not find channel named \"stdout\"} {before\n} {}", nullptr},
    {"standard error closed: what it wrote still shows",
     "puts stderr before; puts out; close stderr; console show; report {*}[shown]",
     "{before\nout\n} {1.0 2.0}", nullptr},
    {"a channel opened after closing stdout does not become stdout",
     "close stdout; set name [file join [file dirname [info script]] x.txt]\n"
     "set log [open $name w]; report [catch {puts hello} m] $m; close $log\n"
     "report [file size $name]",
     "1 {can not find channel named \"stdout\"} 0", nullptr},
    {"closed in the console's interpreter and the script's: the next open is stdout",
     "puts before; console eval {close stdout}; close stdout\n"
     "set name [file join [file dirname [info script]] y.txt]\n"
     "set log [open $name w]; report $log [catch {puts hello} m]; close $log\n"
     "set f [open $name]; report [read -nonewline $f]; close $f",
     "stdout 0 hello", nullptr},
    {"chan pop with no transform pushed",
     "chan pop stdout; report [lsort [file channels std*]]\n"
     "interp create k; k eval {puts x}; report {*}[shown]",
     "{stderr stdin stdout} {x\n} {}", nullptr},
    {"one chan pop too many after a chan push",
     UPPER_TRANSFORM
     "chan push stdout tr; puts abc; chan pop stdout; chan pop stdout; puts def\n"
     "report [lsort [file channels std*]] {*}[shown]",
     "{stderr stdin stdout} {ABC\ndef\n} {}", nullptr},
    {"a transform still pushed at the first call",
     UPPER_TRANSFORM
     "chan push stdout tr; puts abc; console show; puts def; chan pop stdout\n"
     "puts ghi; report {*}[shown]",
     "{ABC\nDEF\nghi\n} {}", nullptr},
    {"a transform whose write makes the first call",
     SHOWING_TRANSFORM
     "puts first; chan push stdout tr; puts hi; chan pop stdout\n"
     "report [console eval {wm state .}] {*}[shown]",
     "normal {first\nhi\n} {}", nullptr},
    {"standard output shared with a child and closed in both",
     "interp create k; interp share {} stdout k; close stdout\n"
     "k eval {puts shared; close stdout}; report [catch {puts x}] {*}[shown]",
     "1 {shared\n} {}", nullptr},
    {"translation and encoding of the script's choosing",
     "fconfigure stdout -translation crlf; puts a\n"
     "fconfigure stdout -translation lf -encoding iso8859-1; puts \"\\u00e9\"\n"
     "fconfigure stdout -encoding utf-8; report {*}[shown]",
     "{a\r\n\xc3\xa9\n} {}", nullptr},
    {"line buffering, and standard input closed twice",
     "fconfigure stdout -buffering line; puts -nonewline part\n"
     "report [catch {close stdin}] [catch {close stdin}]; puts { whole}\n"
     "report {*}[shown] [lsort [file channels std*]]",
     "0 1 {part whole\n} {} {stderr stdout}", nullptr},
    {"fully buffered output waits for its flush across the first call",
     "fconfigure stdout -buffering full; puts held; console show\n"
     "report {*}[shown]; flush stdout; report {*}[shown]",
     "{} {} {held\n} {}", nullptr},
    {"tcl_interactive unset",
     "puts held; unset tcl_interactive\n"
     "report [console eval {wm state .}] [info exists tcl_interactive] {*}[shown]",
     "withdrawn 0 {held\n} {}", nullptr},
    {"a first call that cannot build the console keeps what is held",
     "puts held; unset tcl_interactive; set tcl_interactive(x) 1\n"
     "report [catch {console show} m] $m [info commands console]\n"
     "unset tcl_interactive; set tcl_interactive 0\n"
     "report [catch {console show} m] $m {*}[shown]",
     "0 {} console 0 {} {held\n} {}", nullptr,
     "1 {can't set \"tcl_interactive\" for the console} console 0 {} {held\n} {}"},
    {"unknown renamed away",
     "puts held; rename unknown {}; report [console eval {expr 1}] {*}[shown]",
     "1 {held\n} {}", nullptr},
    {"the library variables unset, as before exec",
     "puts held; unset env(TCL_LIBRARY) env(TK_LIBRARY); console show\n"
     "set here [file dirname [info script]]\n"
     "report [info exists env(TCL_LIBRARY)] {*}[shown]\n"
     "report [expr {[file normalize [console eval {set tcl_library}]] eq\n"
     "              [file normalize [file join $here tcl" LAUNCHER_TCL_LINE "]]}]\n"
     "report [expr {[file normalize [console eval {set tk_library}]] eq\n"
     "              [file normalize [file join $here tk" LAUNCHER_TK_LINE "]]}]",
     "0 {held\n} {} 1 1", nullptr},
    {"TCLLIBPATH set by the script",
     "set env(TCLLIBPATH) /somewhere\n"
     "report [expr {{/somewhere} in [console eval {set auto_path}]}]",
     "0", nullptr},
    {"console hide from the main window's <Destroy> binding",
     "bind . <Destroy> {if {\"%W\" eq \".\"} {console hide}}; report bound",
     "bound", nullptr},
    {"console eval from a child's <Destroy> binding",
     "frame .f; bind .f <Destroy> {console eval {set x 1}}; report bound",
     "bound", nullptr},
    // What the script put on `tcl_interactive`, `console` and the commands
    // Tk's console script calls: the first call runs none of it, and keeps
    // what the script put on `console`.
    {"a write trace on tcl_interactive that renames console",
     "trace add variable ::tcl_interactive write {apply {args {rename ::console ::shell}}}\n"
     "report [console title] [catch {shell title} m] $m [info commands console]",
     "Console 1 {invalid command name \"shell\"} console", nullptr},
    {"renamed, and a write trace on tcl_interactive that defines a console",
     "rename console shell\n"
     "trace add variable ::tcl_interactive write {apply {args {proc ::console args {return own}}}}\n"
     "report [shell title] [catch {console x} m] $m [shell eval {expr {3 * 4}}]",
     "Console 1 {invalid command name \"console\"} 12", nullptr},
    {"a read trace on tcl_interactive that fails, and one more, kept in order",
     "trace add variable ::tcl_interactive read {apply {args {error {no reading}}}}\n"
     "trace add variable ::tcl_interactive {write unset} {apply {args {}}}\n"
     "set before [trace info variable ::tcl_interactive]\n"
     "report [catch {console eval {expr {2 + 2}}} m] $m [catch {set ::tcl_interactive} m] $m\n"
     "report [expr {[trace info variable ::tcl_interactive] eq $before}] [llength $before]",
     "0 4 1 {can't read \"::tcl_interactive\": no reading} 1 2", nullptr},
    {"a trace on tcl_interactive that writes, shows, deletes and exits",
     "trace add variable ::tcl_interactive {read write unset} "
     "{apply {args {puts fired; console show; rename console {}; exit 4}}}\n"
     "puts held; report [console eval {wm state .}] [info commands console] {*}[shown]",
     "withdrawn console {held\n} {}", nullptr},
    {"a history of the script's own that fails, and the first prompt",
     "proc history args {error {no history}}\n"
     "puts held; report [catch {console show} m] $m [console eval {wm state .}] {*}[shown]\n"
     "report [console eval {.console get output end-1c}]",
     "0 {} normal {held\n} {} {(cwd) 1 % }", nullptr},
    {"unknown and auto_load renamed away before history was loaded",
     "rename unknown {}; rename auto_load {}\n"
     "puts held; report [console eval {expr 1}] {*}[shown]",
     "1 {held\n} {}", nullptr},
    {"an execution trace on console, three calls",
     "set ::entries 0\n"
     "trace add execution console enter {apply {args {incr ::entries}}}\n"
     "console title; console eval {}; console hide\n"
     "report $::entries [llength [trace info execution console]]",
     "3 1", nullptr},
    {"a command trace on console, then a rename after the first call",
     "trace add command console {rename delete} {apply {args {report $args}}}\n"
     "console eval {}; rename console shell; report [shell eval {expr 5}]",
     "{::console ::shell rename} 5", nullptr},
    {"a prompt of the script's own",
     "set tcl_prompt1 {puts -nonewline {P> }}; puts held; console show\n"
     "report [console eval {.console get 1.0 end-1c}] {*}[shown]",
     "{held\n(cwd) 1 % } {held\n} {}", nullptr,
     // Eager's first prompt was drawn before the script set its own.
     "{held\nP> } {held\n} {}"},
    {"a set of the script's own",
     "rename set tcl_set; proc set args {uplevel 1 [list tcl_set {*}$args]}\n"
     "report [catch {console eval {expr 1}} m] $m; rename set {}; rename tcl_set set\n"
     "report [console eval {expr 2}]",
     "0 1 2", nullptr,
     "1 {can't build the console: \"set\" is not Tcl's own} 2"},
    {"a first call that fails, retried",
     "puts held; unset tcl_interactive; set tcl_interactive(x) 1\n"
     "for {set i 0} {$i < 300} {incr i} { catch {console show} }\n"
     "unset tcl_interactive; set tcl_interactive 0; report [console eval {expr 3}] {*}[shown]",
     "3 {held\n} {}", nullptr},
    // Each line reaches the console in one insertion, however long (so does
    // each flush of a buffer as large to an eager console; a write without
    // one reaches it in pieces, each inserted into a longer line).
    {"long lines, one without a character's first byte",
     "fconfigure stdout -buffering full -buffersize 1000000\n"
     "fconfigure stderr -buffering full -buffersize 1000000\n"
     "puts [string repeat abcdefghij 7000]; flush stdout\n"
     "puts stderr [string repeat \\u00e9 70000]; flush stderr\n"
     "fconfigure stdout -encoding iso8859-1; puts [string repeat \\u0080 70000]\n"
     "fconfigure stdout -encoding utf-8; flush stdout\n"
     "lassign [shown] text errors; set lines [split $text \\n]\n"
     "report [lmap line $lines {string length $line}] [string range $text 69998 70001]\n"
     "report [lsort -unique [split [lindex $lines 1] {}]] $errors",
     "{70000 70000 70000 0} {ij\n\xc3\xa9} \xc3\xa9 {2.0 3.0}", nullptr},
    // Tk's text widget takes time that grows steeply with the changes of
    // tag in one line: held output keeps the last 16 of them in a line.
    {"alternating one-byte writes in one line",
     "for {set i 0} {$i < 20} {incr i} { puts -nonewline a; puts -nonewline stderr b }\n"
     "lassign [shown] text errors; report [string length $text] [llength $errors]",
     "40 40", nullptr, "16 16"},
};

}  // namespace

// With several folders, run is called from several threads at once, so it must allow that, and the
// folders must differ because each holds its own test.tcl and results.txt. Some rows also depend
// on how run starts the launcher: the application must be named consoletable, and the last part of
// the working directory must be cwd, since both appear in expected texts. With no folders nothing
// runs, and the rows fail on their empty results.
void CheckConsoleCases(const std::string& setting,
                       const std::vector<std::string>& folders, bool windows,
                       const std::function<ProcessResult(const std::string& folder)>& run) {
  constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
  // Keeps what a run left behind until the checks, since the next case in the same folder replaces
  // the files.
  struct Outcome {
    ProcessResult process;
    std::string results;
  };
  // Sized before the threads start, so its elements stay in place. A worker writes only to the
  // index it took from the counter, so no two threads touch the same element and no lock is
  // needed.
  std::vector<Outcome> outcomes(kCount);
  std::atomic<size_t> next(0);
  auto work = [&](const std::string& folder) {
    // The increment hands out the old value and moves the counter in one atomic step, so a row
    // goes to exactly one worker. With two folders, one takes row 0 and the other row 1, and
    // whichever finishes first takes row 2. Which folder runs a row can therefore change between
    // runs, and a row must not count on files that an earlier one left there.
    for (size_t i = next++; i < kCount; i = next++) {
      const std::string results = folder + "/results.txt";
      // Without this, a script that died before its ending would be judged by the results of the
      // folder's previous case. The return value is ignored because there may be no file yet, as
      // before the first case.
      unlink(results.c_str());
      WriteFile(folder + "/test.tcl",
                std::string(kPrologue) + kCases[i].script + kEpilogue);
      outcomes[i].process = run(folder);
      outcomes[i].results = ReadFile(results);
    }
  };
  std::vector<std::thread> workers;
  // The thread gets its own copy of the folder's name, but the copied lambda still refers to this
  // function's locals and to run.
  for (const std::string& folder : folders) workers.emplace_back(work, folder);
  // Those locals must outlive the threads, so the function cannot go on before this. Joining also
  // makes the workers' writes to the outcomes visible to the checks below.
  for (std::thread& worker : workers) worker.join();

  for (size_t i = 0; i < kCount; ++i) {
    const Case& c = kCases[i];
    // All rows fail at the same source lines, so the trace is what tells which row and setting a
    // failure belongs to.
    SCOPED_TRACE(setting + ": " + c.name);
    const ProcessResult& result = outcomes[i].process;
    EXPECT_FALSE(result.timedOut) << result.output;
    // Catches what the results file cannot show. One row puts a trace on tcl_interactive that
    // calls exit 4, for example: if the first call ran it, the status would be 4.
    EXPECT_EQ(result.status, 0) << result.output;
    const char* expected =
        windows && c.expectedOnWindows != nullptr ? c.expectedOnWindows
                                                  : c.expected;
    // Comes after the platform's choice, so it overrides it. The setting must be spelled exactly
    // like this; with another spelling the alternating row would expect 40 40 instead of 16 16.
    if (setting == "on-demand" && c.expectedOnDemand != nullptr) {
      expected = c.expectedOnDemand;
    }
    // The std::string makes this a comparison of contents, not of pointers. A script that reported
    // 1 and then failed with the message boom would show here as "1 error boom", so the failure
    // text also tells how far the script got.
    EXPECT_EQ(outcomes[i].results, expected);
  }
}
