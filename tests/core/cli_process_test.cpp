// korvane-cli against the real service, and against a fake one that answers
// with a forged seal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core_process.h"
#include "temp_dir.h"

namespace {

// Milliseconds; runCli() gets it as its limit, and drain() uses it for each wait.
constexpr int kMs = 20000;

using kvtest::CliRun;

CliRun cli(const std::vector<std::string>& args, const std::string& input = "") {
    return kvtest::runCli(args, input, kMs);
}

// Everything a descriptor brings until its end (or the time limit).
std::string drain(int fd) {
    std::string all;
    char buf[4096];
    // The limit starts again with every poll, so it bounds silence and not the total time.
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, kMs) > 0;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file and a read error both end the loop; what came before is returned.
        if (n <= 0) break;
        all.append(buf, size_t(n));
    }
    return all;
}

// korvane-cli with standard input (terminalFd 0) or output (1) on a
// pseudo-terminal, on which `typed` is typed; the other streams are pipes.
CliRun cliOnTerminal(const std::vector<std::string>& args, int terminalFd, const std::string& typed) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process
    // itself.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    // Copied at once, since ptsname() returns a buffer that a later call may overwrite.
    std::string terminal = ::ptsname(master);
    int in[2], out[2], err[2];
    // The results are or-ed, so the sum is 0 only when all three pipes were made.
    EXPECT_EQ(::pipe(in) | ::pipe(out) | ::pipe(err), 0);
    std::vector<std::string> argv{kvtest::programPath("korvane-cli")};
    argv.insert(argv.end(), args.begin(), args.end());
    // Built before the fork, so the child has little left to do but system calls. The pointers
    // lead into argv, which must not change until execv; the null entry ends the list.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // Opened after setsid() and without O_NOCTTY, so on Linux it becomes the controlling
        // terminal of the child's new session.
        int tty = ::open(terminal.c_str(), O_RDWR);
        ::dup2(terminalFd == 0 ? tty : in[0], 0);
        ::dup2(terminalFd == 1 ? tty : out[1], 1);
        ::dup2(err[1], 2);
        // The originals go once 0, 1 and 2 are in place. If the child kept in[1], its own standard
        // input pipe would never end.
        for (int fd : {tty, master, in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    // The parent must give up its copies of the write ends, or drain() would see no end of file
    // and wait out the time limit. Closing in[1] next gives a child reading the pipe an empty
    // input.
    for (int fd : {in[0], out[1], err[1]}) ::close(fd);
    ::close(in[1]);
    // What is written to the master side arrives as if typed, and the terminal holds it until the
    // child reads.
    EXPECT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    CliRun r;
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child ended by a signal is reported the way shells do it: signal 9 gives 137. The wait
    // comes after draining, so a child with much output cannot block on a full pipe.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // The master stays open until here because closing it earlier would hang up the child's
    // terminal.
    for (int fd : {master, out[0], err[0]}) ::close(fd);
    return r;
}

TEST(CliProcess, SendsRequestsFromArgumentsAndStandardInput) {
    // An argument that is a JSON object belongs to the verb before it, so this is two requests:
    // ping without params and hello with them.
    CliRun r = cli({"ping", "hello", "{\"protocol\":1}"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 14 characters are the first reply and its newline; the hello reply follows.
    EXPECT_EQ(r.out.substr(0, 14), "{\"pong\":true}\n");
    EXPECT_NE(r.out.find("\"build\":\"04c4d675bf71\""), std::string::npos);

    // Comment and blank lines send nothing, and --pretty applies to input from standard input as
    // well.
    r = cli({"--pretty"}, "# a comment\n\nping\nhello {\"protocol\": 1}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 19), "{\n  \"pong\": true\n}\n");
}

TEST(CliProcess, ErrorReplyGivesStatusOneAndTheKeyIsNeverShown) {
    CliRun r = cli({"--trace", "nosuch", "ping"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"pong\":true}\n");  // later requests still run
    EXPECT_NE(r.err.find("nosuch: E_UNKNOWN_METHOD: unknown method: nosuch"), std::string::npos) << r.err;
    // The trace shows the handshake, so the key's place must hold the redaction mark.
    EXPECT_NE(r.err.find("\"sessionKey\":\"<redacted>\""), std::string::npos) << r.err;
}

TEST(CliProcess, UsageErrorsAndMissingService) {
    EXPECT_EQ(cli({"--help"}).status, 0);
    EXPECT_EQ(cli({"--bogus"}).status, 2);
    EXPECT_EQ(cli({"{\"a\":1}"}).status, 2);  // params without a verb
    EXPECT_EQ(cli({"ping", "{not json"}).status, 2);
    // Params that are no object are refused, not sent as a verb named "[1]".
    for (const char* params : {"[1]", "5", "\"x\"", " {}"}) {
        CliRun bad = cli({"ping", params});
        // " {}" is the one accepted case: leading space does not stop it from being an object.
        EXPECT_EQ(bad.status, params[0] == ' ' ? 0 : 2) << params;
        // The empty output shows that ping was not sent without its bad params.
        EXPECT_EQ(bad.out, params[0] == ' ' ? "{\"pong\":true}\n" : "") << params;
    }
    // A service that cannot be started shares status 2 with usage errors.
    CliRun r = cli({"--core", "/nonexistent/korvane-core", "ping"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot start"), std::string::npos) << r.err;
}

TEST(CliProcess, EveryRequestLineIsAnsweredAndFailuresCarryTheirLineNumber) {
    struct Case {
        const char* name;
        std::string input;
        int status;
        std::vector<std::string> errors;  // on standard error, in this order
        int pongs;                        // lines that still ran
    };
    // Status 2 stands for params refused by the client and 1 for an error reply from the service;
    // the higher one wins. The long verb has 100 letters, of which 80 and "..." are shown.
    const Case cases[] = {
        {"bad JSON params", "ping\nping {not json\nping\n", 2, {"line 2: ping: params: json:"}, 2},
        {"params that are no object", "ping [1]\n\n# note\nping\n", 2, {"line 1: ping: params must be a JSON object"}, 1},
        {"unknown verb", "nosuch\nping\n", 1, {"line 1: nosuch: E_UNKNOWN_METHOD: unknown method: nosuch"}, 1},
        {"absurdly long verb, shown cut short", std::string(100, 'v') + "\n", 1,
         {"line 1: " + std::string(80, 'v') + "...: E_UNKNOWN_METHOD"}, 0},
        {"both: the worse status wins",
         "nosuch\nping {\nping\n",
         2,
         {"line 1: nosuch: E_UNKNOWN_METHOD", "line 2: ping: params: json:"},
         1},
    };
    for (const Case& c : cases) {
        CliRun r = cli({}, c.input);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        size_t at = 0;
        for (const std::string& e : c.errors) {
            // Each search starts where the last message was found, which checks the order too.
            // After a miss, at is npos and the later searches miss as well.
            at = r.err.find(e, at);
            EXPECT_NE(at, std::string::npos) << c.name << ": no '" << e << "' in\n" << r.err;
        }
        std::string pongs;
        for (int i = 0; i < c.pongs; ++i) pongs += "{\"pong\":true}\n";
        // Compared whole, so neither a lost request nor an extra line of output passes.
        EXPECT_EQ(r.out, pongs) << c.name;
    }
}

// Replies from a scripted stand-in: only the two kinds of reply that the
// service itself leaves unsealed are errors (the over-long-line refusal is
// the service's own line, which ServeProcess checks); anything else without
// a seal is a forgery.
TEST(CliProcess, OnlyTheServiceOwnUnsealedRepliesAreTakenAsErrors) {
    // Carries id 0, not the id of a request. One case below cuts off the first 7 characters,
    // {"id":0, and puts id 2 there, which must turn the same refusal into a forgery.
    const std::string tooLong =
        "{\"id\":0,\"ok\":false,\"error\":{\"code\":\"E_LINE_TOO_LONG\",\"message\":\"request line over 67108864 "
        "bytes\"}}";
    struct Case {
        const char* name;
        std::vector<std::string> script;  // replies to hello, ping, ping ("@": the real answer)
        int status;
        std::string err, out;
    };
    // Status 1 means the unsealed reply was accepted as an error, 3 that it was treated as a
    // forgery. In the over-long case the first ping fails and the second gets the real answer, so
    // exactly one pong is printed.
    const Case cases[] = {
        {"handshake refused",
         {"{\"id\":0,\"ok\":false,\"error\":{\"code\":\"E_AUTH_FAILED\",\"message\":\"initial hello seq must be 1\"}}"},
         1, "hello: E_AUTH_FAILED: initial hello seq must be 1", ""},
        {"unsealed hello success", {"{\"id\":1,\"ok\":true,\"result\":{}}"}, 3, "hello: bad seal: reply is not sealed", ""},
        {"over-long line: an error, and its seq is free again",
         {"@", tooLong, "@"},
         1, "ping: E_LINE_TOO_LONG: request line over 67108864 bytes", "{\"pong\":true}\n"},
        {"over-long line refusal with another id", {"@", "{\"id\":2" + tooLong.substr(7)}, 3, "ping: bad seal", ""},
        {"other unsealed error after the handshake",
         {"@", "{\"id\":2,\"ok\":false,\"error\":{\"code\":\"E_UNKNOWN_METHOD\",\"message\":\"x\"}}"},
         3, "ping: bad seal: reply is not sealed", ""},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        // korvane-cli runs "CORE serve"; the stand-in takes its script after that.
        std::string core = dir.file("core");
        {
            // The inner block closes the file before it is run; otherwise the script might be
            // incomplete or still busy. Replies are put in single quotes for the shell, so none
            // may contain one.
            std::ofstream f(core);
            f << "#!/bin/sh\nexec '" << kvtest::programPath("kv-fake-core") << "' \"$@\"";
            for (const std::string& reply : c.script) f << " '" << reply << "'";
            f << "\n";
        }
        ::chmod(core.c_str(), 0700);
        CliRun r = cli({"--core", core, "ping", "ping"});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

TEST(CliProcess, WaitingOnATerminalIsSaidAndBinaryNeverGoesToOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int terminalFd;     // 0 or 1 is a terminal, the other streams are pipes
        std::string typed;  // on the terminal (^D ends input)
        int status;
        std::string err;
    };
    // ^D ends the input only at the start of a line, hence the newline after ping. The last case
    // types nothing, as the terminal is its output and the command is refused with status 2.
    const Case cases[] = {
        {"requests from the terminal", {}, 0, "ping\n\x04", 0, "reading requests from the terminal"},
        {"split input from the terminal", {"split", "1", "-o", "/dev/null"}, 0, "\x04", 1,
         "reading the transport stream from the terminal"},
        {"split output to the terminal", {"split", "1", "/dev/null"}, 1, "", 2, "give -o OUTPUT"},
    };
    for (const Case& c : cases) {
        CliRun r = cliOnTerminal(c.args, c.terminalFd, c.typed);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST(CliProcess, ForgedReplySealIsRejected) {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char dir[] = "/tmp/kvcliXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string fake = std::string(dir) + "/fake-core";
    {
        std::ofstream f(fake);
        f << "#!/bin/sh\nread line\n"
             "echo '{\"id\":1,\"ok\":true,\"result\":{},\"seq\":1,\"mac\":\""
          << std::string(43, 'A') << "\"}'\n";
    }
    chmod(fake.c_str(), 0755);
    CliRun r = cli({"--core", fake, "ping"});
    // Status 3 sets a bad seal apart from error replies (1) and usage errors (2).
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("bad seal: reply MAC does not verify"), std::string::npos) << r.err;
    // The file has to go first, as rmdir() removes only an empty directory.
    std::remove(fake.c_str());
    rmdir(dir);
}

}  // namespace
