// Parsing the zylhost command line; the help texts come from the same tables,
// so that they cannot drift apart from what the parser accepts.
#include "host/zylhost/command_line.h"

#include <charconv>
#include <cstddef>

#include "host/zylhost/messages.h"
#include "host/zylhost/metrics_address.h"
#include "zylruntime/remote_options.h"

namespace zylhost {

// Turns an argument vector into a filled CommandLine, or into the reason it is refused, and
// renders usage text. Two constant tables drive both jobs: each option is one bit, and a command's
// row holds the mask of the bits it takes. ParseCommandLine walks the arguments once, storing
// option values through Apply and collecting the rest as positionals; only then does it pick the
// command, check the options given against its mask, let the environment fill in for --nats, and
// hand the operands to ReadOperands. That order lets options precede the command they belong to.
// The help side walks the same rows through Synopsis and OptionLines.
const char kHelpHint[] = "zylhost: see zylhost --help";

namespace {

// One distinct bit each, because commands list their options as masks and the parser records what
// it saw in one unsigned. A new option needs a free bit, a row in kOptions, a place in the mask of
// each command that takes it, and either a case in Apply or membership in kRemoteOptions.
enum Option : unsigned {
  kModule = 1U << 0U,
  kPool = 1U << 1U,
  kTimeout = 1U << 2U,
  kTrace = 1U << 3U,
  kTraceFile = 1U << 4U,
  kHelp = 1U << 5U,
  kVersion = 1U << 6U,
  kNode = 1U << 7U,
  // On NATS servers: their values go to ApplyRemoteOption.
  kNats = 1U << 8U,
  kCluster = 1U << 9U,
  kHost = 1U << 10U,
  kUserFile = 1U << 11U,
  kCreds = 1U << 12U,
  kNkeySeed = 1U << 13U,
  kTlsCa = 1U << 14U,
  kTlsCert = 1U << 15U,
  kTlsKey = 1U << 16U,
  kRemoteDeadline = 1U << 17U,
  kHeartbeat = 1U << 18U,
  kMaxRecord = 1U << 19U,
  kStrict = 1U << 20U,
  kNoProgress = 1U << 21U,
  kJson = 1U << 22U,
  kLogFormat = 1U << 23U,
  kMetrics = 1U << 24U,
};

struct OptionRow {
  Option option;
  const char* name;
  const char* value;  // null: a flag
  const char* help;
};

// The order of the rows is visible: help lists options in it, and when several options do not suit
// a command, the first one in this table is the one reported.
constexpr OptionRow kOptions[] = {
    {kModule, "--module", "PATH",
     "the module to load (default: libZYLUtilities.so in the library directory)"},
    {kPool, "--pool", "NAME=COUNT", "add the nodes NAME-1 to NAME-COUNT in pool NAME; repeatable"},
    {kTimeout, "--timeout", "MS",
     "wait at most MS milliseconds for each call (0, the default: no limit)"},
    {kTrace, "--trace", nullptr, "one JSON line per call between nodes on standard error"},
    {kTraceFile, "--trace-file", "FILE",
     "write the calls between nodes to FILE as Chrome trace-event JSON"},
    {kStrict, "--strict", nullptr,
     "exit 1 after a fan-out with elements answered errors or not answered"},
    {kNoProgress, "--no-progress", nullptr,
     "no progress line on a terminal's standard error while a fan-out runs"},
    {kHelp, "--help", nullptr, "this text (also -h); after a command, that command's"},
    {kVersion, "--version", nullptr, "zylhost's version"},
    {kNode, "--node", "NAME",
     "call: the node to call (default \"main\"; \"host/node\" on another host)"},
    {kJson, "--json", nullptr, "status: one JSON line instead of the table"},
    {kNats, "--nats", "URL[,URL...]",
     "pools span every host on these NATS servers (default: $NATS_URL, if set)"},
    {kCluster, "--cluster", "NAME", "on NATS: the cluster's name (default zc)"},
    {kHost, "--host", "NAME", "on NATS: this host's name (default: the machine's)"},
    {kUserFile, "--user-file", "FILE", "on NATS: FILE holds user:password"},
    {kCreds, "--creds", "FILE", "on NATS: a credentials file"},
    {kNkeySeed, "--nkey-seed", "FILE", "on NATS: an nkey seed file (public key in ZYL_NATS_NKEY)"},
    {kTlsCa, "--tls-ca", "FILE", "on NATS: the CA certificates to trust"},
    {kTlsCert, "--tls-cert", "FILE", "on NATS: this host's certificate chain"},
    {kTlsKey, "--tls-key", "FILE", "on NATS: the key of --tls-cert"},
    {kRemoteDeadline, "--remote-deadline", "MS",
     "on NATS: how long a remote call may go unanswered (default 60000)"},
    {kHeartbeat, "--heartbeat", "MS", "on NATS: the heartbeat period (default 250)"},
    {kMaxRecord, "--max-record", "BYTES",
     "on NATS: the largest inputs or answer sent or received (default 67108864, 64 MiB)"},
    {kLogFormat, "--log-format", "text|json",
     "serve: its lines as text (the default) or one JSON object a line"},
    {kMetrics, "--metrics", "HOST:PORT",
     "serve: Prometheus metrics on http://HOST:PORT/metrics (none by default)"},
};

// Apply forwards exactly these to ApplyRemoteOption. An option that is neither here nor a case of
// its switch would be accepted and its value dropped without a word.
constexpr unsigned kRemoteOptions = kNats | kCluster | kHost | kUserFile | kCreds | kNkeySeed |
                                    kTlsCa | kTlsCert | kTlsKey | kRemoteDeadline | kHeartbeat |
                                    kMaxRecord;
// What reaching the servers needs, and no more.
constexpr unsigned kConnectOptions =
    kNats | kCluster | kHost | kUserFile | kCreds | kNkeySeed | kTlsCa | kTlsCert | kTlsKey;
constexpr unsigned kNetworkOptions =
    kModule | kPool | kTimeout | kTrace | kTraceFile | kStrict | kNoProgress | kRemoteOptions;

struct CommandRow {
  CommandLine::Command command;
  const char* name;
  const char* operands;
  unsigned options;  // besides --help and --version
  const char* help;
};

// The operands text serves the synopsis and also the "takes ..., then nothing" refusal in
// ReadOperands. Help and version have no row, since they are reached through options and not by a
// command word.
constexpr CommandRow kCommands[] = {
    {CommandLine::Command::kCall, "call", "FUNCTION [VERSION] [ARGS]", kNetworkOptions | kNode,
     "Makes one call on the node \"main\" (or --node) and prints its answer line.\n"
     "ARGS is a JSON object text, @FILE (the file's bytes) or - (standard input); none means {}.\n"
     "VERSION defaults to the function's only version.\n"},
    {CommandLine::Command::kRun, "run", "[SCRIPT | -]", kNetworkOptions,
     "Runs a script of JSON lines (a file, or - for standard input) in order on one network:\n"
     "  {\"call\":NAME,\"version\":N,\"args\":{...},\"node\":\"main\"}  prints the answer line\n"
     "  {\"sleep\":MS}                                        waits\n"},
    {CommandLine::Command::kList, "list", "", kModule,
     "Prints one line per callable function: its name, a space, its version.\n"},
    {CommandLine::Command::kDescribe, "describe", "FUNCTION [VERSION]", 0,
     "Prints a function's inputs (key, type, default, meaning), its answers and its errors.\n"},
    {CommandLine::Command::kServe, "serve", "",
     kModule | kPool | kTrace | kRemoteOptions | kLogFormat | kMetrics,
     "Serves the nodes to every host on the NATS servers of --nats until SIGTERM or SIGINT,\n"
     "then stops gracefully: queued calls answered, a last heartbeat, the answers drained.\n"
     "--trace: a trace line per call served. Under a service manager ($NOTIFY_SOCKET) it\n"
     "sends READY=1 once its nodes are announced, STATUS= with the counts, STOPPING=1.\n"},
    {CommandLine::Command::kStatus, "status", "", kConnectOptions | kJson,
     "Lists every live serving process of the cluster on the NATS servers of --nats, from\n"
     "their answers to the services protocol ($SRV.STATS): one row per node with its host,\n"
     "incarnation, version, uptime, pool, status, queued calls, calls served, errors and\n"
     "busy refusals. Exit status 3 when no process answered within a second.\n"},
};

constexpr char kCommonHelp[] =
    "Options may stand before or after the command.\n"
    "Standard output holds the answer lines alone; what functions print goes to standard error.\n"
    "Exit status: 0 success answer (run: the script ran to its end), 1 error or zylError answer\n"
    "(with --strict also a fan-out with elements answered errors or not answered),\n"
    "2 unusable command line, function, ARGS or script, 3 no answer, 4 standard output or the\n"
    "trace file could not be written, 69 no NATS server reached at the start, 130 or 143 ended\n"
    "by SIGINT or SIGTERM.\n";

// The whole text must be one decimal int: "12x" stops before the end, "+5" and " 5" do not start a
// number for from_chars, and a value too large for int reports an error, so all of them give
// nullopt. A leading minus is accepted, so callers check the range themselves.
std::optional<int> ParseInt(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, value);
  if (status != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

// The ranges are spelled out so that the result does not depend on the locale. Leaving out '/'
// keeps pool nodes from looking like the "host/node" form of --node.
bool IsPoolName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// "-x" or "--xyz", but not "-" (standard input) or a negative number.
bool LooksLikeOption(const std::string& argument) {
  // "--" passes this test too, which is how it reaches the parser's check for the end of options.
  // "-5" is an int and stays an operand, while "-5x" counts as an option and is refused as
  // unknown.
  return argument.size() > 1 && argument[0] == '-' && !ParseInt(argument);
}

// Names match in full, with no abbreviations. Only -h has a short form, mapped here so that the
// table needs no second row for --help.
const OptionRow* FindOption(const std::string& name) {
  const std::string full = name == "-h" ? "--help" : name;
  for (const OptionRow& row : kOptions) {
    if (full == row.name) return &row;
  }
  return nullptr;
}

const CommandRow* FindCommand(const std::string& name) {
  for (const CommandRow& row : kCommands) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Stores one option's value; the reason when the value is unusable.
std::optional<std::string> Apply(Option option, const std::string& value, CommandLine& line) {
  // A repeated option overwrites its earlier value, so the last one wins; --pool alone among the
  // cases here accumulates. Flags ignore the value, which the parser passes as empty.
  switch (option) {
    case kModule:
      if (value.empty()) return "--module needs a path";
      line.module_path = value;
      return std::nullopt;
    case kTraceFile:
      if (value.empty()) return "--trace-file needs a path";
      line.trace_file = value;
      return std::nullopt;
    case kTimeout: {
      const auto ms = ParseInt(value);
      if (!ms || *ms < 0) return "--timeout needs a number of milliseconds, 0 (no limit) or more";
      // RunCall takes a negative limit as none, so 0 becomes -1 and 500 stays 500.
      line.timeout_ms = *ms == 0 ? -1 : *ms;
      return std::nullopt;
    }
    case kPool: {
      // The split is at the first '=', so "a=b=3" gives the name "a" and the count text "b=3",
      // which ParseInt refuses.
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos) return "--pool needs NAME=COUNT";
      PoolOption pool{value.substr(0, equals), 0};
      const auto count = ParseInt(value.substr(equals + 1));
      if (!IsPoolName(pool.name) || pool.name == "main")
        return "--pool \"" + value +
               "\": the name must be letters, digits, '_', '-' or '.', and not \"main\"";
      // The upper bound is tied to the length check below: a count of at most three digits makes
      // the longest suffix "-256", the 4 bytes added there. Raising it past 999 would need a
      // larger allowance.
      if (!count || *count < 1 || *count > 256)
        return "--pool \"" + value + "\": the count must be from 1 to 256";
      // Node names travel in subjects across hosts: "NAME-256" must fit.
      if (pool.name.size() + 4 > zylruntime::kMaxRemoteNameBytes)
        return "--pool: a pool name must be at most " +
               std::to_string(zylruntime::kMaxRemoteNameBytes - 4) + " bytes";
      // Two pools of one name would both produce the node names NAME-1, NAME-2 and so on. Only
      // pools that passed every check are in the list, so comparing names is enough.
      for (const PoolOption& other : line.pools)
        if (other.name == pool.name) return "--pool \"" + pool.name + "\" given twice";
      pool.count = *count;
      line.pools.push_back(pool);
      return std::nullopt;
    }
    case kTrace:
      line.trace = true;
      return std::nullopt;
    case kStrict:
      line.strict = true;
      return std::nullopt;
    case kNoProgress:
      line.progress = false;
      return std::nullopt;
    case kJson:
      line.json = true;
      return std::nullopt;
    case kLogFormat:
      if (value != "text" && value != "json") return "--log-format needs text or json";
      line.log_json = value == "json";
      return std::nullopt;
    case kMetrics:
      if (auto bad = BadMetricsAddress(value)) return bad;
      line.metrics_address = value;
      return std::nullopt;
    case kNode:
      if (value.empty()) return "--node needs a node name";
      line.node = value;
      return std::nullopt;
    case kHelp:
    case kVersion:
      return std::nullopt;
    default:
      break;
  }
  // The remote options are known to ApplyRemoteOption by name, so the bit is turned back into its
  // row's name. A new one therefore needs no case above, just its row and its place in the mask.
  if ((option & kRemoteOptions) != 0) {
    for (const OptionRow& row : kOptions)
      if (row.option == option) return ApplyRemoteOption(row.name, value, line.remote);
  }
  return std::nullopt;
}

// The operands of `command`, after the command's name.
std::optional<std::string> ReadOperands(const CommandRow& command,
                                        const std::vector<std::string>& operands,
                                        CommandLine& line) {
  const std::size_t count = operands.size();
  switch (command.command) {
    case CommandLine::Command::kList:
      if (count != 0) return "list takes no arguments";
      return std::nullopt;
    case CommandLine::Command::kServe:
      if (count != 0) return "serve takes no arguments";
      // The caller has already applied the environment, so an empty list here means that neither
      // --nats nor NATS_URL gave a server. Running this before ApplyRemoteEnvironment would refuse
      // hosts that rely on NATS_URL.
      if (line.remote.urls.empty()) return "serve needs --nats URL (or NATS_URL)";
      return std::nullopt;
    case CommandLine::Command::kStatus:
      if (count != 0) return "status takes no arguments";
      if (line.remote.urls.empty()) return "status needs --nats URL (or NATS_URL)";
      return std::nullopt;
    case CommandLine::Command::kRun:
      if (count > 1) return "run takes one script at most";
      // Without an operand the script keeps its initial "-", standard input.
      if (count == 1) line.script = operands[0];
      return std::nullopt;
    case CommandLine::Command::kCall:
    case CommandLine::Command::kDescribe: {
      if (count == 0) return std::string(command.name) + " needs a function name";
      line.function = operands[0];
      // VERSION may be left out, so the second operand is taken as one only when all of it is an
      // int. "call f 2 {}" gives version 2 and args "{}"; "call f @in" leaves the version unset
      // and "@in" becomes the args. A lone number after the name is thus a version, and "call f 2
      // 3" is needed to pass 3 as ARGS.
      std::size_t next = 1;
      if (next < count) {
        if (const auto version = ParseInt(operands[next])) {
          line.version = *version;
          ++next;
        }
      }
      if (command.command == CommandLine::Command::kCall && next < count)
        line.args = operands[next++];
      // Whatever is still unread is too much: a third operand after a version and ARGS for call,
      // or ARGS of any kind for describe, which never advances past the version.
      if (next < count)
        return std::string(command.name) + " takes " + command.operands + ", then nothing";
      return std::nullopt;
    }
    // No row of kCommands carries these two; they are named so that the switch covers every
    // enumerator without a default.
    case CommandLine::Command::kHelp:
    case CommandLine::Command::kVersion:
      break;
  }
  return std::nullopt;
}

// For list, whose mask is kModule alone and whose operands are empty, this gives "zylhost
// [--module PATH] list".
std::string Synopsis(const CommandRow& command) {
  std::string text = "zylhost";
  for (const OptionRow& row : kOptions) {
    if ((command.options & row.option) == 0) continue;
    text += std::string(" [") + row.name + (row.value ? std::string(" ") + row.value : "") + "]";
    if (row.option == kPool) text += "...";
  }
  text += std::string(" ") + command.name;
  if (*command.operands != '\0') text += std::string(" ") + command.operands;
  return text;
}

std::string OptionLines(unsigned options) {
  std::string text;
  for (const OptionRow& row : kOptions) {
    if ((options & row.option) == 0) continue;
    std::string left =
        std::string("  ") + row.name + (row.value ? std::string(" ") + row.value : "");
    // Help texts start at column 22, or one space after a longer left part. "  --trace" is 9
    // characters and is padded to 22, while "  --remote-deadline MS" is already 22 and grows to
    // 23, so the two parts never touch.
    left.resize(left.size() < 22 ? 22 : left.size() + 1, ' ');
    text += left + row.help + "\n";
  }
  return text;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments,
                                            std::string* error, const Environment& environment) {
  CommandLine line;
  std::vector<std::string> positional;
  // The bits of every known option met, including those whose value was refused; the help, version
  // and applicability checks below read it.
  unsigned given = 0;
  std::optional<std::string> problem;  // the first one; --help still wins over it
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended || !LooksLikeOption(argument)) {
      positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // "--name=value" or "--name value".
    const std::size_t equals =
        argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
    // Without '=' the position is npos and substr takes the whole argument. Splitting at the first
    // '=' lets "--pool=a=3" yield "--pool" and "a=3".
    const std::string name = argument.substr(0, equals);
    const OptionRow* row = FindOption(name);
    if (row == nullptr) {
      // A problem does not end the loop, because a --help further on must still be seen. The guard
      // keeps the earliest reason, which later errors may only follow from.
      if (!problem) problem = "unknown option " + Quote(name);
      continue;
    }
    given |= row->option;
    std::string value;
    if (row->value == nullptr) {
      if (equals != std::string::npos && !problem) problem = name + " takes no value";
    } else if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // The next argument is the value whatever it looks like, and advancing i keeps it from being
      // read again. "--timeout -5" so reaches Apply, which refuses it with its own message.
      value = arguments[++i];
    } else {
      if (!problem) problem = name + " needs " + row->value;
      continue;
    }
    if (auto reason = Apply(row->option, value, line); reason && !problem) problem = reason;
  }

