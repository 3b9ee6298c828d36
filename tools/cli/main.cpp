// korvane-cli: talks to korvane-core serve the way the desktop application
// does: random session key, hello handshake, sealed requests, checked
// replies; and streams transport streams through multiplex sessions.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conversation.h"
#include "interrupts.h"
#include "mux_commands.h"
#include "page_commands.h"
#include "process.h"
#include "requests.h"

namespace {

// The help text, not the exit status of the same name: in this file the status has to be written
// cli::kUsage.
const char kUsage[] =
    "usage: korvane-cli [options] [VERB [JSON-PARAMS]]...\n"
    "       korvane-cli [options] split SID [INPUT] [-o OUTPUT]\n"
    "       korvane-cli [options] frames [--split SID] [--clean JSON] [--tap PID] [--summary] [INPUT]\n"
    "       korvane-cli [options] subs|teletext ...  (decoded pages; see korvane-cli subs --help)\n"
    "\n"
    "Starts `korvane-core serve`, binds a fresh random session key with the hello\n"
    "handshake, then sends each request, checks the sequence number and MAC of\n"
    "every reply and prints each result on its own line.\n"
    "\n"
    "Requests come from the arguments (a verb name, optionally followed by its\n"
    "params as one JSON object argument) or, when there are none, from standard\n"
    "input, one `VERB [JSON-PARAMS]` per line (blank lines and # comments skipped).\n"
    "A line that fails is reported with its number and the others still run.\n"
    "\n"
    "split SID: opens a multiplex session, streams INPUT (a transport-stream file,\n"
    "or - / nothing for standard input) through a split for service SID and writes\n"
    "the programme's single-programme stream to OUTPUT (default standard output,\n"
    "never a terminal). OUTPUT appears only once the session has delivered all of\n"
    "it; a service that is not in the input, or input that is no transport stream,\n"
    "is an error and writes nothing. Ctrl-C or SIGTERM closes the session, writes\n"
    "nothing and exits with 130 or 143. Standard error shows the progress of long\n"
    "inputs (with the share done and the time left for a file) and a closing line\n"
    "with the total and the average rate.\n"
    "\n"
    "frames: streams INPUT through the consumers named by the options and lists\n"
    "every frame that comes back (type, consumer id, size), or with --summary the\n"
    "number of frames and bytes per type and consumer. --clean JSON adds a clean\n"
    "consumer with those preferences (e.g. '{\"audioLanguages\":[\"eng\"],\"subs\":true}'),\n"
    "--tap PID a tap; with --split SID both are chained to a split for SID.\n"
    "Consumer ids: split 1, clean 2, tap 3.\n"
    "\n"
    "options:\n"
    "  --core PATH   the korvane-core program (default: next to korvane-cli)\n"
    "  --pretty      print results indented instead of compact\n"
    "  --trace       show every request and reply line on standard error\n"
    "                (the session key is never shown)\n"
    "  --help        this text\n"
    "  --version     korvane-cli's version (korvane-core --version gives the\n"
    "                service's protocol and build)\n"
    "\n"
    "exit status: 0 all requests succeeded; 1 a request got an error reply (or a\n"
    "session reported an error frame, or split/frames found no stream or service);\n"
    "2 bad usage (an unusable request line included), unreadable input or\n"
    "korvane-core could not be run; 3 a reply failed its seal; 130/143 SIGINT or\n"
    "SIGTERM ended a split or frames run.\n"
    "\n"
    "examples:\n"
    "  korvane-cli ping epgStatus\n"
    "  korvane-cli epgOpen '{\"file\":\"/tmp/guide.json\"}' epgStatus\n"
    "  korvane-cli split 0x0101 sample.ts -o programme.ts\n"
    "  korvane-cli frames --clean '{\"audioLanguages\":[\"deu\"]}' --summary sample.ts\n";

// Returns the status so that callers can print and leave in one statement.
int usageError(const std::string& what) {
    std::fprintf(stderr, "korvane-cli: %s\n(see korvane-cli --help)\n", what.c_str());
    return cli::kUsage;
}

// Decimal, or hexadecimal with 0x: service ids and PIDs are written both
// ways, and a leading zero must not make "0101" octal.
bool parseNumber(const char* text, int max, int& out) {
    // The prefix is tested by hand because strtol with base 0 would read "0101" as octal 65; here
    // it is 101, while "0x0101" is 257.
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    long v = std::strtol(hex ? text + 2 : text, &end, hex ? 16 : 10);
    // Rejects empty text, trailing characters such as "12a", and values out of range. A number too
    // big for long is clamped by strtol and so fails the max test. On failure out keeps its old
    // value.
    if (!*text || *end || v < 0 || v > max) return false;
    out = int(v);
    return true;
}

// Parses the arguments of `split` and `frames` (after the subcommand).
int parseStreamJob(bool split, int argc, char** argv, int i, cli::StreamJob& job) {
    bool haveInput = false;
    if (split) {
        if (i >= argc || !parseNumber(argv[i], 0xFFFF, job.sid)) return usageError("split needs a service id (0-65535)");
        ++i;
    }
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the current option. It moves the loop's own i forward, so the
        // value is not looked at again as an option or input; at the end of the arguments it
        // prints the message and returns null.
        auto value = [&](const char* what) -> const char* { return ++i < argc ? argv[i] : (usageError(std::string(what) + " needs a value"), nullptr); };
        if (split && a == "-o") {
            const char* v = value("-o");
            if (!v) return cli::kUsage;
            job.output = v;
        } else if (!split && a == "--split") {
            const char* v = value("--split");
            if (!v || !parseNumber(v, 0xFFFF, job.sid)) return usageError("--split needs a service id");
        } else if (!split && a == "--clean") {
            const char* v = value("--clean");
            if (!v) return cli::kUsage;
            // Kept as text; nothing here checks that it is JSON.
            job.cleanPrefs = v;
        } else if (!split && a == "--tap") {
            const char* v = value("--tap");
            if (!v || !parseNumber(v, 0x1FFF, job.tapPid)) return usageError("--tap needs a PID (0-8191)");
        } else if (!split && a == "--summary") {
            job.summary = true;
        } else if (!haveInput && (a == "-" || a.rfind("-", 0) != 0)) {
            job.input = a;
            haveInput = true;
        } else {
            return usageError("unexpected argument " + a);
        }
    }
    // A negative sid or tapPid means not given; 0 cannot serve for that, since parseNumber accepts
    // it as a value.
    if (!split && job.sid < 0 && job.cleanPrefs.empty() && job.tapPid < 0)
        return usageError("frames needs at least one of --split, --clean, --tap");
    // Checked after the loop because -o may follow INPUT. Descriptor 1 is tested, so a pipe or
    // redirected file passes.
    if (split && job.output == "-" && ::isatty(1))
        return usageError("split writes a transport stream, not text: give -o OUTPUT or redirect standard output");
    return cli::kOk;
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a child that has gone is reported as a failed write instead
    // of ending this process.
    tools::ignoreSigpipe();
    cli::Options options;
    int i = 1;
    // Global options end at the first argument that does not start with "--". A single dash such
    // as "-x" also ends them, and is then refused below as params without a verb.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("korvane-cli %s\n", KV_VERSION);
            return 0;
        } else if (a == "--core") {
            if (++i >= argc) return usageError("--core needs a path");
            options.corePath = argv[i];
        } else if (a == "--pretty") {
            options.pretty = true;
        } else if (a == "--trace") {
            options.trace = true;
        } else if (a.rfind("--", 0) == 0) {
            return usageError("unknown option " + a);
        } else {
            break;
        }
    }
    // Without --core the program is looked for beside this one, or in the current directory when
    // that place cannot be found out.
    if (options.corePath.empty()) {
        std::string dir = tools::selfDirectory(argv[0]);
        options.corePath = (dir.empty() ? "." : dir) + "/korvane-core";
    }

    // The page command gets its own name as argv[0], in contrast to parseStreamJob, which starts
    // one argument later.
    if (i < argc && cli::isPageCommand(argv[i])) return cli::runPageCommand(options, argc - i, argv + i);
    if (i < argc && (std::strcmp(argv[i], "split") == 0 || std::strcmp(argv[i], "frames") == 0)) {
        // The first letter is enough here, since the comparison above has left just "split" and
        // "frames".
        bool split = argv[i][0] == 's';
        cli::StreamJob job;
        if (int rc = parseStreamJob(split, argc, argv, i + 1, job)) return rc;
        // Comes after parsing, so usage errors leave the signals alone, and before streamSession
        // starts its writer thread, as catchInterrupts() requires.
        cli::catchInterrupts();
        return split ? cli::runSplit(options, job) : cli::runFrames(options, job);
    }

    std::vector<cli::Request> requests;
    // Groups the arguments into requests: a verb opens one, and an object fills in the params of
    // the last. So epgOpen '{"file":"/tmp/guide.json"}' epgStatus becomes two requests, the first
    // with params and the second without.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0) return usageError("options go before the requests: " + a);
        // Verb names start with a letter; anything else is meant as params
        // and must then be an object.
        size_t first = a.find_first_not_of(" \t\r\n");
        if (first == std::string::npos || !std::isalpha(static_cast<unsigned char>(a[first]))) {
            // Non-empty params mean the verb already has its object, so a second object in a row
            // is refused like one with no verb before it.
            if (requests.empty() || !requests.back().params.empty()) return usageError("params must follow a verb");
            // Writes the params straight into the last request; a non-empty return is the error
            // text.
            std::string err = cli::compactParams(a, requests.back().params);
            if (!err.empty()) return usageError(requests.back().verb + ": " + err);
        } else {
            requests.push_back({a, {}});
        }
    }
    // The list may be empty here; by the help text, requests then come from standard input.
    return cli::runRequests(options, requests);
}
