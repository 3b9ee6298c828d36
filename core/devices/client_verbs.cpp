#include "devices/client_verbs.h"

#include <memory>
#include <string>
#include <vector>

#include "devices/registry.h"
#include "devices/rules.h"
#include "rpc/params.h"

namespace devices {
namespace {

constexpr size_t kVersionLimit = 64;
constexpr size_t kSetLimit = 8;
constexpr size_t kRulesPerSet = 2000;

// What the three verbs share: the registry, and working memory for
// searches so that identification does not allocate it every time.
struct ClientState {
    Registry registry;
    rx::Scratch scratch;
};

std::string extraName(size_t i) { return "'extra[" + std::to_string(i) + "]"; }

// Every check before anything changes.
void checkRulesParams(const json::Value& params) {
    const json::Value& version = params.get("version");
    if (!version.isString() || version.string.size() > kVersionLimit)
        rpc::badParams("'version' must be a string of at most 64 characters");
    const json::Value& extra = params.get("extra");
    if (!extra.isArray()) rpc::badParams("'extra' must be an array");
    if (extra.array.size() > kSetLimit) rpc::badParams("'extra' holds more than 8 rule sets");
    for (size_t i = 0; i < extra.array.size(); ++i) {
        const json::Value& set = extra.array[i];
        if (!set.isObject() || !set.get("source").isString())
            rpc::badParams(extraName(i) + "' must be {source: string, rules}");
        const json::Value& rules = set.get("rules");
        if (rules.isArray() && rules.array.size() > kRulesPerSet)
            rpc::badParams(extraName(i) + ".rules' holds more than 2000 rules");
    }
}

// The registry when the optional `rules` param names its version, or null
// when there is no such param (built-in rules only).
const Registry* selectRules(const json::Value& params, const Registry& registry) {
    if (!params.has("rules")) return nullptr;
    const json::Value& rules = params.get("rules");
    if (!rules.isString()) rpc::badParams("'rules' must be a string");
    if (registry.registered && registry.version == rules.string) return &registry;
    throw rpc::VerbError{"E_RULES_STALE", "device rules " + rules.string + " are not registered"};
}

void writeClient(json::Writer& out, const ClientRule* rule) {
    out.beginObject();
    out.key("client");
    if (!rule) {
        out.null();
    } else {
        out.beginObject();
        out.key("id");
        out.string(rule->id);
        if (rule->hasCaps) {
            out.key("caps");
            out.value(*rule->caps);
        }
        out.endObject();
    }
    out.endObject();
}

void clientRules(Registry& registry, const json::Value& params, json::Writer& out) {
    checkRulesParams(params);
    const std::string& version = params.get("version").string;
    const json::Array& extra = params.get("extra").array;

    Notes notes;
    std::vector<ClientRule> builtin = compileBuiltinRules(notes);
    registry = Registry{};
    if (!version.empty() && !extra.empty()) {
        // Sets are compiled from the last to the first, so that `like` in a
        // set sees its own earlier rules, then the later sets, then the
        // built-in rules; never a set before it.
        std::vector<ClientRule> likeSet = std::move(builtin);
        std::vector<std::vector<ClientRule>> compiled(extra.size());
        // One budget for checking the patterns of every set, spent in
        // priority order (set 0 first): when it runs out, the rules that go
        // without are those tried last.
        PatternCache patterns;
        for (const json::Value& set : extra) checkPatterns(set.get("rules"), patterns);
        for (size_t i = extra.size(); i-- > 0;) {
            compiled[i] = compileRules(extra[i].get("rules"), extra[i].get("source").string, notes, likeSet, patterns);
            likeSet.insert(likeSet.begin(), compiled[i].begin(), compiled[i].end());
        }
        for (auto& set : compiled)
            for (auto& rule : set) registry.rules.push_back(std::move(rule));
        registry.screen = RuleScreen(registry.rules);
        registry.registered = true;
        registry.version = version;
    }

    out.beginObject();
    out.key("version");
    out.string(version);
    out.key("rules");
    out.number(static_cast<double>(registry.rules.size()));
    out.key("warnings");
    out.beginArray();
    for (const std::string& note : notes) out.string(note);
    out.endArray();
    out.endObject();
}

void clientIdentify(ClientState& state, const json::Value& params, json::Writer& out) {
    const json::Value& device = params.get("device");
    if (!device.isObject()) rpc::badParams("'device' must be an object");
    DeviceFields fields;
    for (size_t f = 0; f < kFieldCount; ++f) {
        if (!device.has(kFieldKeys[f])) continue;
        const json::Value& v = device.get(kFieldKeys[f]);
        if (!v.isString()) rpc::badParams("'device." + std::string(kFieldKeys[f]) + "' must be a string");
        if (kFieldKeys[f] == "friendlyName" && v.string.empty()) continue;  // an empty name is no name
        fields.values[f] = v.string.substr(0, kFieldLimit);
    }
    const Registry* registered = selectRules(params, state.registry);

    const Device prepared(fields);
    const ClientRule* found = nullptr;
    if (registered) {
        // Once the budget is spent, the rules not yet tried do not match.
        rx::Budget budget(kIdentifyBudget);
        for (size_t i = 0; i < registered->rules.size() && !budget.exhausted(); ++i)
            if (registered->screen.mayMatch(i, prepared, budget) &&
                matchRule(registered->rules[i], prepared, state.scratch, budget)) {
                found = &registered->rules[i];
                break;
            }
    }
    // The built-in rules have a budget of their own, which no registered
    // set can spend for them.
    std::optional<ClientRule> builtin;
    rx::Budget builtinBudget(kIdentifyBudget);
    for (size_t i = 0; !found && i < builtinRules().size(); ++i) {
        Notes scratch;
        builtin = loadBuiltinRule(i, 0, scratch);
        if (builtin && matchRule(*builtin, prepared, state.scratch, builtinBudget)) found = &*builtin;
    }
    writeClient(out, found);
}

void clientById(ClientState& state, const json::Value& params, json::Writer& out) {
    const json::Value& id = params.get("id");
    if (!id.isString()) rpc::badParams("'id' must be a string");
    const Registry* registered = selectRules(params, state.registry);

    const ClientRule* found = nullptr;
    if (registered)
        for (const ClientRule& rule : registered->rules)
            if (rule.id == id.string) {
                found = &rule;
                break;
            }
    std::optional<ClientRule> builtin;
    for (size_t i = 0; !found && i < builtinRules().size(); ++i) {
        Notes scratch;
        builtin = loadBuiltinRule(i, 0, scratch);
        if (builtin && builtin->id == id.string) found = &*builtin;
    }
    writeClient(out, found);
}

}  // namespace

void registerClientVerbs(rpc::Dispatcher& d) {
    auto state = std::make_shared<ClientState>();
    d.on("clientRules", [state](const json::Value& params, json::Writer& out) { clientRules(state->registry, params, out); });
    d.on("clientIdentify", [state](const json::Value& params, json::Writer& out) { clientIdentify(*state, params, out); });
    d.on("clientById", [state](const json::Value& params, json::Writer& out) { clientById(*state, params, out); });
}

}  // namespace devices
