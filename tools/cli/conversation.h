// A korvane-core serve child with a bound session key.
#pragma once

#include <string>

#include "client_session.h"
#include "process.h"

namespace cli {

struct Options {
    std::string corePath;
    bool pretty = false;
    bool trace = false;
};

// Exit statuses of korvane-cli.
enum Status { kOk = 0, kErrorReply = 1, kUsage = 2, kBadSeal = 3 };

class Conversation {
public:
    explicit Conversation(const Options& options) : options_(options) {}
    ~Conversation();

    // Starts korvane-core and performs the handshake; kOk or the status to
    // end with (a message is already on standard error).
    int start();
    // One request. kOk with the reply in `reply` (which may be an error
    // reply), or kUsage / kBadSeal when the conversation itself failed.
    int call(const std::string& verb, const std::string& paramsJson, tools::ClientSession::Reply& reply);
    // Closes korvane-core's input and waits for it to end.
    void finish();

private:
    int exchange(const std::string& verb, const std::string& line, tools::ClientSession::Reply& reply);

    const Options& options_;
    tools::Process core_;
    tools::ClientSession session_;
};

}  // namespace cli
