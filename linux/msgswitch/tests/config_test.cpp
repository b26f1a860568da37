// The configuration loader and the program's command line, through the real
// program on real files (--print shows what was loaded), and the records
// themselves in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "router_config.h"
#include "tsupport/tsupport.h"

namespace {

using tsupport::RunResult;

std::string program() { return tsupport::built("linux/msgswitch/msgswitch"); }

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The usage text without its first line, which holds the path the program was started by and so
// has to be built by each test.
const std::string kUsageTail = "-f, --file <config.yml>\n--print\n--debug\n";

// The example router: fw passes everything but 0x55 0x02 to svc, svc
// everything to fw.
const char kExample[] = R"(name: demo
ports:
  - name: fw
    pub_addr: "@tcp://127.0.0.1:50001"
    sub_addr: "@tcp://127.0.0.1:50002"
    forwarding_rules:
      - dst_port: svc
        filters:
          - action: REJECT
            prefix: [0x55, 0x02]
          - action: ACCEPT
  - name: svc
    pub_addr: "@tcp://127.0.0.1:50003"
    sub_addr: "@tcp://127.0.0.1:50004"
    forwarding_rules:
      - dst_port: fw
        filters:
          - action: ACCEPT
)";

// What router_print makes of kExample, byte for byte. The space after REJECT 0x55 0x02 and after
// the bare ACCEPT belongs to the format, so an editor that trims blanks inside strings would break
// the comparison.
const char kExamplePrinted[] =
    "demo\n"
    "\tfw\n"
    "\t\tpub_addr: @tcp://127.0.0.1:50001\n"
    "\t\tsub_addr: @tcp://127.0.0.1:50002\n"
    "\t\tforwarding_rules:\n"
    "\t\t\tdst_port: svc\n"
    "\t\t\tfilters:\n"
    "\t\t\t\tREJECT 0x55 0x02 \n"
    "\t\t\t\tACCEPT \n"
    "\tsvc\n"
    "\t\tpub_addr: @tcp://127.0.0.1:50003\n"
    "\t\tsub_addr: @tcp://127.0.0.1:50004\n"
    "\t\tforwarding_rules:\n"
    "\t\t\tdst_port: fw\n"
    "\t\t\tfilters:\n"
    "\t\t\t\tACCEPT \n";

// A port line block with empty addresses, for the shorter expectations.
std::string port_block(const std::string &name) {
  // Ends right after the forwarding_rules heading, so a case can append its rules, which start at
  // three tabs. port_block("") gives the block of an unnamed port, whose first line is a lone tab.
  return "\t" + name + "\n\t\tpub_addr: \n\t\tsub_addr: \n\t\tforwarding_rules:\n";
}

// One row serves both Load tests: once as a file given to the program, once as a buffer given to
// router_load_buffer. A row therefore has to hold for both ways in.
struct LoadCase {
  const char *name;
  std::string yaml;
  // Everything expected on standard output, messages and printout alike, compared as a whole.
  std::string out;  // "@PATH@" stands for the file's path
  // The program's exit status; the buffer test reads 0 as "a router is returned" and anything else
  // as "null is returned".
  int status;
};

// `first_line` brings its own newline, or is empty for the failures that print no detail, such as
// a sequence given as a name or the action DROP.
std::string load_error(const std::string &first_line) {
  return first_line + "error loading @PATH@\n";
}

