// The grammar of the commands a crash analysis may run: what it needs passes, and every way known
// to reach the shell, another program, a script, a file write or another command through the
// debugger is refused, abbreviations and prefixes among them.
#include "standins/trevelapi/debugger_grammar.h"

#include <gtest/gtest.h>

#include <string>

namespace trevelapi {
namespace {

TEST(DebuggerGrammarTest, TheCommandsOfACrashAnalysisPass) {
  for (const char* command : {
           "backtrace", "  backtrace full", "backtrace 10", "backtrace -full -5", "info registers rip",
           "info threads", "info sharedlibrary", "info symbol 0x401000", "print/x $rip", "print $_siginfo",
           "print -pretty -- *(int*)$sp", "output $_exitcode", "x/4gx $sp", "echo done\\n", "frame", "frame 2",
           "frame level 1", "frame function main", "up", "down 2", "thread 2", "thread 1.2", "list *$pc",
           "ptype struct stat", "whatis $pc", "disassemble /r $pc,+16",
       }) {
    EXPECT_TRUE(IsCrashAnalysisCommand(command)) << command;
  }
}

TEST(DebuggerGrammarTest, EveryBypassIsRefused) {
  for (const std::string& command : std::initializer_list<std::string>{
           // The prefixes that run another command, by their abbreviations and in full.
           "thread ap 1 shell id", "thread apply 1 shell id", "thread apply all shell id", "thread 1 shell id",
           "t a a shell id", "taas shell id", "tfaas shell id", "faas shell id", "frame ap all -- shell id",
           "frame apply all -- shell id", "frame apply all bt", "frame 1 shell id", "with print pretty -- shell id",
           "eval \"shell id\"", "interpreter-exec console \"shell id\"",
           // The shell, pipes, Python, scripts, definitions.
           "shell id", "!id", "! id", "pipe bt | sh", "| bt | sh", "python import os", "py import os",
           "pi", "python-interactive", "guile (system \"id\")", "source /tmp/commands", "define x",
           "document x", "alias x = shell", "compile code system(\"id\")", "make",
           // Programs, other files, settings and file writes.
           "run", "start", "starti", "attach 1", "file /bin/sh", "core-file /etc/shadow",
           "set logging file /etc/passwd", "set logging on", "dump memory /etc/x 0 1", "append memory /x 0 1",
           "gcore /tmp/x", "generate-core-file /tmp/x", "save breakpoints /tmp/x", "cd /", "directory /tmp",
           "call system(\"id\")", "info proc | sh",
           // The debugger's internal functions, in any spelling.
           "print $_shell(\"id\")", "print $_shell (\"id\")", "output $_shell(\"id\")", "x $_shell(\"id\")",
           "info symbol $_shell(\"id\")", "print $_as_string(1)", "print $_gdb_setting_str(\"x\")",
           "print $f = $_shell",
           // Abbreviations and unknown forms of the commands that pass.
           "bt", "p 1", "i r", "f 1", "l", "where", "inspect 1", "info reg", "info", "btx", "backtrace shell",
           "backtrace full full full", "print/x;id $rip", "frame/x", "thread name x", "up shell",
           // More than one line, control characters, other text.
           "backtrace\nshell id", "backtrace\rshell id", "info registers\r", "backtrace\tfull", "",
           "   ", std::string("backtrace\0shell id", 18), "print \"\xc3\xa9\"",
       }) {
    EXPECT_FALSE(IsCrashAnalysisCommand(command)) << command;
  }
}

}  // namespace
}  // namespace trevelapi
