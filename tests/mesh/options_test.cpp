// The command line, durations, the join-key pattern and the key file rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "options.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Each case gives the arguments, the kind of outcome and the exact error text. Errors name a flag
// with one hyphen however it was typed, so --bogus is reported as -bogus.
TEST(MeshOptions, FlagForms) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        mesh::ParseOutcome::Kind kind;
        std::string error;
        std::function<void(const mesh::Options&)> check;
    } cases[] = {
        {"defaults", {}, mesh::ParseOutcome::Kind::Run, "",
         [](const mesh::Options& o) {
             EXPECT_EQ(o.hostname, "korvane-pc");
             EXPECT_EQ(o.listen, ":8391");
             EXPECT_FALSE(o.sendProxy);
             EXPECT_TRUE(o.exitOnStdinEof);
             EXPECT_EQ(o.upTimeout, 90s);
             EXPECT_EQ(o.statusEvery, 30s);
         }},
        {"one and two hyphens, = and next argument",
         {"-state", "/s", "--target=h:1", "--hostname", "--odd", "-listen=:9"}, mesh::ParseOutcome::Kind::Run, "",
         [](const mesh::Options& o) {
             EXPECT_EQ(o.state, "/s");
             EXPECT_EQ(o.target, "h:1");
             EXPECT_EQ(o.hostname, "--odd");  // a value may look like a flag
             EXPECT_EQ(o.listen, ":9");
         }},
        {"booleans alone, with =false, =0, =T",
         {"--send-proxy", "--exit-on-stdin-eof=false"}, mesh::ParseOutcome::Kind::Run, "",
         [](const mesh::Options& o) {
             // A boolean flag standing alone means true and does not take the next argument as its
             // value.
             EXPECT_TRUE(o.sendProxy);
             // This flag is on by default, so it takes an explicit =false to turn it off.
             EXPECT_FALSE(o.exitOnStdinEof);
         }},
        {"last one wins", {"--send-proxy=T", "--send-proxy=0", "--up-timeout=1m30s", "--status-every", "250ms"},
         mesh::ParseOutcome::Kind::Run, "",
         [](const mesh::Options& o) {
             // =T came first and =0 after it, so the flag ends up off.
             EXPECT_FALSE(o.sendProxy);
             EXPECT_EQ(o.upTimeout, 90s);
             EXPECT_EQ(o.statusEvery, 250ms);
         }},
        {"-- ends the flags", {"--state=x", "--"}, mesh::ParseOutcome::Kind::Run, "", nullptr},
        {"help", {"--state=x", "-h"}, mesh::ParseOutcome::Kind::Help, "", nullptr},
        {"help, long", {"--help"}, mesh::ParseOutcome::Kind::Help, "", nullptr},
        {"unknown flag", {"--bogus"}, mesh::ParseOutcome::Kind::Usage, "flag provided but not defined: -bogus", nullptr},
        {"missing value", {"--state"}, mesh::ParseOutcome::Kind::Usage, "flag needs an argument: -state", nullptr},
        {"bad boolean", {"--send-proxy=yes"}, mesh::ParseOutcome::Kind::Usage,
         "invalid boolean value \"yes\" for -send-proxy: parse error", nullptr},
        {"bad duration", {"--up-timeout", "90"}, mesh::ParseOutcome::Kind::Usage,
         "invalid value \"90\" for flag -up-timeout: parse error", nullptr},
        {"bad syntax", {"---state=x"}, mesh::ParseOutcome::Kind::Usage, "bad flag syntax: ---state=x", nullptr},
        // A stray word would otherwise end the flags and drop the rest.
        {"boolean value as a separate word", {"--send-proxy", "false", "--target=h:1"}, mesh::ParseOutcome::Kind::Usage,
         "unexpected argument \"false\" (a boolean flag takes its value after \"=\")", nullptr},
        {"argument after --", {"--", "x"}, mesh::ParseOutcome::Kind::Usage, "unexpected argument \"x\"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Options for each case, so that a value set by one does not pass for a default in
        // the next.
        mesh::Options o;
        auto r = mesh::parseOptions(c.args, o);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.error, c.error);
        // Cases that are about the outcome or the error alone leave the check null, and calling an
        // empty std::function would throw.
        if (c.check) c.check(o);
    }
}

// Ties the help text to the flags by their exact layout: two spaces, the flag with its type, then
// a line feed. A new flag has to be added to this list by hand to be covered.
TEST(MeshOptions, HelpListsEveryFlagWithItsDefault) {
    std::string help = mesh::usageText();
    for (const char* flag : {"--control string", "--state string", "--hostname string", "--listen string",
                             "--target string", "--authkey-file string", "--send-proxy", "--tslog string",
                             "--exit-on-stdin-eof", "--up-timeout duration", "--status-every duration"}) {
        // The line feed at the end keeps a flag from matching a longer line that merely starts the
        // same way.
        size_t at = help.find(std::string("  ") + flag + "\n");
        ASSERT_NE(at, std::string::npos) << flag;
        // Finds where the next flag starts, so that the default looked for below is this flag's
        // own. For the last flag nothing is found, and substr then runs to the end of the text.
        size_t next = help.find("\n  --", at + 1);
        EXPECT_NE(help.substr(at, next - at).find("(default: "), std::string::npos) << flag;
    }
    // The default is printed as 90s, not as 1m30s, although both are accepted as input.
    EXPECT_NE(help.find("(default: 90s)"), std::string::npos);
    EXPECT_NE(help.find("KVMESH_AUTHKEY"), std::string::npos);
}

