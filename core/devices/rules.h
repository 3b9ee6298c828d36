// Client rules: the compiled rule, the compiler that turns a JSON array of
// rule objects into rules (with notes about every rule it drops or cannot
// complete), the matcher, and the built-in rule list.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/pattern.h"
#include "json/value.h"

namespace devices {

// The device fields, always handled in this order.
inline constexpr size_t kFieldCount = 5;
inline constexpr std::array<std::string_view, kFieldCount> kFieldKeys = {"ua", "avClientInfo", "physicalUnit",
                                                                          "korvaneClient", "friendlyName"};
// Patterns longer than this are refused.
inline constexpr size_t kPatternLimit = 1024;
// Steps that the registered rules may take in all in one identification
// (32 searches' worth, some 50 to 100 ms on the development machine; 8 ×
// 2,000 rules of the usual shapes take under 1% of it): their screens and
// searches share it. Once it is spent, the registered rules not yet tried
// count as not matching; the built-in rules are then tried with a budget of
// their own, which they never come near.
inline constexpr uint64_t kIdentifyBudget = uint64_t{1} << 24;

// One optional value per field; absent and empty are different.
struct DeviceFields {
    std::array<std::optional<std::string>, kFieldCount> values;
};

// Patterns and capabilities are immutable and shared by every copy of a
// rule; a rule that takes its capabilities through `like` shares the very
// value of the rule it names.
struct ClientRule {
    std::string id;
    std::array<std::shared_ptr<const Pattern>, kFieldCount> patterns;
    bool hasCaps = false;
    std::shared_ptr<const json::Value> caps;
};

using Notes = std::vector<std::string>;

// Compiles a `rules` array; every note begins with `source`. `likeSet` is
// searched for `like` after the rules compiled so far from this array.
// Patterns are checked through `patterns`; a rule with a pattern that its
// budget no longer covered is skipped, with a note that says so. Without
// a cache, one of its own with the budget of a registration.
std::vector<ClientRule> compileRules(const json::Value& rulesValue, std::string_view source, Notes& notes,
                                     const std::vector<ClientRule>& likeSet, PatternCache& patterns);
std::vector<ClientRule> compileRules(const json::Value& rulesValue, std::string_view source, Notes& notes,
                                     const std::vector<ClientRule>& likeSet);
// Checks, in rule order, every pattern that compileRules would check, so
// that the budget goes to the rules in this order.
void checkPatterns(const json::Value& rulesValue, PatternCache& patterns);

// The fields of one device, prepared once for every rule tested against
// them. Keeps views into `fields`, which must outlive it.
class Device {
public:
    explicit Device(const DeviceFields& fields);
    const std::optional<Subject>& subject(size_t field) const { return subjects_[field]; }

private:
    std::array<std::optional<Subject>, kFieldCount> subjects_;
};

// True when any field that both the rule and the device have matches. A
// search that fails (budget spent, pattern we cannot run) counts as no match.
// Searches take their steps from `budget`; once it is exhausted, nothing
// more is searched.
bool matchRule(const ClientRule& rule, const Device& device, rx::Scratch& scratch, rx::Budget& budget);
bool matchRule(const ClientRule& rule, const Device& device, rx::Scratch& scratch);
bool matchRule(const ClientRule& rule, const DeviceFields& fields);

// The texts that the patterns of a rule list require, laid out in one
// block in rule order. Testing a device against it first rules most rules
// out by reading memory in sequence, instead of visiting each compiled
// pattern where it lies. Built once per registration.
class RuleScreen {
public:
    RuleScreen() = default;
    explicit RuleScreen(const std::vector<ClientRule>& rules);
    // False when rule i cannot match the device, or when `budget` did not
    // cover the lookups; true says only "maybe".
    bool mayMatch(size_t i, const Device& device, rx::Budget& budget) const;
    bool mayMatch(size_t i, const Device& device) const;

private:
    struct Span {
        uint32_t first, count;
    };
    struct Field {
        uint32_t field;
        Span groups;  // into groups_; none: the pattern may match anything
    };
    std::vector<uint32_t> ruleFields_;  // rule i has fields_[ruleFields_[i] .. ruleFields_[i + 1])
    std::vector<Field> fields_;
    std::vector<Span> groups_;  // into texts_
    std::vector<Span> texts_;   // into pool_
    std::string pool_;
};

// A list of built-in rule texts, numbered from 0; an entry may be `like`
// only an entry with a lower number. Loading is a pure function of the
// texts, so every result is computed once, when the set is made.
class BuiltinSet {
public:
    explicit BuiltinSet(std::vector<std::string> texts);

    size_t size() const { return entries_.size(); }
    // The rule of entry `index` loaded at `depth` (callers pass 0), or
    // nothing; appends that compilation's notes.
    std::optional<ClientRule> load(size_t index, int depth, Notes& notes) const;
    // Every entry, or none at all when one fails to load.
    std::vector<ClientRule> compileAll(Notes& notes) const;

private:
    struct Loaded {
        std::optional<ClientRule> rule;
        Notes notes;
    };
    // entries_[index][depth]
    std::vector<std::vector<Loaded>> entries_;
};

// Entries are loaded from depth 0 up to this; deeper fails, which bounds
// chains of `like` between built-in entries.
inline constexpr int kBuiltinDepthLimit = 9;
inline constexpr std::string_view kBuiltinSource = "clients.json";

// The 15 built-in rules of korvane-core.
const std::vector<std::string>& builtinRuleTexts();
const BuiltinSet& builtinRules();

std::optional<ClientRule> loadBuiltinRule(size_t index, int depth, Notes& notes);
std::vector<ClientRule> compileBuiltinRules(Notes& notes);

}  // namespace devices