  // Null stands both for no command and for an unknown one; the checks below tell them apart by
  // whether positional is empty.
  const CommandRow* command = positional.empty() ? nullptr : FindCommand(positional[0]);
  if ((given & kHelp) != 0) {
    line.command = CommandLine::Command::kHelp;
    line.help_topic = command ? command->name : "";
    return line;
  }
  // Unlike help, this yields to an earlier problem, but it comes before the command checks so that
  // "zylhost --version" needs no command.
  if ((given & kVersion) != 0 && !problem) {
    line.command = CommandLine::Command::kVersion;
    return line;
  }
  if (!problem && positional.empty()) problem = "no command given";
  if (!problem && command == nullptr) problem = "unknown command " + Quote(positional[0]);
  // From here on, no problem implies that command is not null, since the two checks above set one
  // otherwise. The later uses of command rely on that.
  if (!problem) {
    for (const OptionRow& row : kOptions) {
      // Help and version are let through for every command. "list --trace" stops here with "list
      // takes no --trace", as the mask of list is kModule alone.
      if ((given & row.option & ~(command->options | kHelp | kVersion)) != 0) {
        problem = std::string(command->name) + " takes no " + row.name;
        break;
      }
    }
  }
  // The environment stands in for --nats only where --nats could stand.
  if (!problem && (command->options & kNats) != 0)
    problem = ApplyRemoteEnvironment(line.remote, environment);
  if (!problem) {
    line.command = command->command;
    // The first positional is the command's own name, so the operands start at the second.
    problem = ReadOperands(*command, {positional.begin() + 1, positional.end()}, line);
  }
  if (problem) {
    *error = std::move(*problem);
    return std::nullopt;
  }
  return line;
}

std::string HelpText(const std::string& command) {
  if (const CommandRow* row = FindCommand(command)) {
    // A command with an empty mask, such as describe, gets no "Options:" heading.
    return "usage: " + Synopsis(*row) + "\n" + row->help +
           (row->options != 0 ? "Options:\n" + OptionLines(row->options) : "") + kCommonHelp;
  }
  std::string text;
  for (const CommandRow& row : kCommands) {
    text += (text.empty() ? "usage: " : "       ") + Synopsis(row) + "\n";
  }
  text += "       zylhost --help | -h | --version\n";
  for (const CommandRow& row : kCommands)
    text.append("\n").append(row.name).append(": ").append(row.help);
  // All bits set selects every row, including --help and --version, which the commands' own masks
  // leave out.
  return text + "\nOptions:\n" + OptionLines(~0U) + kCommonHelp +
         "zylhost COMMAND --help describes one command.\n";
}

}  // namespace zylhost
