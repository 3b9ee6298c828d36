/*
 * Runs a batch of requests over one Conversation and prints each result on standard output, with
 * errors going to standard error. The requests come from the caller or, when the list is empty,
 * line by line from standard input, where parseRequestLine() splits off the verb and
 * compactParams() checks the rest. Bad params and error replies only raise the final status, while
 * a failed call ends the batch at once.
 */
#include "requests.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "json/value.h"
#include "json/writer.h"
#include "json_text.h"

namespace cli {
namespace {

// False means a line to skip: blank, or starting with '#'. A line with bad params still returns
// true, with error set, so that the caller can report it with its verb and line number.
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

// A verb as messages show it: an absurdly long one is cut short.
std::string shown(const std::string& verb) {
    constexpr size_t kMost = 80;
    return verb.size() <= kMost ? verb : verb.substr(0, kMost) + "...";
}

}  // namespace

// Writes out only on success. The text is produced anew from the parsed value, so the spacing of
// the input is not kept.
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

int runRequests(const Options& options, const std::vector<Request>& requests) {
    bool fromInput = requests.empty();
    if (fromInput && ::isatty(0))
        std::fputs("korvane-cli: reading requests from the terminal, one VERB [JSON-PARAMS] per line; "
                   "Ctrl-D ends them (korvane-cli --help)\n",
                   stderr);
    Conversation conv(options);
    if (int rc = conv.start()) return rc;
    // A request that fails, here or at the service, is reported and the
    // batch goes on; the exit status then says the worst that happened.
    int status = kOk;
    auto fail = [&](int rc) { status = std::max(status, rc); };
    // A nonzero return means the call itself failed and the batch must stop. An error reply is
    // recorded through fail() and returns kOk, so the next request still runs.
    auto send = [&](const Request& r, const std::string& where) {
        tools::ClientSession::Reply reply;
        if (int rc = conv.call(r.verb, r.params, reply)) return rc;
        if (!reply.ok) {
            std::fprintf(stderr, "korvane-cli: %s%s: %s: %s\n", where.c_str(), shown(r.verb).c_str(),
                         reply.errorCode.c_str(), reply.errorMessage.c_str());
            fail(kErrorReply);
            return int(kOk);
        }
        std::string text = options.pretty ? tools::pretty(reply.result) : reply.result;
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        // Flushed per result, so that a program reading through a pipe gets it before the next
        // request is sent.
        std::fflush(stdout);
        return int(kOk);
    };

    if (!fromInput) {
        for (const Request& r : requests)
            if (int rc = send(r, "")) return rc;
        return status;
    }
    std::string line;
    for (long number = 1; std::getline(std::cin, line); ++number) {
        Request r;
        std::string error;
        if (!parseRequestLine(line, r, error)) continue;
        std::string where = "line " + std::to_string(number) + ": ";
        if (!error.empty()) {
            std::fprintf(stderr, "korvane-cli: %s%s: %s\n", where.c_str(), shown(r.verb).c_str(), error.c_str());
            fail(kUsage);
            continue;
        }
        if (int rc = send(r, where)) return rc;
    }
    return status;
}

}  // namespace cli
