// The bounds of the client-rule verbs on a real `korvane-core serve`: the
// worst case of each, beside an ordinary call of the same verb. A fresh
// process for every case: it registers the case's rules, then makes the
// measured call N times. Per call: the median wall time and the mean CPU
// time of korvane-core (from /proc, in clock ticks, so only calls of tens
// of milliseconds and more read true); then the process's peak memory
// (VmHWM) after all of them, the registration included.
//
//   devices_bounds [--core PATH] [--calls N] [case ...]   (default: every case)
//
// --core runs another build of korvane-core (an older one, to compare); its
// calls may take minutes, which is why each case can be run alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client_rules.h"
#include "json/value.h"
#include "mux_core.h"

namespace {

constexpr int kNoLimit = -1;
const char* const kFields[] = {"ua", "avClientInfo", "physicalUnit", "korvaneClient", "friendlyName"};

// Peak resident memory of a process in MiB, from /proc; -1 when unknown.
double peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return -1;
}

// CPU time (user and system) of a process so far, in milliseconds.
double cpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A rule set of `count` rules whose five fields hold pattern(rule, field).
std::string ruleSets(int count, const std::function<std::string(int, int)>& pattern) {
    std::string extra = "[";
    for (int s = 0; s * 2000 < count; ++s) {
        extra += std::string(s ? "," : "") + "{\"source\":\"set" + std::to_string(s) + "\",\"rules\":[";
        for (int r = s * 2000; r < std::min(count, (s + 1) * 2000); ++r) {
            extra += std::string(r % 2000 ? "," : "") + "{\"id\":\"r" + std::to_string(r) + "\"";
            for (int f = 0; f < 5; ++f) extra += std::string(",\"") + kFields[f] + "\":" + quoted(pattern(r, f));
            extra += "}";
        }
        extra += "]}";
    }
    return "{\"version\":\"v\",\"extra\":" + extra + "]}";
}

// Backtracks without end over a field of words: every search spends its
// budget.
std::string backtracking(int, int) { return "^(\\\\w+\\\\s?)*\\\\1$"; }

// libstdc++ builds 100,307 states (past its limit) or 99,304 states for
// these, and a bracket; the suffix keeps every text apart.
std::string tooManyStates(int rule, int field) { return "(?:[a-z0-9]{999}){99}" + std::to_string(rule) + kFields[field]; }
std::string justFewEnough(int rule, int field) { return "(?:[a-z0-9]{999}){98}" + std::to_string(rule) + kFields[field]; }

// 10 KB of device fields made of words, the user agent ending in a Roku's.
std::string wordyDevice() {
    std::string words;
    while (words.size() < 2030) words += "aaaa bbbb ";
    std::string device = "{\"device\":{\"ua\":" + quoted(words + "Roku/DVP-12.5");
    for (int f = 1; f < 5; ++f) device += std::string(",\"") + kFields[f] + "\":" + quoted(words);
    return device + "},\"rules\":\"v\"}";
}

struct Case {
    const char* name;
    const char* what;
    std::function<std::string()> setup;  // clientRules params, or empty
    const char* verb;
    std::function<std::string()> params;
};

std::vector<Case> cases() {
    const std::string a1024(1024, 'a');
    return {
        {"identify-ordinary", "8 × 2,000 rules of the usual shapes, a 300-byte agent (no match)",
         [] { return devbench::registrationParams(); }, "clientIdentify",
         [] { return "{\"device\":{\"ua\":" + quoted(devbench::kAgent) + ",\"friendlyName\":\"Living room\"},\"rules\":\"bench\"}"; }},
        {"identify-2000", "2,000 rules ^(\\w+\\s?)*\\1$ in 5 fields, 10 KB of words",
         [] { return ruleSets(2000, backtracking); }, "clientIdentify", wordyDevice},
        {"identify-16000", "16,000 such rules, the same device", [] { return ruleSets(16000, backtracking); }, "clientIdentify",
         wordyDevice},
        {"identify-literal", "a rule whose ua is 1,024 × a, a device ua of 1,024 × a",
         [a1024] { return "{\"version\":\"v\",\"extra\":[{\"source\":\"s\",\"rules\":[{\"id\":\"literal\",\"ua\":" + quoted(a1024) + "}]}]}"; },
         "clientIdentify", [a1024] { return "{\"device\":{\"ua\":" + quoted(a1024) + "},\"rules\":\"v\"}"; }},
        {"rules-ordinary", "8 × 2,000 rules of the usual shapes", nullptr, "clientRules",
         [] { return devbench::registrationParams(); }},
        {"rules-400", "400 rules × 5 fields (?:[a-z0-9]{999}){99}…, 80 KB", nullptr, "clientRules",
         [] { return ruleSets(400, tooManyStates); }},
        {"rules-400-valid", "400 rules × 5 fields (?:[a-z0-9]{999}){98}…", nullptr, "clientRules",
         [] { return ruleSets(400, justFewEnough); }},
        {"rules-16000", "16,000 rules × 5 fields (?:[a-z0-9]{999}){99}…, 3.4 MB", nullptr, "clientRules",
         [] { return ruleSets(16000, tooManyStates); }},
        {"rules-16000-valid", "16,000 rules × 5 fields (?:[a-z0-9]{999}){98}…", nullptr, "clientRules",
         [] { return ruleSets(16000, justFewEnough); }},
    };
}

// What a reply says, in short.
std::string summary(const std::string& verb, const std::string& result) {
    json::Value v = json::parse(result);
    if (verb == "clientIdentify") {
        const json::Value& client = v.get("client");
        return client.isObject() ? "client " + client.get("id").string.str() : "client null";
    }
    return "rules " + std::to_string(static_cast<long>(v.get("rules").number)) + ", warnings " +
           std::to_string(v.get("warnings").array.size());
}

}  // namespace

int main(int argc, char** argv) {
    tools::ignoreSigpipe();
    std::string core = tools::selfDirectory(argv[0]) + "/korvane-core";
    int calls = 5;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--core") && i + 1 < argc)
            core = argv[++i];
        else if (!std::strcmp(argv[i], "--calls") && i + 1 < argc)
            calls = std::max(1, std::atoi(argv[++i]));
        else
            wanted.push_back(argv[i]);
    }
    std::printf("%-18s %-26s %12s %12s %9s  %s\n", "case", "outcome", "wall ms", "cpu ms", "peak MiB", "");
    for (const Case& c : cases()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) continue;
        tsbench::Core k(core);
        if (c.setup) k.call("clientRules", k.session.requestLine("clientRules", c.setup()), kNoLimit);
        const std::string line = k.session.requestLine(c.verb, c.params());
        std::vector<double> walls;
        std::string outcome;
        const double cpuBefore = cpuMs(k.process.pid());
        for (int n = 0; n < calls; ++n) {
            // Each call needs a request line of its own (sequence numbers).
            const std::string request = n ? k.session.requestLine(c.verb, c.params()) : line;
            auto t0 = std::chrono::steady_clock::now();
            std::string result = k.call(c.verb, request, kNoLimit);
            walls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            outcome = summary(c.verb, result);
        }
        const double cpu = (cpuMs(k.process.pid()) - cpuBefore) / calls;
        std::sort(walls.begin(), walls.end());
        std::printf("%-18s %-26s %12.2f %12.1f %9.1f  %s\n", c.name, outcome.c_str(), walls[walls.size() / 2], cpu,
                    peakMiB(k.process.pid()), c.what);
        std::fflush(stdout);
        k.process.closeStdin();
        k.process.wait(60000);
    }
    return 0;
}
