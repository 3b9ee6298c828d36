// korvane-cli: talks to korvane-core serve the way the desktop application
// does: random session key, hello handshake, sealed requests, checked replies.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "client_session.h"
#include "json/value.h"
#include "json/writer.h"
#include "json_text.h"
#include "process.h"

namespace {

constexpr int kReplyTimeoutMs = 60000;

const char kUsage[] =
    "usage: korvane-cli [options] [VERB [JSON-PARAMS]]...\n"
    "\n"
    "Starts `korvane-core serve`, binds a fresh random session key with the hello\n"
    "handshake, then sends each request, checks the sequence number and MAC of\n"
    "every reply and prints each result on its own line.\n"
    "\n"
    "Requests come from the arguments (a verb name, optionally followed by its\n"
    "params as one JSON object argument) or, when there are none, from standard\n"
    "input, one `VERB [JSON-PARAMS]` per line (blank lines and # comments skipped).\n"
    "\n"
    "options:\n"
    "  --core PATH   the korvane-core program (default: next to korvane-cli)\n"
    "  --pretty      print results indented instead of compact\n"
    "  --trace       show every request and reply line on standard error\n"
    "                (the session key is never shown)\n"
    "  --help        this text\n"
    "\n"
    "exit status: 0 all requests succeeded; 1 a request got an error reply;\n"
    "2 bad usage or korvane-core could not be run; 3 a reply failed its seal.\n"
    "\n"
    "example:\n"
    "  korvane-cli ping epgStatus\n"
    "  korvane-cli epgOpen '{\"file\":\"/tmp/guide.json\"}' epgStatus\n";

struct Request {
    std::string verb;
    std::string params;  // compact JSON object text, or empty
};

// Validates and compacts user-supplied params; empty on success.
std::string compactParams(const std::string& text, std::string& out) {
    try {
        json::Value v = json::parse(text);
        if (!v.isObject()) return "params must be a JSON object";
        json::Writer w;
        w.value(v);
        out = w.take();
        return {};
    } catch (const std::exception& e) {
        return std::string("params: ") + e.what();
    }
}

// The hello line carries the key: never show it.
std::string redactKey(const std::string& line) {
    const std::string marker = "\"sessionKey\":\"";
    size_t p = line.find(marker);
    if (p == std::string::npos) return line;
    size_t start = p + marker.size();
    size_t end = line.find('"', start);
    if (end == std::string::npos) return line;
    return line.substr(0, start) + "<redacted>" + line.substr(end);
}

struct Cli {
    std::string corePath;
    bool pretty = false;
    bool trace = false;
};

class Conversation {
public:
    Conversation(const Cli& cli, tools::Process& core) : cli_(cli), core_(core) {}

    // 0 on success, otherwise the exit status to end with.
    int handshake() {
        std::string line = session_.helloLine();
        return exchange("hello", line, /*printResult=*/false);
    }

    int send(const Request& r) { return exchange(r.verb, session_.requestLine(r.verb, r.params), true); }

    bool anyError() const { return anyError_; }

private:
    int exchange(const std::string& verb, const std::string& line, bool printResult) {
        if (cli_.trace) std::fprintf(stderr, "> %s\n", redactKey(line).c_str());
        if (!core_.write(line + "\n")) {
            std::fprintf(stderr, "korvane-cli: korvane-core closed its input\n");
            return 2;
        }
        auto reply = core_.readLine(kReplyTimeoutMs);
        if (!reply) {
            std::fprintf(stderr, "korvane-cli: no reply from korvane-core to %s\n", verb.c_str());
            return 2;
        }
        if (cli_.trace) std::fprintf(stderr, "< %s\n", reply->c_str());
        tools::ClientSession::Reply r = session_.open(*reply);
        if (!r.sealOk) {
            std::fprintf(stderr, "korvane-cli: %s: bad seal: %s\n", verb.c_str(), r.problem.c_str());
            return 3;
        }
        if (!r.ok) {
            std::fprintf(stderr, "korvane-cli: %s: %s: %s\n", verb.c_str(), r.errorCode.c_str(),
                         r.errorMessage.c_str());
            anyError_ = true;
            // A failed handshake leaves nothing to talk to.
            return printResult ? 0 : 1;
        }
        if (printResult) {
            std::string text = cli_.pretty ? tools::pretty(r.result) : r.result;
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        return 0;
    }

    const Cli& cli_;
    tools::Process& core_;
    tools::ClientSession session_;
    bool anyError_ = false;
};

bool parseRequestLine(const std::string& line, Request& out, std::string& error) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') return false;
    size_t verbEnd = line.find_first_of(" \t\r", start);
    out.verb = line.substr(start, verbEnd == std::string::npos ? std::string::npos : verbEnd - start);
    out.params.clear();
    if (verbEnd != std::string::npos) {
        size_t p = line.find_first_not_of(" \t\r", verbEnd);
        if (p != std::string::npos) error = compactParams(line.substr(p), out.params);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tools::ignoreSigpipe();
    Cli cli;
    std::vector<Request> requests;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--core") {
            if (++i >= argc) {
                std::fputs("korvane-cli: --core needs a path\n", stderr);
                return 2;
            }
            cli.corePath = argv[i];
        } else if (a == "--pretty") {
            cli.pretty = true;
        } else if (a == "--trace") {
            cli.trace = true;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "korvane-cli: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else if (!a.empty() && a[0] == '{') {
            if (requests.empty() || !requests.back().params.empty()) {
                std::fputs("korvane-cli: params must follow a verb\n", stderr);
                return 2;
            }
            std::string err = compactParams(a, requests.back().params);
            if (!err.empty()) {
                std::fprintf(stderr, "korvane-cli: %s: %s\n", requests.back().verb.c_str(), err.c_str());
                return 2;
            }
        } else {
            requests.push_back({a, {}});
        }
    }
    if (cli.corePath.empty()) {
        std::string dir = tools::selfDirectory(argv[0]);
        cli.corePath = (dir.empty() ? "." : dir) + "/korvane-core";
    }

    tools::Process core;
    try {
        core = tools::Process::spawn({cli.corePath, "serve"}, {true, true, false});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.what());
        return 2;
    }

    Conversation conv(cli, core);
    if (int rc = conv.handshake()) return rc;

    int rc = 0;
    if (!requests.empty()) {
        for (const Request& r : requests)
            if ((rc = conv.send(r))) break;
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            Request r;
            std::string error;
            if (!parseRequestLine(line, r, error)) continue;
            if (!error.empty()) {
                std::fprintf(stderr, "korvane-cli: %s: %s\n", r.verb.c_str(), error.c_str());
                rc = 2;
                break;
            }
            if ((rc = conv.send(r))) break;
        }
    }
    core.closeStdin();
    core.wait(10000);
    if (rc) return rc;
    return conv.anyError() ? 1 : 0;
}
