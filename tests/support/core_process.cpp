/*
 * Runs the built programs as child processes and talks to them over their pipes. A one-shot run
 * writes all its input, then collects both outputs and the exit status. A client keeps one process
 * open and exchanges line for line, starting with a hello that must come before any request; its
 * session builds each outgoing line and opens each reply.
 */
#include "core_process.h"

#include <gtest/gtest.h>

namespace kvtest {

// Only guards against a hang: sanitizer builds take seconds over some calls.
constexpr int kReplyMs = 60000;

std::string programPath(const std::string& name) { return std::string(KV_BIN_DIR) + "/" + name; }

tools::Process startCore(const std::vector<std::string>& args) {
    // Writing to a child that has already exited would otherwise kill the test program with
    // SIGPIPE.
    tools::ignoreSigpipe();
    std::vector<std::string> argv{programPath("korvane-core")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tools::Process::spawn(argv);
}

CliRun runCli(const std::vector<std::string>& args, const std::string& input, int timeoutMs) {
    tools::ignoreSigpipe();
    std::vector<std::string> argv{programPath("korvane-cli")};
    argv.insert(argv.end(), args.begin(), args.end());
    tools::Process p = tools::Process::spawn(argv);
    p.write(input);
    p.closeStdin();
    CliRun r;
    r.out = p.readAll(timeoutMs);
    r.err = p.readStderr(timeoutMs);
    r.status = p.wait(timeoutMs).value_or(-1);
    return r;
}

CoreClient::CoreClient() : CoreClient(startCore()) {}

CoreClient::CoreClient(tools::Process process) : process_(std::move(process)) {
    process_.write(session_.helloLine() + "\n");
    auto line = process_.readLine(kReplyMs);
    if (!line) {
        // A missing reply is recorded, not thrown, so the constructor still completes and the test
        // goes on.
        ADD_FAILURE() << "no reply to hello";
        return;
    }
    auto r = session_.open(*line);
    EXPECT_TRUE(r.sealOk) << r.problem << ": " << *line;
    EXPECT_TRUE(r.ok) << *line;
}

tools::ClientSession::Reply CoreClient::call(const std::string& verb, const std::string& params) {
    process_.write(session_.requestLine(verb, params) + "\n");
    auto line = process_.readLine(kReplyMs);
    if (!line) {
        ADD_FAILURE() << "no reply to " << verb;
        return {};
    }
    auto r = session_.open(*line);
    EXPECT_TRUE(r.sealOk) << r.problem << ": " << *line;
    return r;
}

std::string CoreClient::ok(const std::string& verb, const std::string& params) {
    auto r = call(verb, params);
    // EXPECT does not stop the test, so after an error reply the caller still receives the result
    // field as it stands.
    EXPECT_TRUE(r.ok) << verb << ": " << r.errorCode << " " << r.errorMessage;
    return r.result;
}

std::optional<int> CoreClient::finish(int timeoutMs) {
    process_.closeStdin();
    return process_.wait(timeoutMs);
}

}  // namespace kvtest
