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

// What a run of a program left: its exit status (-1 when it did not end in
// time) and everything it wrote.
struct CliRun {
    int status = -1;
    std::string out, err;
};

// Runs `korvane-cli <args>` to its end with `input` on its standard input;
// timeoutMs only bounds a run that hangs.
CliRun runCli(const std::vector<std::string>& args, const std::string& input = "", int timeoutMs = 60000);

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
