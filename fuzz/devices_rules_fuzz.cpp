// A rules array (the input up to its first line feed, as JSON, or as a
// string when it does not parse) compiled against the built-in rules, and
// every rule matched against a device (the rest, as a JSON object of
// fields). Checks that the screen of the compiled rules never rules out a
// rule that matches, that rules without notes about them come through, and
// that jsonText reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/rules.h"
#include "devices/text_forms.h"
#include "json/value.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

json::Value parseOrString(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const std::exception&) {
        json::Value v;
        v.kind = json::Kind::String;
        v.string = std::string(text);
        return v;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\n');
    if (cut == std::string_view::npos) cut = input.size();
    json::Value rulesValue = parseOrString(input.substr(0, cut));
    json::Value deviceValue = parseOrString(cut < input.size() ? input.substr(cut + 1) : std::string_view());

    std::string text = devices::jsonText(rulesValue);
    check(devices::jsonText(json::parse(text)) == text);

    devices::Notes notes;
    static const std::vector<devices::ClientRule> builtin = devices::compileBuiltinRules(notes);
    notes.clear();
    // A small budget for checking patterns keeps each input quick, and
    // reaches the rules that it leaves unchecked.
    devices::PatternCache patterns(20000);
    std::vector<devices::ClientRule> rules = devices::compileRules(rulesValue, "fuzz", notes, builtin, patterns);
    if (rulesValue.isArray()) check(rules.size() + notes.size() >= rulesValue.array.size());

    devices::DeviceFields fields;
    for (size_t f = 0; f < devices::kFieldCount; ++f) {
        const json::Value& v = deviceValue.get(devices::kFieldKeys[f]);
        if (v.isString()) fields.values[f] = v.string.substr(0, devices::kFieldLimit);
    }
    const devices::Device device(fields);
    const devices::RuleScreen screen(rules);
    devices::rx::Scratch scratch;
    for (size_t i = 0; i < rules.size(); ++i) {
        bool matched = devices::matchRule(rules[i], device, scratch);
        if (matched) check(screen.mayMatch(i, device));
    }
    return 0;
}
