// The command line of korvane-mesh, its durations, and the join key: its
// pattern and the key file's rules.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mesh {

constexpr char kVersion[] = "1.0.0";

struct Options {
    std::string control;
    std::string state;
    std::string hostname = "korvane-pc";
    std::string listen = ":8391";
    std::string target;
    std::string authkeyFile;
    bool sendProxy = false;
    std::string tslog;
    bool exitOnStdinEof = true;
    std::chrono::milliseconds upTimeout = std::chrono::seconds(90);
    std::chrono::milliseconds statusEvery = std::chrono::seconds(30);
};

struct ParseOutcome {
    enum class Kind { Run, Help, Usage } kind = Kind::Run;
    std::string error;  // Usage: what was wrong
};

// Flags with one or two hyphens, "=value" or the next argument as value,
// a boolean flag alone meaning true; "--" ends the flags. argv[0] is not
// included in `args`.
ParseOutcome parseOptions(const std::vector<std::string>& args, Options& out);

// Every flag with its meaning and default, and the environment.
std::string usageText();

// Durations as numbers with units, several in a row: "90s", "1m30s", "1.5h",
// "250ms", "0".
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

// Unicode white space trimmed from both ends.
std::string_view trimSpace(std::string_view s);

// True when the trimmed text is a join key: "kvm-key-" followed by 8 to 200
// letters, digits and hyphens; "kvm-auth-" followed by 8 to 200 letters,
// digits, hyphens and underscores; or exactly 48 lowercase hex digits.
bool isJoinKey(std::string_view text);

// Reads the key file: the trimmed key, or the error text (starting
// "auth key file: "). A symbolic link or a file that everyone may read gets
// a warning through `warn` but is still read.
struct KeyFileResult {
    std::string key;
    std::string error;
};
KeyFileResult readKeyFile(const std::string& path, const std::function<void(const std::string&)>& warn);

}  // namespace mesh
