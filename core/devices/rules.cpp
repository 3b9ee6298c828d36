/*
 * Compiles JSON rule objects into client rules and tests devices against them. compileRules walks
 * the array once, takes patterns from a cache, resolves `like` against rules that are already
 * compiled, and leaves a note for what it drops. RuleScreen copies the texts that the patterns
 * require into flat arrays, so a device can be ruled out before matchRule runs the patterns
 * themselves. BuiltinSet feeds its texts one at a time through the same compiler and keeps a
 * result per depth, which load and compileAll hand out as copies.
 */
#include "devices/rules.h"

#include <unordered_map>
#include <utility>

#include "devices/text_forms.h"

namespace devices {

namespace {

// First index of each id among `rules`.
std::unordered_map<std::string_view, size_t> firstById(const std::vector<ClientRule>& rules) {
    // The keys are views into the ids, so `rules` must stay alive and unchanged while the index is
    // used.
    std::unordered_map<std::string_view, size_t> index;
    for (size_t i = 0; i < rules.size(); ++i) index.try_emplace(rules[i].id, i);
    return index;
}

std::string ruleNote(std::string_view source, std::string_view id) {
    std::string note(source);
    note += ": rule ";
    note += id;
    return note;
}

// checkPatterns and compileRules both filter with this, so they pass over the same elements.
bool hasId(const json::Value& element) {
    const json::Value& id = element.get("id");
    return element.isObject() && id.isString() && !id.string.empty();
}

// A member that is a pattern text to check; anything else is a bad pattern
// without a check.
bool checkable(const json::Value& member) { return member.isString() && member.string.size() <= kPatternLimit; }

}  // namespace

// The results of get are dropped: the calls only fill the cache. The filters and the field order
// must stay those of compileRules, or the budget would go to other patterns than the ones asked
// for later.
void checkPatterns(const json::Value& rulesValue, PatternCache& patterns) {
    if (!rulesValue.isArray()) return;
    for (const json::Value& element : rulesValue.array) {
        if (!hasId(element)) continue;
        for (std::string_view key : kFieldKeys)
            if (element.has(key) && checkable(element.get(key))) patterns.get(element.get(key).string);
    }
}

std::vector<ClientRule> compileRules(const json::Value& rulesValue, std::string_view source, Notes& notes,
                                     const std::vector<ClientRule>& likeSet) {
    PatternCache patterns;
    return compileRules(rulesValue, source, notes, likeSet, patterns);
}

std::vector<ClientRule> compileRules(const json::Value& rulesValue, std::string_view source, Notes& notes,
                                     const std::vector<ClientRule>& likeSet, PatternCache& patterns) {
    std::vector<ClientRule> result;
    if (!rulesValue.isArray()) {
        notes.push_back(std::string(source) + ": no \"rules\" array, ignored");
        return result;
    }
    // A short id may be stored inside the string object itself, so moving a rule would leave its
    // key dangling. The reserve below prevents that: at most one rule is added per element, so
    // result never reallocates.
    std::unordered_map<std::string_view, size_t> compiledIds;  // views into result's ids
    // Built at the first `like` that this array cannot resolve, so lists without one never pay for
    // indexing likeSet.
    std::optional<std::unordered_map<std::string_view, size_t>> likeIds;
    result.reserve(rulesValue.array.size());

    for (size_t j = 0; j < rulesValue.array.size(); ++j) {
        const json::Value& element = rulesValue.array[j];
        if (!hasId(element)) {
            // A rule without an id is named by its position in the array, skipped elements
            // included.
            notes.push_back(ruleNote(source, std::to_string(j)) + " has no id, skipped");
            continue;
        }
        ClientRule rule;
        rule.id = element.get("id").string;
        std::string badPattern;  // only the last bad field is reported
        bool unchecked = false;
        for (size_t f = 0; f < kFieldCount; ++f) {
            if (!element.has(kFieldKeys[f])) continue;
            const json::Value& member = element.get(kFieldKeys[f]);
            if (checkable(member)) {
                const PatternCache::Checked& c = patterns.get(member.string);
                unchecked |= !c.checked;
                if (!c.checked) continue;
                rule.patterns[f] = c.pattern;
            }
            // Empty when the member was not checkable or when the check yielded no pattern. A `ua`
            // of 5 is reported as "ua 5".
            if (!rule.patterns[f]) {
                badPattern = std::string(kFieldKeys[f]) + " " + jsonText(member);
            }
        }
        // Whether such a rule is valid is not known: it cannot be kept.
        if (unchecked) {
            notes.push_back(ruleNote(source, rule.id) + " skipped, registration work limit reached");
            continue;
        }
        if (!badPattern.empty()) {
            notes.push_back(ruleNote(source, rule.id) + " skipped, bad pattern " + badPattern);
            continue;
        }

        const json::Value& caps = element.get("caps");
        const json::Value& like = element.get("like");
        // Own capabilities win over `like`. An empty object is truthy and counts as capabilities,
        // while null, 0 or "" lets `like` decide.
        if (truthy(caps)) {
            rule.hasCaps = true;
            rule.caps = std::make_shared<const json::Value>(caps);
        } else if (truthy(like)) {
            // The first rule with that id decides, even when it has no caps.
            const ClientRule* named = nullptr;
            if (like.isString()) {
                auto here = compiledIds.find(like.string);
                if (here != compiledIds.end()) {
                    // Points into result, which is safe to hold because nothing is appended before
                    // the last use of `named`.
                    named = &result[here->second];
                } else {
                    if (!likeIds) likeIds = firstById(likeSet);
                    auto there = likeIds->find(like.string);
                    if (there != likeIds->end()) named = &likeSet[there->second];
                }
            }
            // The named rule has already resolved its own `like`, so in a chain where C is like B
            // and B is like A, all three share A's value.
            if (named && named->hasCaps) {
                rule.hasCaps = true;
                rule.caps = named->caps;
            } else {
                // The rule is kept all the same, only without capabilities. A `like` that is no
                // string, such as 7, also ends here.
                notes.push_back(ruleNote(source, rule.id) + ": like \"" + stringForm(like) +
                                "\" names no rule with capabilities");
            }
        }
        result.push_back(std::move(rule));
        // The key has to view the id stored in result, since `rule` has been moved from. Indexing
        // after the append means a rule cannot name itself, and with duplicate ids both rules stay
        // but the first keeps the index entry.
        compiledIds.try_emplace(result.back().id, result.size() - 1);
    }
    return result;
}

Device::Device(const DeviceFields& fields) {
    // An empty value still gets a subject; only an absent one leaves the slot empty, and matchRule
    // then skips that field.
    for (size_t f = 0; f < kFieldCount; ++f)
        if (fields.values[f]) subjects_[f].emplace(*fields.values[f]);
}

bool matchRule(const ClientRule& rule, const Device& device, rx::Scratch& scratch, rx::Budget& budget) {
    for (size_t f = 0; f < kFieldCount && !budget.exhausted(); ++f) {
        if (!rule.patterns[f] || !device.subject(f)) continue;
        if (rule.patterns[f]->search(*device.subject(f), scratch, budget) == rx::Outcome::Match) return true;
    }
    return false;
}

bool matchRule(const ClientRule& rule, const Device& device, rx::Scratch& scratch) {
    // Each search keeps to its own budget.
    for (size_t f = 0; f < kFieldCount; ++f) {
        // A search that fails here does not keep the later fields from being tried.
        if (!rule.patterns[f] || !device.subject(f)) continue;
        if (rule.patterns[f]->search(*device.subject(f), scratch) == rx::Outcome::Match) return true;
    }
    return false;
}

// Prepares the device and the scratch memory for this single call; to test many rules, build them
// once and use an overload above.
bool matchRule(const ClientRule& rule, const DeviceFields& fields) {
    Device device(fields);
    rx::Scratch scratch;
    return matchRule(rule, device, scratch);
}

// Spans hold indices, not pointers, so the arrays may grow while they are filled and the screen
// can be copied. Two rules with two runnable patterns and none give ruleFields_ the values 0, 2,
// 2.
RuleScreen::RuleScreen(const std::vector<ClientRule>& rules) {
    ruleFields_.reserve(rules.size() + 1);
    for (const ClientRule& rule : rules) {
        ruleFields_.push_back(static_cast<uint32_t>(fields_.size()));
        for (size_t f = 0; f < kFieldCount; ++f) {
            const Pattern* p = rule.patterns[f].get();
            if (!p || !p->runnable()) continue;  // searches that always fail match nothing
            // The groups of a field are appended right after this, so they lie side by side from
            // the current end of groups_.
            Field field{static_cast<uint32_t>(f), {static_cast<uint32_t>(groups_.size()), 0}};
            for (const auto& group : p->requiredTexts()) {
                groups_.push_back({static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(group.size())});
                for (const std::string& t : group) {
                    texts_.push_back({static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(t.size())});
                    pool_ += t;
                }
                ++field.groups.count;
            }
            fields_.push_back(field);
        }
    }
    // The closing entry gives the last rule an end, since mayMatch reads ruleFields_[i + 1].
    ruleFields_.push_back(static_cast<uint32_t>(fields_.size()));
}

bool RuleScreen::mayMatch(size_t i, const Device& device) const {
    rx::Budget unlimited(UINT64_MAX);
    return mayMatch(i, device, unlimited);
}

// One field is enough, but it needs every one of its groups, and a group needs any one of its
// texts: groups {a, b} and {c} pass a subject holding b and c. A field without groups passes
// whenever the device has it; a rule without fields never does. The index i is not checked and
// must be below the number of rules.
bool RuleScreen::mayMatch(size_t i, const Device& device, rx::Budget& budget) const {
    for (uint32_t k = ruleFields_[i]; k < ruleFields_[i + 1]; ++k) {
        const Field& field = fields_[k];
        const std::optional<Subject>& subject = device.subject(field.field);
        if (!subject) continue;
        bool all = true;
        for (uint32_t g = field.groups.first; all && g < field.groups.first + field.groups.count; ++g) {
            bool any = false;
            for (uint32_t t = groups_[g].first; !any && t < groups_[g].first + groups_[g].count; ++t)
                any = containsText(subject->folded, std::string_view(pool_).substr(texts_[t].first, texts_[t].count),
                                   budget);
            // Once the budget is gone, a text that was not found proves nothing, so the lookups
            // stop here.
            if (budget.exhausted()) return false;
            all = any;
        }
        if (all) return true;
    }
    return false;
}

BuiltinSet::BuiltinSet(std::vector<std::string> texts) : entries_(texts.size()) {
    // Depth kBuiltinDepthLimit and beyond fails; each depth resolves `like`
    // through the entries loaded one level deeper, so fill from the bottom.
    for (auto& perDepth : entries_) perDepth.resize(kBuiltinDepthLimit);
    // Entry 3 at depth 0 looks for its `like` among entries 0 to 2 at depth 1, which this order
    // has already filled.
    for (int depth = kBuiltinDepthLimit - 1; depth >= 0; --depth) {
        for (size_t index = 0; index < texts.size(); ++index) {
            Loaded& out = entries_[index][static_cast<size_t>(depth)];
            json::Value object;
            try {
                object = json::parse(texts[index]);
            } catch (const std::exception&) {
                // Leaves the slot without rule or notes, so load returns nothing for it.
                continue;
            }
            if (!object.isObject()) continue;
            std::vector<ClientRule> likeSet;
            const json::Value& like = object.get("like");
            // At the deepest level likeSet stays empty, so a `like` there yields a note and no
            // capabilities.
            if (like.isString() && !object.has("caps") && depth + 1 < kBuiltinDepthLimit) {
                for (size_t k = 0; k < index; ++k) {
                    const auto& earlier = entries_[k][static_cast<size_t>(depth + 1)].rule;
                    if (earlier && earlier->id == like.string) {
                        likeSet.push_back(*earlier);
                        break;
                    }
                }
            }
            json::Value single;
            single.kind = json::Kind::Array;
            // `like` refers into `object`, so this move has to come after the search above.
            single.array.push_back(std::move(object));
            std::vector<ClientRule> compiled = compileRules(single, kBuiltinSource, out.notes, likeSet);
            if (!compiled.empty()) out.rule = std::move(compiled.front());
        }
    }
}

std::optional<ClientRule> BuiltinSet::load(size_t index, int depth, Notes& notes) const {
    if (depth < 0 || depth >= kBuiltinDepthLimit || index >= entries_.size()) return std::nullopt;
    const Loaded& l = entries_[index][static_cast<size_t>(depth)];
    // The notes are passed on even when the entry has no rule, as they tell why it was skipped.
    notes.insert(notes.end(), l.notes.begin(), l.notes.end());
    return l.rule;
}

// One entry without a rule discards the whole list, but the notes gathered up to then remain.
std::vector<ClientRule> BuiltinSet::compileAll(Notes& notes) const {
    std::vector<ClientRule> rules;
    for (size_t index = 0; index < entries_.size(); ++index) {
        std::optional<ClientRule> rule = load(index, 0, notes);
        if (!rule) {
            notes.push_back(std::string(kBuiltinSource) + ": unreadable, ignored");
            return {};
        }
        rules.push_back(std::move(*rule));
    }
    return rules;
}

const BuiltinSet& builtinRules() {
    // Made on the first call, which bears the cost of compiling every entry at every depth; later
    // calls return the same object.
    static const BuiltinSet set(builtinRuleTexts());
    return set;
}

std::optional<ClientRule> loadBuiltinRule(size_t index, int depth, Notes& notes) {
    return builtinRules().load(index, depth, notes);
}

std::vector<ClientRule> compileBuiltinRules(Notes& notes) { return builtinRules().compileAll(notes); }

}  // namespace devices
