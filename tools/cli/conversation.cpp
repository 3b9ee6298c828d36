/*
 * Runs one korvane-core child and exchanges single lines with it, one reply read for each line
 * written. start() spawns the child and sends the hello line, and call() sends a request; both go
 * through exchange(), which writes, waits, and has the client session check the reply. start()
 * must succeed before call() is used, as the child and the handshake both come from it.
 */
#include "conversation.h"

#include <cstdio>

namespace cli {
namespace {

constexpr int kReplyTimeoutMs = 60000;

// The hello line carries the key: never show it.
std::string redactKey(const std::string& line) {
    // Matched literally, so a change in how the hello line is spelled or spaced must be made here
    // too.
    const std::string marker = "\"sessionKey\":\"";
    size_t p = line.find(marker);
    if (p == std::string::npos) return line;
    size_t start = p + marker.size();
    size_t end = line.find('"', start);
    if (end == std::string::npos) return line;
    return line.substr(0, start) + "<redacted>" + line.substr(end);
}

}  // namespace

Conversation::~Conversation() { finish(); }

int Conversation::start() {
    try {
        // In a process group of its own, so that Ctrl-C at the terminal
        // reaches korvane-cli alone, which can then end a session cleanly;
        // korvane-core ends when its input closes, whatever ends us.
        tools::Process::Options streams;
        streams.pipeStderr = false;
        streams.newProcessGroup = true;
        core_ = tools::Process::spawn({options_.corePath, "serve"}, streams);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.what());
        return kUsage;
    }
    tools::ClientSession::Reply reply;
    if (int rc = exchange("hello", session_.helloLine(), reply)) return rc;
    // A sealed error reply still counts as a successful exchange, so the hello has to look at ok
    // itself.
    if (!reply.ok) {
        std::fprintf(stderr, "korvane-cli: hello: %s: %s\n", reply.errorCode.c_str(), reply.errorMessage.c_str());
        return kErrorReply;
    }
    return kOk;
}

int Conversation::call(const std::string& verb, const std::string& paramsJson, tools::ClientSession::Reply& reply) {
    return exchange(verb, session_.requestLine(verb, paramsJson), reply);
}

int Conversation::exchange(const std::string& verb, const std::string& line, tools::ClientSession::Reply& reply) {
    if (options_.trace) std::fprintf(stderr, "> %s\n", redactKey(line).c_str());
    if (!core_.write(line + "\n")) {
        std::fprintf(stderr, "korvane-cli: korvane-core closed its input\n");
        return kUsage;
    }
    auto text = core_.readLine(kReplyTimeoutMs);
    if (!text) {
        std::fprintf(stderr, "korvane-cli: no reply from korvane-core to %s\n", verb.c_str());
        return kUsage;
    }
    if (options_.trace) std::fprintf(stderr, "< %s\n", text->c_str());
    reply = session_.open(*text);
    // A reply whose seal fails gets a second chance through acceptUnsealed; if that refuses too,
    // the result is kBadSeal.
    if (!reply.sealOk && !session_.acceptUnsealed(*text, reply)) {
        std::fprintf(stderr, "korvane-cli: %s: bad seal: %s\n", verb.c_str(), reply.problem.c_str());
        return kBadSeal;
    }
    return kOk;
}

void Conversation::finish() {
    // No child was started, for instance because spawn threw.
    if (core_.pid() <= 0) return;
    // Must come before the wait: the child ends when its input closes.
    core_.closeStdin();
    core_.wait(10000);
}

}  // namespace cli
