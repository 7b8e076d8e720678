// zylhost call, list and describe, through the real binary and the real
// loading path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/zylhost/function_reference.h"
#include "module/function_table.h"
#include "tests/support/program_process.h"

namespace {

// `arguments` is shell text: the cases below quote their JSON in single quotes and may add
// redirections of their own. `stdin_text` is what the program reads as standard input when
// `arguments` does not redirect it.
zyltest::ProgramOutcome Zylhost(const std::string& arguments, const std::string& stdin_text = "") {
  return zyltest::RunProgram("zylhost", arguments, stdin_text);
}

TEST(ZylhostCall, PrintsOneAnswerLine) {
  struct Case {
    const char* arguments;
    int exit_status;
    const char* line;
  };
  // The exit status follows the answer: 0 for a success, 1 for an error. In the error case the
  // range [3, 3) is empty, and its status -2147467259 is E_FAIL, 0x80004005 read as a signed
  // 32-bit number.
  const Case cases[] = {
      {R"(call zylStringSplit '{"string":"key=value","delimiter":"="}')", 0,
       R"({"function":"zylStringSplit","version":1,"answer":"success","record":{"before":"key","after":"value"},"status":0,"events":[]})"},
      {R"(call zylEchoParameters 2 '{"a":[1,2.5,null]}')", 0,
       R"({"function":"zylEchoParameters","version":2,"answer":"success","record":{"a":[1,2.5,null]},"status":0,"events":[]})"},
      {R"(call zylGetValue)", 0,
       R"({"function":"zylGetValue","version":1,"answer":"success","record":{"value":0},"status":0,"events":[]})"},
      {R"(call zylRandom '{"min":3,"max":3}')", 1,
       R"({"function":"zylRandom","version":1,"answer":"error","record":{"errorCode":1,"error":"minimum must lesser than maximum"},"status":-2147467259,"events":[]})"},
      // Options after the command, in both spellings.
      {R"(call zylGetValue --trace --pool=w=2)", 0,
       R"({"function":"zylGetValue","version":1,"answer":"success","record":{"value":0},"status":0,"events":[]})"},
      // What a function prints goes to standard error.
      {R"(call zylDisplayOnCout '{"textToDisplay":"hello"}')", 0,
       R"({"function":"zylDisplayOnCout","version":1,"answer":"success","record":{},"status":0,"events":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const zyltest::ProgramOutcome outcome = Zylhost(c.arguments);
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    // The whole of standard output is compared, so a second line, or text printed by the function,
    // fails the case.
    EXPECT_EQ(outcome.out, std::string(c.line) + "\n");
  }
  // The loop does not look at standard error, so this run checks that the printed text really
  // arrives there, and alone.
  EXPECT_EQ(Zylhost(R"(call zylDisplayOnCout '{"textToDisplay":"hello"}')").err, "hello\n");
}

TEST(ZylhostCall, ReadsArgsFromAFileOrStandardInput) {
  const std::string path =
      testing::TempDir() + "/zylhost_args_" + std::to_string(getpid()) + ".json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program reads it.
  std::ofstream(path) << R"({"string1":"a","string2":"b"})";
  const char* expected =
      R"({"function":"zylStringConcat","version":1,"answer":"success","record":{"concat":"ab"},"status":0,"events":[]})"
      "\n";
  // Neither call gives a version, so the argument after the name must be recognised as ARGS by its
  // form, "@" with a path or "-" alone.
  EXPECT_EQ(Zylhost("call zylStringConcat @" + path).out, expected);
  EXPECT_EQ(Zylhost("call zylStringConcat -", R"({"string1":"a","string2":"b"})").out, expected);
  std::remove(path.c_str());
}

// Exit status 2, nothing on standard output, and one line on standard error
// saying what; a command line that cannot be parsed adds the hint to --help.
TEST(ZylhostCall, RefusesWhatItCannotUseInOneLine) {
  const std::string hint = "zylhost: see zylhost --help\n";
  // The texts are std::string rather than const char* because some cases are built at run time
  // from the temporary directory or a repeated letter.
  struct Case {
    std::string arguments;
    std::string line;  // the start of the line
    bool with_hint;
  };
  // A suggestion appears only for a near miss: zylStringSplt lacks one letter and zylstringendwith
  // differs in case alone, while zylNoSuchFunction gets none. The pool name of 125 bytes is one
  // over the limit. Lines that end in ": " here leave the rest of the message open; those that end
  // in a newline fix it whole.
  const Case cases[] = {
      {"call zylNoSuchFunction", "the module has no function \"zylNoSuchFunction\"\n", false},
      {"call zylStringSplt",
       "the module has no function \"zylStringSplt\"; did you mean zylStringSplit?\n", false},
      {"describe zylstringendwith",
       "the module has no function \"zylstringendwith\"; did you mean zylStringEndWith?\n", false},
      {"call zylEchoParameters 1",
       "the module has no function \"zylEchoParameters\" in version 1; it has version 2\n", false},
      {"call zylGetValue '[1]'", "ARGS: ", false},
      {"call zylGetValue '{\"a\":'", "ARGS: ", false},
      {"call zylGetValue -", "standard input: ", false},  // empty
      {"call zylGetValue @/nonexistent/file",
       "cannot read \"/nonexistent/file\": no such file or directory\n", false},
      {"call zylGetValue @" + testing::TempDir(),
       "cannot read \"" + testing::TempDir() + "\": is a directory\n", false},
      {"run " + testing::TempDir(), "cannot read \"" + testing::TempDir() + "\": is a directory\n",
       false},
      {"run - < " + testing::TempDir(), "cannot read standard input: is a directory\n", false},
      {"--module /nonexistent/lib.so list", "cannot load the module: ", false},
      {"call", "call needs a function name\n", true},
      {"--pool x call zylGetValue", "--pool needs NAME=COUNT\n", true},
      {"--pool " + std::string(125, 'p') + "=1 call zylGetValue",
       "--pool: a pool name must be at most 124 bytes\n", true},
      {"call zylGetValue --timeout", "--timeout needs MS\n", true},
      {"call zylGetValue --timeout -1",
       "--timeout needs a number of milliseconds, 0 (no limit) or more\n", true},
      {"call zylGetValue --max-record 0", "--max-record needs a number of bytes, 1 or more\n",
       true},
      {"call zylGetValue --max-record 64MiB", "--max-record needs a number of bytes, 1 or more\n",
       true},
      {"list --trace", "list takes no --trace\n", true},
      {"call zylGetValue {} extra", "call takes FUNCTION [VERSION] [ARGS], then nothing\n", true},
      {"--frob call zylGetValue", "unknown option \"--frob\"\n", true},
      {"frobnicate", "unknown command \"frobnicate\"\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const zyltest::ProgramOutcome outcome = Zylhost(c.arguments);
    EXPECT_EQ(outcome.exit_status, 2);
    // Refusal comes before any answer, so a reader of standard output never gets part of a result.
    EXPECT_EQ(outcome.out, "");
    // rfind with position 0 can match at the start only, so this is a test for a prefix.
    EXPECT_EQ(outcome.err.rfind("zylhost: " + c.line, 0), 0u) << outcome.err;
    // Without a newline, find gives npos and the sum wraps to 0. The check below then compares the
    // whole output and fails, as it should, unless there was no output.
    const std::size_t first_line = outcome.err.find('\n') + 1;
    // What follows the first line must be exactly the hint or nothing, which also catches a second
    // message.
    EXPECT_EQ(outcome.err.substr(first_line), c.with_hint ? hint : "") << outcome.err;
  }
}

// A module that throws while a node is made is refused as one that does not
// load: exit status 2 and the export that threw.
TEST(ZylhostCall, RefusesAModuleWhoseExportThrows) {
  // The trailing space separates the path from the command or option appended to it.
  const std::string module = std::string("--module ") + ZYL_THROWING_MODULE_PATH + " ";
  struct Case {
    const char* throwing;
    const char* arguments;
  };
  // The last two cases name an export that belongs to a function the command does not call: the
  // exports of all functions matter when a node is made, not just those of the one requested. The
  // last also shows that the error names node "main" even when a pool is asked for.
  const Case cases[] = {
      {"CPD_ZYLUtilities", "call zylDate"},
      {"CFI_ZYLUtilities_zylDate1", "call zylEchoParameters 2"},
      {"CFI_ZYLUtilities_zylSimul1", "--pool w=2 run -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The child process inherits the environment of this one, which is how the module learns which
    // export is to throw. The 1 lets each case overwrite the value of the one before.
    setenv("ZYL_THROWING_EXPORT", c.throwing, 1);
    const zyltest::ProgramOutcome outcome = Zylhost(module + c.arguments, "");
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.out, "");
    // The message is compared whole: it must name the node, the export and the exception.
    EXPECT_EQ(outcome.err, std::string("zylhost: cannot load the module: node \"main\": ") +
                               c.throwing + " failed: std::bad_alloc\n");
  }
  // The variable has to go before the last run, which shows that the same module works when
  // nothing throws, so the refusals above come from the exports and not from loading the file.
  unsetenv("ZYL_THROWING_EXPORT");
  EXPECT_EQ(Zylhost(module + "call zylDate").exit_status, 0);
}

TEST(ZylhostCall, WarnsOfEachInputTheFunctionWillIgnore) {
  struct Case {
    const char* arguments;
    const char* warnings;
  };
  // An input of the wrong type is reported with the default that replaces it, and an unknown one
  // with the nearest name or, if none is close, with the names the function reads. Several
  // warnings come in the order of the inputs. A required input has no default, so the warning says
  // that the function will not answer. In the last but one case 1.0 and 3000000000e-9 are the
  // whole numbers 1 and 3, so they pass as int32.
  const Case cases[] = {
      {R"(call zylRandom '{"min":"1","max":7}')",
       "zylhost: input \"min\" is a string; zylRandom reads an int32, so it takes its default 0\n"},
      {R"(call zylSleep '{"waittime":10}')",
       "zylhost: unknown input \"waittime\"; did you mean \"waitingTime\"?\n"},
      {R"(call zylSleep '{"later":1}')",
       "zylhost: unknown input \"later\"; zylSleep reads \"waitingTime\"\n"},
      {R"(call zylGetValue '{"x":null}')",
       "zylhost: unknown input \"x\"; zylGetValue reads no inputs\n"},
      {R"(call zylFibonacci '{"nbElem":-1,"nbRun":1.5,"nbrun":1}')",
       "zylhost: input \"nbElem\" is -1; zylFibonacci reads a uint64, so it takes its default 128\n"
       "zylhost: input \"nbRun\" is 1.5; zylFibonacci reads a uint64, so it takes its default "
       "1048576\n"
       "zylhost: unknown input \"nbrun\"; did you mean \"nbRun\"?\n"},
      {R"(call zylParametersLength '{"array":[{},1]}')",
       "zylhost: input \"array\" is an array that does not hold only records; zylParametersLength "
       "reads an array of records, so it takes its default []\n"},
      {R"(call zylHttpGet '{"url":true,"timeout":1}')",
       "zylhost: input \"url\" is true; zylHttpGet reads a string and needs it, so it will not "
       "answer\n"},
      // Values that read as the type are used, whatever they were written as.
      {R"(call zylRandom '{"min":1.0,"max":3000000000e-9}')", ""},
      {R"(call zylEchoParameters '{"anything":[1]}')", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Compared whole, so an empty expectation means that no warning at all is printed.
    EXPECT_EQ(Zylhost(c.arguments).err, c.warnings);
  }
}

TEST(ZylhostCall, ReportsAnAnswerItCannotWrite) {
  // Each of these writes to standard output in its own way, and each has to notice the failure.
  // Buffered output may meet the error only when it is flushed, so a write that seemed to succeed
  // proves nothing.
  for (const char* arguments :
       {"call zylGetValue", "list", "describe zylRandom", "--help", "--version"}) {
    SCOPED_TRACE(arguments);
    // The shell sends standard output to /dev/full, which opens normally and then fails every
    // write for lack of space.
    const zyltest::ProgramOutcome outcome = Zylhost(std::string(arguments) + " > /dev/full");
    EXPECT_EQ(outcome.exit_status, 4);
    EXPECT_EQ(outcome.err, "zylhost: cannot write to standard output: no space left on device\n");
  }
}

TEST(ZylhostHelp, PrintsUsageOnStandardOutput) {
  // The last case has an unknown function and an unknown option, either of which would be refused
  // with status 2. A request for help wins over both.
  for (const char* arguments : {"--help", "-h", "call --help", "run -h", "list --help",
                                "describe -h", "call zylNoSuch --frob --help"}) {
    SCOPED_TRACE(arguments);
    const zyltest::ProgramOutcome outcome = Zylhost(arguments);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out.rfind("usage: zylhost ", 0), 0u) << outcome.out;
    EXPECT_EQ(outcome.err, "");
  }
  // A command's help is its own, with the options it takes.
  const std::string run = Zylhost("run --help").out;
  EXPECT_NE(run.find("run [SCRIPT | -]"), std::string::npos);
  EXPECT_NE(run.find("--timeout MS"), std::string::npos);
  // The usage of another command must not appear in the help of run.
  EXPECT_EQ(run.find("call FUNCTION"), std::string::npos);
  // list makes no use of pools, so its help must not offer the option.
  EXPECT_EQ(Zylhost("list --help").out.find("--pool"), std::string::npos);

  const zyltest::ProgramOutcome version = Zylhost("--version");
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out.rfind("zylhost ", 0), 0u);
}

TEST(ZylhostList, ListsEveryFunctionWithItsVersion) {
  // The expected text comes from the module's own table, so a new function needs no change here.
  // Its order counts too: list must print the rows in table order.
  std::string expected;
  for (const zylmodule::FunctionRow& row : zylmodule::kFunctionTable) {
    expected += std::string(row.name) + " " + std::to_string(row.version) + "\n";
  }
  const zyltest::ProgramOutcome outcome = Zylhost("list");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.out, expected);
  // Naming the module explicitly must give the same list as the default lookup.
  EXPECT_EQ(Zylhost("--module " + std::string(ZYL_MODULE_PATH) + " list").out, expected);
}

TEST(ZylhostDescribe, PrintsInputsAnswersAndErrors) {
  const zyltest::ProgramOutcome random = Zylhost("describe zylRandom");
  EXPECT_EQ(random.exit_status, 0);
  // The full text is pinned for one function that has inputs, an answer and an error, so a change
  // of wording or spacing in the reference has to be repeated here.
  EXPECT_EQ(random.out,
            "zylRandom 1\n"
            "inputs (absent, or of another type: the default):\n"
            "  \"min\"  int32  default 0  the lowest value, included\n"
            "  \"max\"  int32  default 0  the highest value, excluded\n"
            "success answer:\n"
            "  \"value\"  int32  a value in [min, max) from the node's sequence\n"
            "errors:\n"
            "  1  \"minimum must lesser than maximum\"  min is not below max, status E_FAIL\n");
  // The two special forms of the inputs part: a function that reads nothing, and one that takes
  // its whole record as input.
  EXPECT_NE(Zylhost("describe zylGetValue").out.find("inputs: none\n"), std::string::npos);
  EXPECT_NE(Zylhost("describe zylEchoParameters 2").out.find("inputs: any record, as a whole\n"),
            std::string::npos);
}

// Every row of the reference names a function of the module, and every
// function has its success answer described.
TEST(FunctionReference, FollowsTheFunctionTable) {
  std::vector<std::string> names;
  for (const zylmodule::FunctionRow& row : zylmodule::kFunctionTable) {
    names.emplace_back(row.name);
  }
  // Rows are matched by name alone; their versions play no part in this test.
  const auto known = [&](std::string_view function) {
    return std::find(names.begin(), names.end(), function) != names.end();
  };
  // Inputs, errors and whole-record rows are checked in one direction only, since a function may
  // rightly have none of them: zylGetValue reads no inputs.
  for (const zylhost::InputRow& row : zylhost::kInputRows)
    EXPECT_TRUE(known(row.function)) << row.function;
  for (const zylhost::ErrorRow& row : zylhost::kErrorRows)
    EXPECT_TRUE(known(row.function)) << row.function;
  for (const zylhost::WholeRecordRow& row : zylhost::kWholeRecordRows)
    EXPECT_TRUE(known(row.function)) << row.function;
  // Answers are checked in both directions. A function added to the module without an answer row
  // fails here, and a row left behind by a renamed or removed function fails in the loop after
  // this one.
  for (const std::string& name : names) {
    const bool answered =
        std::any_of(std::begin(zylhost::kAnswerRows), std::end(zylhost::kAnswerRows),
                    [&](const zylhost::AnswerRow& row) { return row.function == name; });
    EXPECT_TRUE(answered) << name;
  }
  for (const zylhost::AnswerRow& row : zylhost::kAnswerRows)
    EXPECT_TRUE(known(row.function)) << row.function;
}

}  // namespace
