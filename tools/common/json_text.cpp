#include "json_text.h"

namespace tools {
namespace {

constexpr size_t npos = std::string_view::npos;

size_t skipWs(std::string_view t, size_t p) {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
    return p;
}

size_t skipString(std::string_view t, size_t p) {
    for (++p; p < t.size(); ++p) {
        if (t[p] == '\\')
            ++p;
        else if (t[p] == '"')
            return p + 1;
    }
    return npos;
}

size_t skipContainer(std::string_view t, size_t p, int depth);

size_t skipValueAt(std::string_view t, size_t p, int depth) {
    p = skipWs(t, p);
    if (p >= t.size()) return npos;
    char c = t[p];
    if (c == '"') return skipString(t, p);
    if (c == '{' || c == '[') return skipContainer(t, p, depth + 1);
    size_t start = p;
    while (p < t.size() && t[p] != ',' && t[p] != ']' && t[p] != '}' && t[p] != ' ' && t[p] != '\n' &&
           t[p] != '\r' && t[p] != '\t' && t[p] != ':')
        ++p;
    return p == start ? npos : p;
}

size_t skipContainer(std::string_view t, size_t p, int depth) {
    if (depth > 256) return npos;
    char close = t[p] == '{' ? '}' : ']';
    bool object = close == '}';
    p = skipWs(t, p + 1);
    if (p < t.size() && t[p] == close) return p + 1;
    for (;;) {
        if (object) {
            p = skipWs(t, p);
            if (p >= t.size() || t[p] != '"') return npos;
            p = skipString(t, p);
            if (p == npos) return npos;
            p = skipWs(t, p);
            if (p >= t.size() || t[p] != ':') return npos;
            ++p;
        }
        p = skipValueAt(t, p, depth);
        if (p == npos) return npos;
        p = skipWs(t, p);
        if (p >= t.size()) return npos;
        if (t[p] == ',') {
            ++p;
            continue;
        }
        return t[p] == close ? p + 1 : npos;
    }
}

}  // namespace

size_t skipValue(std::string_view text, size_t pos) { return skipValueAt(text, pos, 0); }

std::optional<std::string_view> member(std::string_view t, std::string_view key) {
    size_t p = skipWs(t, 0);
    if (p >= t.size() || t[p] != '{') return std::nullopt;
    p = skipWs(t, p + 1);
    while (p < t.size() && t[p] == '"') {
        size_t keyEnd = skipString(t, p);
        if (keyEnd == npos) return std::nullopt;
        std::string_view k = t.substr(p + 1, keyEnd - p - 2);
        p = skipWs(t, keyEnd);
        if (p >= t.size() || t[p] != ':') return std::nullopt;
        size_t vStart = skipWs(t, p + 1);
        size_t vEnd = skipValue(t, vStart);
        if (vEnd == npos) return std::nullopt;
        if (k == key) return t.substr(vStart, vEnd - vStart);
        p = skipWs(t, vEnd);
        if (p < t.size() && t[p] == ',') p = skipWs(t, p + 1);
    }
    return std::nullopt;
}

std::string pretty(std::string_view t) {
    std::string out;
    int level = 0;
    auto newline = [&] {
        out += '\n';
        out.append(static_cast<size_t>(level) * 2, ' ');
    };
    for (size_t p = 0; p < t.size(); ++p) {
        char c = t[p];
        switch (c) {
            case '"': {
                size_t end = skipString(t, p);
                if (end == npos) end = t.size();
                out.append(t.substr(p, end - p));
                p = end - 1;
                break;
            }
            case '{':
            case '[': {
                size_t q = skipWs(t, p + 1);
                if (q < t.size() && (t[q] == '}' || t[q] == ']')) {  // empty stays on one line
                    out += c;
                    out += t[q];
                    p = q;
                    break;
                }
                out += c;
                ++level;
                newline();
                break;
            }
            case '}':
            case ']':
                --level;
                newline();
                out += c;
                break;
            case ',':
                out += c;
                newline();
                break;
            case ':': out += ": "; break;
            case ' ':
            case '\t':
            case '\n':
            case '\r': break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace tools
