#include "requests.h"

#include <cstdio>
#include <iostream>

#include "json/value.h"
#include "json/writer.h"
#include "json_text.h"

namespace cli {
namespace {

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
    Conversation conv(options);
    if (int rc = conv.start()) return rc;
    bool anyError = false;
    auto send = [&](const Request& r) {
        tools::ClientSession::Reply reply;
        if (int rc = conv.call(r.verb, r.params, reply)) return rc;
        if (!reply.ok) {
            std::fprintf(stderr, "korvane-cli: %s: %s: %s\n", r.verb.c_str(), reply.errorCode.c_str(),
                         reply.errorMessage.c_str());
            anyError = true;
            return int(kOk);
        }
        std::string text = options.pretty ? tools::pretty(reply.result) : reply.result;
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return int(kOk);
    };

    if (!requests.empty()) {
        for (const Request& r : requests)
            if (int rc = send(r)) return rc;
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            Request r;
            std::string error;
            if (!parseRequestLine(line, r, error)) continue;
            if (!error.empty()) {
                std::fprintf(stderr, "korvane-cli: %s: %s\n", r.verb.c_str(), error.c_str());
                return kUsage;
            }
            if (int rc = send(r)) return rc;
        }
    }
    return anyError ? kErrorReply : kOk;
}

}  // namespace cli