// Numbers need a unit, with a bare 0 as the exception: "90" is refused. Parts add up, so 2h45m is
// 165 minutes. What is finer than a millisecond is cut off, so 1500us gives 1ms. A value too large
// to hold is refused.
TEST(MeshOptions, Durations) {
    struct Case {
        const char* text;
        std::optional<std::chrono::milliseconds> want;
    } cases[] = {
        {"90s", 90s}, {"1m30s", 90s}, {"1.5h", 90min}, {"250ms", 250ms}, {"0", 0ms}, {"-2s", -2s}, {"+3s", 3s},
        {".5s", 500ms}, {"1500us", 1ms}, {"2h45m", 165min}, {"0s", 0ms},
        {"", std::nullopt}, {"90", std::nullopt}, {"s", std::nullopt}, {"1x", std::nullopt}, {".s", std::nullopt},
        {"1s2", std::nullopt}, {"-", std::nullopt}, {"99999999999h", std::nullopt},
    };
    // Comparing optionals checks both outcomes at once, and keeps a valid zero apart from a
    // failure to parse.
    for (const auto& c : cases) EXPECT_EQ(mesh::parseDuration(c.text), c.want) << c.text;
}

// The cases sit on both sides of each limit: 8 to 200 characters after "kvm-key-", and exactly 48
// lower-case digits for a bare hex key. Space around a key is trimmed, but a space inside one
// makes it invalid.
TEST(MeshOptions, JoinKeyPattern) {
    const std::string hex48 = "0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        std::string key;
        bool valid;
    } cases[] = {
        {"kvm-key-abcdEF12", true},
        {"kvm-key-abc-DEF-123", true},
        {"kvm-key-abcdEF1", false},  // 7 characters
        {"kvm-key-" + std::string(200, 'a'), true},
        {"kvm-key-" + std::string(201, 'a'), false},
        {"kvm-key-abcd_efgh", false},  // underscores only in the other form
        {"kvm-auth-abcd_efgh", true},
        {"kvm-auth-abcd efgh", false},
        {"kvm-auth-abcdéfgh", false},
        {hex48, true},
        {"  " + hex48 + "\n", true},  // trimmed
        {"\xC2\xA0" + hex48 + "\xE3\x80\x80", true},  // Unicode spaces too
        {hex48.substr(1), false},
        {hex48 + "0", false},
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef", false},  // uppercase hex
        {"kvm-other-abcdefgh", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mesh::isJoinKey(c.key), c.valid) << c.key;
}

TEST(MeshOptions, KeyFileRules) {
    kvtest::TempDir dir;
    // Parentheses are needed here: with braces this would be a string of two characters, not 48
    // times the letter a.
    const std::string hex48(48, 'a');
    auto write = [&](const std::string& name, const std::string& content, mode_t mode) {
        std::string path = dir.path() + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the content is written
        // out before the mode is changed.
        std::ofstream(path) << content;
        // chmod sets the mode exactly, whereas the mode of a newly created file depends on the
        // umask of whoever runs the test.
        chmod(path.c_str(), mode);
        return path;
    };
    std::string good = write("good", hex48 + "\n", 0600);
    std::string open = write("open", "kvm-key-abcdefgh", 0644);
    std::string big = write("big", std::string(5000, 'a'), 0600);
    // 48 characters of key and 4048 spaces make exactly 4096 bytes, the largest size accepted. The
    // spaces are trimmed, so the key still reads.
    std::string limit = write("limit", hex48 + std::string(4096 - 48, ' '), 0600);
    std::string junk = write("junk", "not a key", 0600);
    // The link points to a file with good permissions, so the only thing left to warn about is the
    // link itself.
    std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);

    // The key and the error must match in full, the warning only in part. A warning does not stop
    // the reading: the open file and the link both still yield their key.
    struct Case {
        std::string path;
        std::string key, error, warning;
    } cases[] = {
        {good, hex48, "", ""},
        {open, "kvm-key-abcdefgh", "", "is readable by everyone (mode 0644)"},
        {link, hex48, "", "is a symbolic link"},
        {limit, hex48, "", ""},
        {big, "", "auth key file: larger than 4096 bytes, not a join key file", ""},
        {junk, "", "auth key file: does not hold a join key", ""},
        {dir.path() + "/missing", "", "auth key file: stat " + dir.path() + "/missing: no such file or directory", ""},
        {dir.path(), "", "auth key file: read " + dir.path() + ": is a directory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string warned;
        // Warnings are appended, so an unexpected one shows up even when it comes with the
        // expected one.
        auto r = mesh::readKeyFile(c.path, [&](const std::string& w) { warned += w; });
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.error, c.error);
        if (c.warning.empty())
            EXPECT_EQ(warned, "");
        else
            EXPECT_NE(warned.find(c.warning), std::string::npos) << warned;
        EXPECT_EQ(warned.find(hex48), std::string::npos);  // never the key itself
    }
}

}  // namespace