// Two kinds of failure differ in their output: a file that cannot be parsed into records ends with
// the "error loading" line, while an unknown destination prints only "invalid dst_port".
// PrefixConversions pins how prefix elements become bytes: they are read as hexadecimal with or
// without 0x, reading stops at the first character that does not fit, and the low byte is kept. So
// 55 gives 0x55, 5g gives 0x05, zz gives 0x00, 1FF gives 0xFF and 100 gives 0x00.
const std::vector<LoadCase> kLoadCases = {
    {"Example", kExample, kExamplePrinted, 0},
    {"NoPorts", "name: lonely\n", "lonely\n", 0},
    {"NoPortsNoName", "ports: []\n", "\n", 0},
    {"EmptyFile", "", load_error("unexpected event: 2\n"), 1},
    {"CommentOnly", "# nothing\n", load_error("unexpected event: 2\n"), 1},
    {"RootSequence", "- a\n", load_error("unexpected event: 7\n"), 1},
    {"RootScalar", "hello\n", load_error("unexpected event: 6\n"), 1},
    {"DocumentMarkerOnly", "---\n", load_error("unexpected event: 6\n"), 1},
    {"SecondDocument", "name: a\n---\nname: b\n", load_error("unexpected event: 3\n"), 1},
    {"MisspeltRootKey", "nmae: a\n", load_error("unexpected event: 6\n"), 1},
    {"MisspeltPortKey", "ports:\n  - name: a\n    pub_adr: x\n", load_error("unexpected event: 6\n"), 1},
    {"MisspeltRuleKey", "ports:\n  - name: a\n    forwarding_rules:\n      - dst: a\n",
     load_error("unexpected event: 6\n"), 1},
    {"MisspeltFilterKey",
     "ports:\n  - name: a\n    forwarding_rules:\n      - dst_port: a\n        filters:\n"
     "          - acton: ACCEPT\n",
     load_error("unexpected event: 6\n"), 1},
    {"EmptyPortsValue", "ports:\n", load_error("unexpected event: 6\n"), 1},
    {"ScalarInPorts", "ports:\n  - a\n", load_error("unexpected event: 6\n"), 1},
    {"MappingAsPorts", "ports:\n  name: a\n", load_error("unexpected event: 9\n"), 1},
    {"SequenceInPrefix",
     "ports:\n  - name: a\n    forwarding_rules:\n      - dst_port: a\n        filters:\n"
     "          - prefix: [[1]]\n",
     load_error("unexpected event: 7\n"), 1},
    {"NameAsSequence", "name: [a]\n", load_error(""), 1},
    {"PortNameAsMapping", "ports:\n  - name: {a: b}\n", load_error(""), 1},
    {"DropAction",
     "ports:\n  - name: a\n    forwarding_rules:\n      - dst_port: a\n        filters:\n"
     "          - action: DROP\n",
     load_error(""), 1},
    {"AliasAsName", "name: &n x\nports:\n  - name: *n\n", load_error(""), 1},
    {"AliasAsPorts", "name: &n x\nports: *n\n", load_error("unexpected event: 5\n"), 1},
    {"ScannerError", "name: \"a\n", load_error("YAML parser error: 3\n"), 1},
    {"ParserError", "name: a\n- b\n", load_error("YAML parser error: 4\n"), 1},
    {"BadEncoding", "\xff\xfe\xff", load_error("YAML parser error: 2\n"), 1},
    {"TagsIgnored", "name: !!str r\nports: !!seq []\n", "r\n", 0},
    {"MixedCaseKeysAndActions",
     "NAME: r\nPorts:\n  - Name: a\n    PUB_ADDR: p\n    Sub_Addr: s\n    Forwarding_Rules:\n"
     "      - DST_PORT: A\n        FILTERS:\n          - ACTION: accept\n            PREFIX: [55]\n"
     "          - Action: Reject\n",
     "r\n\ta\n\t\tpub_addr: p\n\t\tsub_addr: s\n\t\tforwarding_rules:\n"
     "\t\t\tdst_port: A\n\t\t\tfilters:\n\t\t\t\tACCEPT 0x55 \n\t\t\t\tREJECT \n",
     0},
    {"RepeatedKeys",
     // name replaced; ports, rules, filters and prefix bytes appended
     "name: first\nports:\n  - name: a\n    name: b\n    pub_addr: x\n    pub_addr: y\n"
     "    forwarding_rules:\n      - dst_port: b\n        dst_port: c\n"
     "        filters:\n          - prefix: [1]\n            prefix: [2, 3]\n"
     "            action: ACCEPT\n            action: REJECT\n"
     "        filters:\n          - action: ACCEPT\n"
     "    forwarding_rules:\n      - dst_port: b\n"
     "name: second\nports:\n  - name: c\n",
     "second\n\tb\n\t\tpub_addr: y\n\t\tsub_addr: \n\t\tforwarding_rules:\n"
     "\t\t\tdst_port: c\n\t\t\tfilters:\n\t\t\t\tREJECT 0x01 0x02 0x03 \n\t\t\t\tACCEPT \n"
     "\t\t\tdst_port: b\n\t\t\tfilters:\n" +
         port_block("c"),
     0},
    {"Defaults",
     "ports:\n  - forwarding_rules:\n      - filters:\n          - {}\n          - prefix: []\n",
     "\n" + port_block("") + "\t\t\tdst_port: \n\t\t\tfilters:\n\t\t\t\tREJECT \n\t\t\t\tREJECT \n", 0},
    {"EmptyScalars", "name: ''\nports:\n  - name:\n    pub_addr: \"\"\n", "\n" + port_block(""), 0},
    {"PrefixConversions",
     "ports:\n  - name: a\n    forwarding_rules:\n      - dst_port: a\n        filters:\n"
     "          - prefix: [55, 0x55, 0X55, 1FF, 100, zz, ' 7', 0a, 5g, '']\n",
     "\n" + port_block("a") +
         "\t\t\tdst_port: a\n\t\t\tfilters:\n"
         "\t\t\t\tREJECT 0x55 0x55 0x55 0xFF 0x00 0x00 0x07 0x0A 0x05 0x00 \n",
     0},
    {"RuleWithoutDstPortFindsUnnamedPort",
     "ports:\n  - name: a\n    forwarding_rules:\n      - filters: []\n  - pub_addr: x\n",
     "\n" + port_block("a") + "\t\t\tdst_port: \n\t\t\tfilters:\n" +
         "\t\n\t\tpub_addr: x\n\t\tsub_addr: \n\t\tforwarding_rules:\n",
     0},
    {"RuleWithoutDstPortNoUnnamedPort",
     "ports:\n  - name: a\n    forwarding_rules:\n      - filters: []\n", "invalid dst_port: \n", 1},
    {"OwnPortDestination", "ports:\n  - name: a\n    forwarding_rules:\n      - dst_port: a\n",
     "\n" + port_block("a") + "\t\t\tdst_port: a\n\t\t\tfilters:\n", 0},
    {"OnlyFirstBadRuleReported",
     "ports:\n  - name: a\n    forwarding_rules:\n      - dst_port: a\n      - dst_port: x\n"
     "  - name: b\n    forwarding_rules:\n      - dst_port: y\n",
     "invalid dst_port: x\n", 1},
    {"DestinationCheckedAfterWholeFile",
     // a later port may be named; a parse error still wins over a bad rule
     "ports:\n  - name: a\n    forwarding_rules:\n      - dst_port: missing\n  - nme: b\n",
     load_error("unexpected event: 6\n"), 1},
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// LoadCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

// Carries nothing but the parameter. The instantiated tests run as suite Cases/Load, which keeps
// them apart from the plain TEST(Load, ...) ones below, although these use no fixture.
class Load : public testing::TestWithParam<LoadCase> {};

TEST_P(Load, PrintsExpectedOutputAndStatus) {
  const LoadCase &c = GetParam();
  tsupport::TempDir dir;
  std::string path = dir.file("router.yaml");
  tsupport::write_file(path, c.yaml);
  // With --print a good configuration is shown and the program ends; without it the router would
  // start and this call would wait for a process that keeps running.
  RunResult r = tsupport::run({program(), "--print", "-f", path});
  // The path is known only now, since each test has a temporary directory of its own, so the
  // placeholder is filled in just before the comparison.
  EXPECT_EQ(r.out, replace_all(c.out, "@PATH@", path));
  EXPECT_EQ(r.status, c.status);
}

// The in-memory load (the fuzz target's way in) says and yields the same.
TEST_P(Load, FromBufferSameAsFromFile) {
  const LoadCase &c = GetParam();
  // The loader runs inside the test process here and writes its messages to standard output, so
  // they have to be captured to be compared.
  testing::internal::CaptureStdout();
  // The last argument is the name used in messages: it appears where the file's path stands in the
  // other test.
  std::unique_ptr<router_t> router = router_load_buffer(c.yaml.data(), c.yaml.size(), "buffer");
  // A failed load returns null and leaves only its messages in the captured text.
  if (router) router_print(router.get());
  // Ends the capture before the first expectation, so that a failure report reaches the real
  // output instead of the captured text.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, replace_all(c.out, "@PATH@", "buffer"));
  EXPECT_EQ(router != nullptr, c.status == 0);
}

// The row's name becomes the end of the test's name, as in
// Cases/Load.FromBufferSameAsFromFile/Example. GoogleTest requires these names to be unique and
// made of letters, digits and underscores, which binds every new row.
INSTANTIATE_TEST_SUITE_P(Cases, Load, testing::ValuesIn(kLoadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The file is deliberately never written. A failed open has a message of its own and is not
// followed by the "error loading" line.
TEST(Load, MissingFile) {
  tsupport::TempDir dir;
  std::string path = dir.file("absent.yaml");
  RunResult r = tsupport::run({program(), "--print", "-f", path});
  EXPECT_EQ(r.out, "failed to open " + path + "\n");
  EXPECT_EQ(r.status, 1);
}

// Opening a directory for reading works on Linux and only the read fails, so the error comes from
// the parsing stage, with its two lines, and not as "failed to open".
TEST(Load, DirectoryIsAReadError) {
  tsupport::TempDir dir;
  RunResult r = tsupport::run({program(), "--print", "-f", dir.path()});
  EXPECT_EQ(r.out, "YAML parser error: 2\nerror loading " + dir.path() + "\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Load, ExampleRouterConfiguration) {
  std::string path = tsupport::source("linux/msgswitch/examples/receiver.yaml");
  RunResult r = tsupport::run({program(), "--print", "-f", path});
  // Stops here on failure and shows the program's output, as the comparisons below would only
  // repeat the same problem.
  ASSERT_EQ(r.status, 0) << r.out;
  // Only the text before the port nmea is compared in full. If that port were missing, find()
  // would return npos, substr() would keep the whole printout and the comparison would fail.
  EXPECT_EQ(r.out.substr(0, r.out.find("\tnmea\n")),
            "receiver\n"
            "\tjtx\n"
            "\t\tpub_addr: @tcp://127.0.0.1:43030\n"
            "\t\tsub_addr: @tcp://127.0.0.1:43031\n"
            "\t\tforwarding_rules:\n"
            "\t\t\tdst_port: jtx\n"
            "\t\t\tfilters:\n"
            "\t\t\t\tACCEPT \n"
            "\trtcm3\n"
            "\t\tpub_addr: @tcp://127.0.0.1:45030\n"
            "\t\tsub_addr: @tcp://127.0.0.1:45031\n"
            "\t\tforwarding_rules:\n"
            "\t\t\tdst_port: rtcm3\n"
            "\t\t\tfilters:\n"
            "\t\t\t\tACCEPT \n");
  // For the ports from nmea on, only these addresses are looked for, wherever they stand, so the
  // rest of the example can change freely. The engine tests connect to the same addresses.
  for (const char *line : {"\t\tpub_addr: @tcp://127.0.0.1:44030\n", "\t\tsub_addr: @tcp://127.0.0.1:44031\n",
                           "\t\tsub_addr: @tcp://127.0.0.1:43011\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

// The trace of the smallest router with a port.
TEST(Debug, TraceThenPrintout) {
  tsupport::TempDir dir;
  std::string path = dir.file("r.yaml");
  tsupport::write_file(path, "name: r\nports:\n  - name: a\n");
  // Both options together: the trace is written while the file loads, the printout only
  // afterwards, and both go to standard output.
  RunResult r = tsupport::run({program(), "--debug", "--print", "-f", path});
  // A key gives three lines: its event, its text and the handler it selects. The plain value read
  // by that handler leaves no line, so after process_router_name the next event already belongs to
  // the key ports, and the value r shows up only in the printout.
  EXPECT_EQ(r.out,
            "process_router\n"
            "process event: 1\n"
            "process event: 3\n"
            "process event: 9\n"
            "process event: 6\n"
            "value: name\n"
            "process_router_name\n"
            "process event: 6\n"
            "value: ports\n"
            "process_ports\n"
            "process event: 7\n"
            "process event: 9\n"
            "process_port\n"
            "process event: 6\n"
            "value: name\n"
            "process_port_name\n"
            "process event: 10\n"
            "process event: 8\n"
            "process event: 10\n"
            "process event: 4\n"
            "process event: 2\n"
            "r\n" +
                port_block("a"));
  EXPECT_EQ(r.status, 0);
}

TEST(Debug, TraceOfRulesFiltersAndPrefixes) {
  tsupport::TempDir dir;
  std::string path = dir.file("r.yaml");
  // The empty dst_port is valid because the port has no name either: the rule resolves to its own
  // port and the status stays 0.
  tsupport::write_file(path,
                       "ports:\n  - forwarding_rules:\n      - dst_port: ''\n        filters:\n"
                       "          - action: accept\n            prefix: [1]\n");
  RunResult r = tsupport::run({program(), "--debug", "--print", "-f", path});
  // Cut at the first closing event of a sequence, the one that ends the prefix list. What is
  // compared is the way down through every nested handler; the way back up is left out. Unlike
  // other plain values, a prefix element is traced with its event and its text.
  EXPECT_EQ(r.out.substr(0, r.out.find("process event: 8")),
            "process_router\nprocess event: 1\nprocess event: 3\nprocess event: 9\n"
            "process event: 6\nvalue: ports\nprocess_ports\nprocess event: 7\n"
            "process event: 9\nprocess_port\n"
            "process event: 6\nvalue: forwarding_rules\nprocess_forwarding_rules\n"
            "process event: 7\nprocess event: 9\nprocess_forwarding_rule\n"
            "process event: 6\nvalue: dst_port\nprocess_dst_port\n"
            "process event: 6\nvalue: filters\nprocess_filters\n"
            "process event: 7\nprocess event: 9\nprocess_filter\n"
            "process event: 6\nvalue: action\nprocess_action\n"
            "process event: 6\nvalue: prefix\nprocess_prefix\n"
            "process event: 7\nprocess event: 6\nvalue: 1\nprocess_prefix_element\n");
  EXPECT_EQ(r.status, 0);
}

// The event that does not fit is reported in place of its "process event" line, so 7 occurs once.
// Despite --print no printout follows, because there is no router to show.
TEST(Debug, TraceStopsAtTheUnexpectedEvent) {
  tsupport::TempDir dir;
  std::string path = dir.file("r.yaml");
  tsupport::write_file(path, "- a\n");
  RunResult r = tsupport::run({program(), "--debug", "--print", "-f", path});
  EXPECT_EQ(r.out,
            "process_router\nprocess event: 1\nprocess event: 3\n"
            "unexpected event: 7\nerror loading " + path + "\n");
  EXPECT_EQ(r.status, 1);
}

// Command lines, with a valid file at @FILE@ and a file whose rule names no
// port at @BAD@.
struct CommandCase {
  const char *name;
  // The arguments after the program's path; @FILE@ and @BAD@ may also be part of a word, as in
  // --file=@FILE@.
  std::vector<std::string> args;
  std::string out;  // "@USAGE@" stands for the whole usage text
  int status;
  // Tells whether anything at all is written to standard error; the wording is not compared.
  bool complaint_on_stderr;
};

// Every row that loads a file successfully carries --print, since the program would otherwise go
// on as a running router. LastFileCounts names the bad file first: the expected output is the
// plain printout, so an earlier -f leaves no trace, not even its "invalid dst_port" message.
// WordsIgnored puts stray words both before and after the options.
const std::vector<CommandCase> kCommandCases = {
    {"NoArguments", {}, "config file not specified\n@USAGE@", 1, false},
    {"OnlyPrint", {"--print"}, "config file not specified\n@USAGE@", 1, false},
    {"UnknownShortOption", {"-x", "-f", "@FILE@"}, "invalid option\n@USAGE@", 1, true},
    {"UnknownLongOption", {"--verbose"}, "invalid option\n@USAGE@", 1, true},
    {"FileWithoutPath", {"--print", "-f"}, "invalid option\n@USAGE@", 1, true},
    {"LongFileWithoutPath", {"--print", "--file"}, "invalid option\n@USAGE@", 1, true},
    {"PrintTakesNoArgument", {"--print=yes", "-f", "@FILE@"}, "invalid option\n@USAGE@", 1, true},
    {"ShortPrintDoesNotExist", {"-p", "-f", "@FILE@"}, "invalid option\n@USAGE@", 1, true},
    {"Print", {"--print", "-f", "@FILE@"}, kExamplePrinted, 0, false},
    {"LongFileJoined", {"--print", "--file=@FILE@"}, kExamplePrinted, 0, false},
    {"Abbreviations", {"--pr", "--fi", "@FILE@"}, kExamplePrinted, 0, false},
    {"LastFileCounts", {"-f", "@BAD@", "--print", "-f", "@FILE@"}, kExamplePrinted, 0, false},
    {"WordsIgnored", {"stray", "--print", "-f", "@FILE@", "words"}, kExamplePrinted, 0, false},
    {"PrintWithBadRule", {"--print", "-f", "@BAD@"}, "invalid dst_port: nowhere\n", 1, false},
};

// Needed for the same reason as the overload for LoadCase: failures then show the row's name.
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class Command : public testing::TestWithParam<CommandCase> {};

TEST_P(Command, OutputAndStatus) {
  const CommandCase &c = GetParam();
  tsupport::TempDir dir;
  // Both files are written for every row, whether it uses them or not, so the rows need no setup
  // of their own.
  tsupport::write_file(dir.file("good.yaml"), kExample);
  tsupport::write_file(dir.file("bad.yaml"),
                       "ports:\n  - name: a\n    forwarding_rules:\n      - dst_port: nowhere\n");
  std::vector<std::string> argv{program()};
  // Placeholders are replaced in each argument separately, so a path stays one argument whatever
  // characters it contains.
  for (const auto &a : c.args)
    argv.push_back(replace_all(replace_all(a, "@FILE@", dir.file("good.yaml")), "@BAD@",
                               dir.file("bad.yaml")));
  RunResult r = tsupport::run(argv);
  // The usage text begins with the path passed as the first element of argv, which is program()
  // here. Rows without @USAGE@ pass through unchanged.
  EXPECT_EQ(r.out, replace_all(c.out, "@USAGE@", "Usage: " + program() + "\n" + kUsageTail));
  EXPECT_EQ(r.status, c.status);
  // Both directions count: an unexpected complaint fails a row just as a missing one does. The
  // text is shown on failure because it is not compared anywhere.
  EXPECT_EQ(!r.err.empty(), c.complaint_on_stderr) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, Command, testing::ValuesIn(kCommandCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Command, UsageNamesTheProgramAsInvoked) {
  tsupport::TempDir dir;
  std::string link = dir.file("router-x");
  // The link gives the same binary a second path. Without it the test could not tell the path used
  // to start the program from the path of the file behind it.
  ASSERT_EQ(symlink(program().c_str(), link.c_str()), 0);
  RunResult r = tsupport::run({link});
  EXPECT_EQ(r.out, "config file not specified\nUsage: " + link + "\n" + kUsageTail);
}

// What --print cannot show: where each rule leads.
std::unique_ptr<router_t> load_quietly(const std::string &yaml, std::string *out = nullptr) {
  // The loader's messages would otherwise mix with the test's own output. The result may be null,
  // so callers assert it before they look at the records.
  testing::internal::CaptureStdout();
  std::unique_ptr<router_t> router = router_load_buffer(yaml.data(), yaml.size(), "t.yaml");
  std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  return router;
}

// The first two ports differ only in case, so their names count as equal, and duplicates are
// accepted. All spellings of svc lead to the first of them, even the rule inside the second port,
// which might be expected to find its own port.
TEST(Records, DestinationsIgnoreCaseAndTakeTheFirstMatch) {
  auto router = load_quietly(
      "ports:\n"
      "  - name: Svc\n    forwarding_rules:\n      - dst_port: svc\n      - dst_port: SVC\n"
      "      - dst_port: other\n"
      "  - name: sVC\n    forwarding_rules:\n      - dst_port: Svc\n"
      "  - name: other\n    forwarding_rules:\n      - dst_port: OTHER\n");
  ASSERT_TRUE(router);
  // Asserted rather than expected, because the lines below index the ports.
  ASSERT_EQ(router->ports.size(), 3u);
  // Plain pointers into records that `router` owns; they are valid only while it lives.
  // Destinations are compared by address, since equal names could not tell the first two ports
  // apart.
  router_port_t *first = router->ports[0].get(), *other = router->ports[2].get();
  EXPECT_EQ(first->forwarding_rules[0].destination, first);
  EXPECT_EQ(first->forwarding_rules[1].destination, first);
  EXPECT_EQ(first->forwarding_rules[2].destination, other);
  EXPECT_EQ(router->ports[1]->forwarding_rules[0].destination, first);
  EXPECT_EQ(other->forwarding_rules[0].destination, other);
  // Matching ignores case, but the stored text keeps the spelling of the file, which is also what
  // --print shows.
  EXPECT_STREQ(first->forwarding_rules[1].dst_port.c_str(), "SVC");
}

// A rule without dst_port has an empty one, and a port named '' is as unnamed as a port with no
// name key. Ports 1 and 2 both qualify here, and the earlier one is taken.
TEST(Records, EmptyDstPortTakesTheFirstUnnamedPort) {
  auto router = load_quietly(
      "ports:\n  - name: a\n    forwarding_rules:\n      - {}\n"
      "  - name: ''\n  - pub_addr: x\n");
  ASSERT_TRUE(router);
  EXPECT_EQ(router->ports[0]->forwarding_rules[0].destination, router->ports[1].get());
}

TEST(Records, FiltersActionsPrefixesAndSockets) {
  auto router = load_quietly(
      "ports:\n  - name: a\n    forwarding_rules:\n      - dst_port: a\n        filters:\n"
      "          - action: accept\n            prefix: [55, 2]\n          - {}\n");
  ASSERT_TRUE(router);
  const router_port_t &port = *router->ports[0];
  // Loading opens nothing: the sockets stay null until router_sockets_create fills them in.
  EXPECT_EQ(port.pub_socket, nullptr);
  EXPECT_EQ(port.sub_socket, nullptr);
  const auto &filters = port.forwarding_rules[0].filters;
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].action, FILTER_ACTION_ACCEPT);
  // The engine compares prefix_len bytes of `prefix`, so the length and the vector have to agree.
  EXPECT_EQ(filters[0].prefix_len, 2u);
  EXPECT_EQ(filters[0].prefix, (std::vector<uint8_t>{0x55, 0x02}));
  // The filter written as {} rejects and has length 0. forwarding_rule_apply lets length 0 match
  // every message, so such a filter ends the rule's list: here 0x55 0x02 passes and everything
  // else is dropped.
  EXPECT_EQ(filters[1].action, FILTER_ACTION_REJECT);
  EXPECT_EQ(filters[1].prefix_len, 0u);
}

TEST(Records, TextIsCopiedWholeAndDefaultsShareOneEmptyText) {
  // Long enough to show a cut if names went through a buffer of a smaller fixed size.
  std::string long_name(5000, 'n');
  auto router = load_quietly("ports:\n  - name: " + long_name + "\n  - {}\n  - {}\n");
  ASSERT_TRUE(router);
  // One side is a std::string, so this compares the characters.
  EXPECT_EQ(router->ports[0]->name.c_str(), long_name);
  // Both sides are const char pointers, which EXPECT_EQ compares as addresses. The two lines thus
  // demand that unset texts of different records, ports and router alike, share the same storage;
  // equal but separate empty strings would fail.
  EXPECT_EQ(router->ports[1]->name.c_str(), router->ports[2]->pub_addr.c_str());
  EXPECT_EQ(router->name.c_str(), router->ports[1]->sub_addr.c_str());
}

}  // namespace
