#include "json/value.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>

namespace json {

const Value& null() {
    static const Value shared;
    return shared;
}

// ---- String ----

namespace {

// A heap string: its length, then its bytes and a NUL.
constexpr size_t kHeapHeader = sizeof(size_t);

}  // namespace

const char* String::heap() const noexcept {
    const char* p;
    std::memcpy(&p, word_.b, sizeof p);
    return p;
}

const char* String::data() const noexcept {
    if (isInline()) return reinterpret_cast<const char*>(word_.b + kFirst);
    const char* p = heap();
    return p ? p + kHeapHeader : "";
}

size_t String::size() const noexcept {
    if (isInline()) return word_.b[kTag] >> 1;
    const char* p = heap();
    if (!p) return 0;
    size_t n;
    std::memcpy(&n, p, sizeof n);
    return n;
}

void String::release() noexcept {
    if (!isInline()) ::operator delete(const_cast<char*>(heap()));
}

String& String::assign(std::string_view s) {
    Word w{};
    if (s.size() <= kInline) {
        if (!s.empty()) {
            w.b[kTag] = static_cast<unsigned char>(s.size() << 1 | 1u);
            std::memcpy(w.b + kFirst, s.data(), s.size());
        }
    } else {
        char* p = static_cast<char*>(::operator new(kHeapHeader + s.size() + 1));
        size_t n = s.size();
        std::memcpy(p, &n, sizeof n);
        std::memcpy(p + kHeapHeader, s.data(), n);
        p[kHeapHeader + n] = '\0';
        std::memcpy(w.b, &p, sizeof p);
    }
    // `s` may lie inside this string: release only once it is copied.
    release();
    word_ = w;
    return *this;
}

std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.view(); }

// ---- Array ----

struct Array::Block {
    uint32_t size;
    uint32_t cap;
    Value* values() noexcept { return reinterpret_cast<Value*>(this + 1); }
};
static_assert(sizeof(uint32_t) * 2 % alignof(Value) == 0, "values follow the header unpadded");

namespace {

template <typename Block, typename Item>
Block* allocateBlock(size_t cap) {
    if (cap > UINT32_MAX) throw std::length_error("json: container too large");
    auto* b = static_cast<Block*>(::operator new(sizeof(Block) + cap * sizeof(Item)));
    b->size = 0;
    b->cap = static_cast<uint32_t>(cap);
    return b;
}

}  // namespace

size_t Array::size() const noexcept { return block_ ? block_->size : 0; }
size_t Array::capacity() const noexcept { return block_ ? block_->cap : 0; }
Value* Array::data() noexcept { return block_ ? block_->values() : nullptr; }
const Value* Array::data() const noexcept { return block_ ? block_->values() : nullptr; }
Value& Array::operator[](size_t i) noexcept { return block_->values()[i]; }
const Value& Array::operator[](size_t i) const noexcept { return block_->values()[i]; }

Value& Array::at(size_t i) {
    if (i >= size()) throw std::out_of_range("json: array index out of range");
    return (*this)[i];
}

const Value& Array::at(size_t i) const {
    if (i >= size()) throw std::out_of_range("json: array index out of range");
    return (*this)[i];
}

void Array::release() noexcept {
    if (!block_) return;
    std::destroy_n(block_->values(), block_->size);
    ::operator delete(block_);
    block_ = nullptr;
}

void Array::clear() noexcept { release(); }

Array Array::adopt(Value* from, size_t n) {
    Array a;
    if (n == 0) return a;
    a.block_ = allocateBlock<Block, Value>(n);
    Value* to = a.block_->values();
    for (size_t i = 0; i < n; ++i) new (to + i) Value(std::move(from[i]));
    a.block_->size = static_cast<uint32_t>(n);
    return a;
}

Array::Array(const Array& o) {
    if (o.empty()) return;
    block_ = allocateBlock<Block, Value>(o.size());
    for (const Value& v : o) {
        new (block_->values() + block_->size) Value(v);
        ++block_->size;
    }
}

