// A running `korvane-core serve` for process-level tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client_session.h"
#include "process.h"

namespace kvtest {

// Path of a program built into the shared bin directory.
std::string programPath(const std::string& name);

// Starts `korvane-core <args>` with all three streams piped.
tools::Process startCore(const std::vector<std::string>& args = {"serve"});

// A korvane-core serve with a bound session: every call sends one sealed
// request and returns the checked reply. Fails the current test on a bad
// seal or a missing reply.
class CoreClient {
public:
    CoreClient();
    explicit CoreClient(tools::Process process);

    tools::ClientSession::Reply call(const std::string& verb, const std::string& params = "");
    // Result text of a call that must succeed.
    std::string ok(const std::string& verb, const std::string& params = "");

    tools::Process& process() { return process_; }
    tools::ClientSession& session() { return session_; }

    // Closes input and returns the exit status.
    std::optional<int> finish(int timeoutMs = 10000);

private:
    tools::Process process_;
    tools::ClientSession session_;
};

}  // namespace kvtest
