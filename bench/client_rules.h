// Client rules of the shapes that rule files for a home television server
// really hold (model codes, build tags, firmware strings, friendly-name
// prefixes, alternations of model names), 8 sets of 2,000, and a 300-byte
// user agent that matches none of them: the ordinary registration and
// identification of the client-rule benchmarks.
#pragma once

#include <random>
#include <string>

namespace devbench {

inline constexpr int kSets = 8;
inline constexpr int kRulesPerSet = 2000;

// A 300-byte user agent of an in-app browser on a phone.
inline const std::string kAgent =
    "Mozilla/5.0 (Linux; Android 13; Pixel 7 Pro Build/TQ3A.230901.001; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Version/4.0 Chrome/117.0.5938.153 Mobile Safari/537.36 [FB_IAB/FB4A;FBAV/436.0.0.35.101;FBBV/512345678;"
    "FBDM/{density=2.625,width=1080,height=2340};FBLC/en_GB;FBRV/0;FBCR/Vodafone;FBMF/Google;FBBD/go]";

class Rules {
public:
    explicit Rules(unsigned seed) : random_(seed) {}

    // One rule of a realistic shape; `n` keeps ids and model codes apart.
    std::string rule(int set, int n) {
        std::string id = "family-" + std::to_string(set) + "-" + std::to_string(n);
        std::string model = code(2) + std::to_string(100 + n % 900);
        std::string rule = "{\"id\":\"" + id + "\"";
        switch (n % 8) {
            case 0: rule += ",\"ua\":\"\\\\b" + model + "\\\\b\""; break;
            case 1: rule += ",\"ua\":\"Build/" + code(3) + "\\\\d{2}[A-Z]\""; break;
            case 2: rule += ",\"ua\":\"\\\\(Linux; Android \\\\d+; " + model + " Build/\""; break;
            case 3: rule += ",\"ua\":\"" + code(4) + "/\\\\d+\\\\.\\\\d+\",\"friendlyName\":\"^\\\\[TV\\\\] " + code(5) + "\""; break;
            case 4:
                rule += ",\"ua\":\"\\\\b(?:" + model + "|" + code(2) + "\\\\d{3}|" + code(3) + "-\\\\d{2}[A-Z])\\\\b\"";
                break;
            case 5: rule += ",\"ua\":\"^" + code(5) + "/[0-9.]+ \\\\(\",\"avClientInfo\":\"mn=\\\\\\\"" + code(4) + "\""; break;
            case 6: rule += ",\"ua\":\"" + code(4) + ".*" + model + "\""; break;
            case 7: rule += ",\"ua\":\"SmartTV.*" + code(4) + "|" + code(5) + "TV\""; break;
        }
        if (n % 3 == 0) rule += ",\"caps\":{\"form\":\"tv\",\"containers\":[\"ts\",\"hls\"],\"maxChannels\":6}";
        else if (n % 3 == 1) rule += ",\"like\":\"family-" + std::to_string(set) + "-" + std::to_string(n - 1) + "\"";
        return rule + "}";
    }

private:
    // Capital letters that occur in no user agent of the benchmark.
    std::string code(int length) {
        static const char letters[] = "QXZJVWKY";
        std::string s;
        for (int i = 0; i < length; ++i) s += letters[random_() % 8];
        return s;
    }
    std::mt19937 random_;
};

// The params of a clientRules call that registers all of them as "bench".
inline std::string registrationParams() {
    Rules rules(7);
    std::string extra = "[";
    for (int s = 0; s < kSets; ++s) {
        extra += std::string(s ? "," : "") + "{\"source\":\"set" + std::to_string(s) + ".json\",\"rules\":[";
        for (int n = 0; n < kRulesPerSet; ++n) {
            if (n) extra += ',';
            extra += rules.rule(s, n);
        }
        extra += "]}";
    }
    return "{\"version\":\"bench\",\"extra\":" + extra + "]}";
}

// The same as a request line for rpc::Dispatcher::handle.
inline std::string registration() { return "{\"method\":\"clientRules\",\"params\":" + registrationParams() + "}"; }

}  // namespace devbench