Array& Array::operator=(const Array& o) {
    if (this != &o) *this = Array(o);
    return *this;
}

Array& Array::operator=(Array&& o) noexcept {
    if (this != &o) {
        release();
        block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
}

void Array::grow(size_t need) {
    size_t cap = std::max<size_t>(need, capacity() < 4 ? 4 : capacity() * 2);
    Block* b = allocateBlock<Block, Value>(cap);
    size_t n = size();
    for (size_t i = 0; i < n; ++i) new (b->values() + i) Value(std::move(block_->values()[i]));
    b->size = static_cast<uint32_t>(n);
    release();
    block_ = b;
}

void Array::reserve(size_t n) {
    if (n > capacity()) {
        Block* b = allocateBlock<Block, Value>(n);
        size_t count = size();
        for (size_t i = 0; i < count; ++i) new (b->values() + i) Value(std::move(block_->values()[i]));
        b->size = static_cast<uint32_t>(count);
        release();
        block_ = b;
    }
}

Value& Array::emplace_back(Value&& v) {
    if (size() == capacity()) {
        // `v` may be an element of this array: move it out before growing.
        Value keep(std::move(v));
        grow(size() + 1);
        Value* slot = new (block_->values() + block_->size) Value(std::move(keep));
        ++block_->size;
        return *slot;
    }
    Value* slot = new (block_->values() + block_->size) Value(std::move(v));
    ++block_->size;
    return *slot;
}

Value& Array::emplace_back(const Value& v) { return emplace_back(Value(v)); }
Value& Array::emplace_back() { return emplace_back(Value()); }
void Array::push_back(const Value& v) { emplace_back(Value(v)); }
void Array::push_back(Value&& v) { emplace_back(std::move(v)); }

void Array::pop_back() noexcept {
    --block_->size;
    std::destroy_at(block_->values() + block_->size);
}

bool operator==(const Array& a, const Array& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// ---- Object ----

struct Object::Block {
    uint32_t size;
    uint32_t cap;
    Member* members() noexcept { return reinterpret_cast<Member*>(this + 1); }
};

size_t Object::size() const noexcept { return block_ ? block_->size : 0; }
Member* Object::begin() noexcept { return block_ ? block_->members() : nullptr; }
Member* Object::end() noexcept { return block_ ? block_->members() + block_->size : nullptr; }
const Member* Object::begin() const noexcept { return block_ ? block_->members() : nullptr; }
const Member* Object::end() const noexcept { return block_ ? block_->members() + block_->size : nullptr; }

void Object::release() noexcept {
    if (!block_) return;
    std::destroy_n(block_->members(), block_->size);
    ::operator delete(block_);
    block_ = nullptr;
}

void Object::clear() noexcept { release(); }

Object Object::adopt(Member* from, size_t n) {
    Object o;
    if (n == 0) return o;
    o.block_ = allocateBlock<Block, Member>(n);
    Member* to = o.block_->members();
    for (size_t i = 0; i < n; ++i) new (to + i) Member(std::move(from[i]));
    o.block_->size = static_cast<uint32_t>(n);
    return o;
}

Object Object::adoptInOrder(Member* from, const std::pair<std::string_view, uint32_t>* order, size_t n) {
    Object o;
    if (n == 0) return o;
    o.block_ = allocateBlock<Block, Member>(n);
    Member* to = o.block_->members();
    for (size_t i = 0; i < n; ++i) new (to + i) Member(std::move(from[order[i].second]));
    o.block_->size = static_cast<uint32_t>(n);
    return o;
}

Object::Object(const Object& o) {
    if (o.empty()) return;
    block_ = allocateBlock<Block, Member>(o.size());
    for (const Member& m : o) {
        new (block_->members() + block_->size) Member(m);
        ++block_->size;
    }
}

Object& Object::operator=(const Object& o) {
    if (this != &o) *this = Object(o);
    return *this;
}

Object& Object::operator=(Object&& o) noexcept {
    if (this != &o) {
        release();
        block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
}

size_t Object::lowerBound(std::string_view key) const noexcept {
    const Member* b = begin();
    size_t lo = 0, hi = size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (b[mid].first.view() < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

Member* Object::find(std::string_view key) noexcept {
    size_t i = lowerBound(key);
    return i < size() && block_->members()[i].first.view() == key ? block_->members() + i : end();
}

const Member* Object::find(std::string_view key) const noexcept {
    size_t i = lowerBound(key);
    return i < size() && block_->members()[i].first.view() == key ? block_->members() + i : end();
}

Value& Object::at(std::string_view key) {
    Member* m = find(key);
    if (m == end()) throw std::out_of_range("json: no such member");
    return m->second;
}

const Value& Object::at(std::string_view key) const {
    const Member* m = find(key);
    if (m == end()) throw std::out_of_range("json: no such member");
    return m->second;
}

// Opens a null member named `key` at index i.
Member* Object::insertAt(size_t i, std::string_view key) {
    String name(key);  // `key` may view a member of this object
    size_t n = size();
    if (!block_ || n == block_->cap) {
        Block* b = allocateBlock<Block, Member>(n < 4 ? 4 : n * 2);
        for (size_t j = 0; j < n; ++j) new (b->members() + j) Member(std::move(block_->members()[j]));
        b->size = static_cast<uint32_t>(n);
        release();
        block_ = b;
    }
    Member* m = block_->members();
    new (m + n) Member();
    for (size_t j = n; j > i; --j) m[j] = std::move(m[j - 1]);
    m[i].first = std::move(name);
    m[i].second = Value();
    ++block_->size;
    return m + i;
}

Value& Object::operator[](std::string_view key) {
    size_t i = lowerBound(key);
    if (i < size() && block_->members()[i].first.view() == key) return block_->members()[i].second;
    return insertAt(i, key)->second;
}

std::pair<Member*, bool> Object::insert_or_assign(std::string_view key, Value&& v) {
    Value keep(std::move(v));  // `v` may be a member of this object
    size_t i = lowerBound(key);
    if (i < size() && block_->members()[i].first.view() == key) {
        block_->members()[i].second = std::move(keep);
        return {block_->members() + i, false};
    }
    Member* m = insertAt(i, key);
    m->second = std::move(keep);
    return {m, true};
}

std::pair<Member*, bool> Object::insert_or_assign(std::string_view key, const Value& v) {
    return insert_or_assign(key, Value(v));
}

std::pair<Member*, bool> Object::emplace(std::string_view key, Value&& v) {
    size_t i = lowerBound(key);
    if (i < size() && block_->members()[i].first.view() == key) return {block_->members() + i, false};
    Value keep(std::move(v));
    Member* m = insertAt(i, key);
    m->second = std::move(keep);
    return {m, true};
}

size_t Object::erase(std::string_view key) {
    size_t i = lowerBound(key);
    if (i >= size() || block_->members()[i].first.view() != key) return 0;
    Member* m = block_->members();
    for (size_t j = i + 1; j < block_->size; ++j) m[j - 1] = std::move(m[j]);
    --block_->size;
    std::destroy_at(m + block_->size);
    return 1;
}

bool operator==(const Object& a, const Object& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Member& x, const Member& y) { return x.first == y.first && x.second == y.second; });
}

// ---- Value ----

bool operator==(const Value& a, const Value& b) {
    if (a.kind != b.kind || a.boolean != b.boolean) return false;
    // Bit for bit, so that 0 and -0 differ and NaN equals itself.
    if (std::memcmp(&a.number, &b.number, sizeof a.number) != 0) return false;
    return a.string == b.string && a.array == b.array && a.object == b.object;
}

const Value& Value::get(std::string_view key) const {
    if (kind != Kind::Object) return null();
    const Member* m = object.find(key);
    return m == object.end() ? null() : m->second;
}

bool Value::has(std::string_view key) const { return kind == Kind::Object && object.contains(key); }

std::string Value::stringOr(std::string_view key, std::string_view fallback) const {
    const Value& v = get(key);
    return v.kind == Kind::String ? v.string.str() : std::string(fallback);
}

}  // namespace json
