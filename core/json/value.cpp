#include "json/value.h"

#include "json/arena.h"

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

// A heap string: its length, then its bytes and a NUL. An arena string
// holds a 32-bit length and its offset in the arena's chunk instead.
constexpr size_t kHeapHeader = sizeof(size_t);
struct PooledHeader {
    uint32_t size;
    uint32_t offset;
};
static_assert(sizeof(PooledHeader) == kHeapHeader, "both kinds of string block start alike");

// Writes a string block: its header, then the bytes and a NUL.
template <typename Header>
char* fillBlock(void* block, const Header& header, std::string_view s) {
    static_assert(sizeof(Header) == kHeapHeader);
    char* p = static_cast<char*>(block);
    std::memcpy(p, &header, sizeof header);
    std::memcpy(p + kHeapHeader, s.data(), s.size());
    p[kHeapHeader + s.size()] = '\0';
    return p;
}

}  // namespace

const char* String::heap() const noexcept {
    uintptr_t bits;
    std::memcpy(&bits, word_.b, sizeof bits);
    return reinterpret_cast<const char*>(bits & ~uintptr_t(7));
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
    if (isPooled()) {
        PooledHeader h;
        std::memcpy(&h, p, sizeof h);
        return h.size;
    }
    size_t n;
    std::memcpy(&n, p, sizeof n);
    return n;
}

uint64_t String::inlineWord(std::string_view s) noexcept {
    if (s.empty()) return 0;
    uint64_t w = uint64_t(s.size() << 1 | 1u);
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned shift = kTag == 0 ? unsigned(8 * (kFirst + i)) : unsigned(56 - 8 * (kFirst + i));
        w |= uint64_t(static_cast<unsigned char>(s[i])) << shift;
    }
    return w;
}

String& String::assign(std::string_view s) {
    uint64_t w;
    if (s.size() <= kInline) {
        w = inlineWord(s);
    } else {
        w = reinterpret_cast<uintptr_t>(fillBlock(::operator new(kHeapHeader + s.size() + 1), s.size(), s));
    }
    // `s` may lie inside this string: release only once it is copied.
    release();
    setWord(w);
    return *this;
}

void String::assignPooled(std::string_view s, detail::Arena& arena) {
    size_t bytes = kHeapHeader + s.size() + 1;
    if (s.size() <= kInline || bytes > detail::Arena::kMaxBlock) {
        assign(s);
        return;
    }
    PooledHeader h{static_cast<uint32_t>(s.size()), 0};
    char* p = fillBlock(arena.take(bytes, h.offset), h, s);
    release();
    setWord(reinterpret_cast<uintptr_t>(p) | kPooled);
}

std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.view(); }

// ---- the blocks of arrays and objects ----

// A block's header; its items follow. A block from an arena never grows
// (it is exactly as large as the container it was made for), so its
// capacity is its size and `cap` holds its offset in the arena's chunk.
struct detail::Slab {
    uint32_t size;
    uint32_t cap;
};

namespace {

using detail::Slab;
constexpr uintptr_t kPooledSlab = 1;
static_assert(sizeof(Slab) % alignof(Value) == 0 && sizeof(Slab) % alignof(Member) == 0,
              "items follow the header unpadded");

template <typename Item>
Item* items(Slab* s) noexcept {
    return reinterpret_cast<Item*>(s + 1);
}

bool pooled(uintptr_t bits) noexcept { return bits & kPooledSlab; }
Slab* slabOf(uintptr_t bits) noexcept { return reinterpret_cast<Slab*>(bits & ~kPooledSlab); }
size_t sizeOf(uintptr_t bits) noexcept { return bits ? slabOf(bits)->size : 0; }
size_t capacityOf(uintptr_t bits) noexcept {
    if (!bits) return 0;
    return pooled(bits) ? slabOf(bits)->size : slabOf(bits)->cap;
}

// An empty heap block for `cap` items.
template <typename Item>
uintptr_t allocateSlab(size_t cap) {
    if (cap > UINT32_MAX) throw std::length_error("json: container too large");
    auto* s = static_cast<Slab*>(::operator new(sizeof(Slab) + cap * sizeof(Item)));
    s->size = 0;
    s->cap = static_cast<uint32_t>(cap);
    return reinterpret_cast<uintptr_t>(s);
}

// A block for exactly n items (n > 0) from the arena, or from the heap when
// it is too large for one; its size already says n.
template <typename Item>
uintptr_t allocateFilled(size_t n, detail::Arena& arena) {
    size_t bytes = sizeof(Slab) + n * sizeof(Item);
    if (bytes > detail::Arena::kMaxBlock) {
        uintptr_t bits = allocateSlab<Item>(n);
        slabOf(bits)->size = static_cast<uint32_t>(n);
        return bits;
    }
    uint32_t offset;
    auto* s = static_cast<Slab*>(arena.take(bytes, offset));
    s->size = static_cast<uint32_t>(n);
    s->cap = offset;
    return reinterpret_cast<uintptr_t>(s) | kPooledSlab;
}

// A heap block of capacity `cap` holding the items of `bits`, moved.
template <typename Item>
uintptr_t moveToNew(uintptr_t bits, size_t cap) {
    uintptr_t to = allocateSlab<Item>(cap);
    size_t n = sizeOf(bits);
    Slab* d = slabOf(to);
    if (n) {
        Item* from = items<Item>(slabOf(bits));
        for (size_t i = 0; i < n; ++i) new (items<Item>(d) + i) Item(std::move(from[i]));
    }
    d->size = static_cast<uint32_t>(n);
    return to;
}

// A heap block holding copies of the items of `bits`.
template <typename Item>
uintptr_t copyOf(uintptr_t bits) {
    size_t n = sizeOf(bits);
    if (!n) return 0;
    uintptr_t to = allocateSlab<Item>(n);
    Slab* d = slabOf(to);
    for (const Item* it = items<Item>(slabOf(bits)); d->size < n; ++it) {
        new (items<Item>(d) + d->size) Item(*it);
        ++d->size;
    }
    return to;
}

}  // namespace

// Gives back every block of a part without running its destructors; the
// part is left as raw storage, to be forgotten.
struct detail::Disposer {
    static void string(String& s, ReleaseBatch& batch) noexcept {
        if (s.isInline()) return;
        const char* p = s.heap();
        if (!p) return;
        if (s.isPooled()) {
            PooledHeader h;
            std::memcpy(&h, p, sizeof h);
            batch.add(p, h.offset);
        } else {
            ::operator delete(const_cast<char*>(p));
        }
    }

    static void value(Value& v, ReleaseBatch& batch) noexcept {
        string(v.string, batch);
        slab<Value>(v.array.slab_, batch);
        slab<Member>(v.object.slab_, batch);
    }

    static void item(Value& v, ReleaseBatch& batch) noexcept { value(v, batch); }
    static void item(Member& m, ReleaseBatch& batch) noexcept {
        string(m.first, batch);
        value(m.second, batch);
    }

    template <typename Item>
    static void slab(uintptr_t bits, ReleaseBatch& batch) noexcept {
        if (!bits) return;
        Slab* s = slabOf(bits);
        Item* it = items<Item>(s);
        for (uint32_t i = 0; i < s->size; ++i) item(it[i], batch);
        if (pooled(bits))
            batch.add(s, s->cap);
        else
            ::operator delete(s);
    }
};

void String::release() noexcept {
    if (isInline()) return;
    detail::ReleaseBatch batch;
    detail::Disposer::string(*this, batch);
}

// ---- Array ----

size_t Array::size() const noexcept { return sizeOf(slab_); }
size_t Array::capacity() const noexcept { return capacityOf(slab_); }
Value* Array::data() noexcept { return slab_ ? items<Value>(slab()) : nullptr; }
const Value* Array::data() const noexcept { return slab_ ? items<Value>(slab()) : nullptr; }
Value& Array::operator[](size_t i) noexcept { return items<Value>(slab())[i]; }
const Value& Array::operator[](size_t i) const noexcept { return items<Value>(slab())[i]; }

Value& Array::at(size_t i) {
    if (i >= size()) throw std::out_of_range("json: array index out of range");
    return (*this)[i];
}

const Value& Array::at(size_t i) const {
    if (i >= size()) throw std::out_of_range("json: array index out of range");
    return (*this)[i];
}

void Array::release() noexcept {
    if (!slab_) return;
    detail::ReleaseBatch batch;
    detail::Disposer::slab<Value>(slab_, batch);
    slab_ = 0;
}

void Array::clear() noexcept { release(); }

Array Array::relocate(Value* from, size_t n, detail::Arena& arena) {
    Array a;
    if (n == 0) return a;
    a.slab_ = allocateFilled<Value>(n, arena);
    std::memcpy(static_cast<void*>(items<Value>(a.slab())), static_cast<const void*>(from), n * sizeof(Value));
    return a;
}

Array::Array(const Array& o) : slab_(copyOf<Value>(o.slab_)) {}

Array& Array::operator=(const Array& o) {
    if (this != &o) *this = Array(o);
    return *this;
}

Array& Array::operator=(Array&& o) noexcept {
    // `o` may live inside this container's block: take it before releasing.
    uintptr_t taken = std::exchange(o.slab_, 0);
    release();
    slab_ = taken;
    return *this;
}

void Array::grow(size_t need) {
    uintptr_t to = moveToNew<Value>(slab_, std::max<size_t>(need, capacity() < 4 ? 4 : capacity() * 2));
    release();
    slab_ = to;
}

void Array::reserve(size_t n) {
    if (n > capacity()) {
        uintptr_t to = moveToNew<Value>(slab_, n);
        release();
        slab_ = to;
    }
}

Value& Array::emplace_back(Value&& v) {
    if (size() == capacity()) {
        // `v` may be an element of this array: move it out before growing.
        Value keep(std::move(v));
        grow(size() + 1);
        Value* slot = new (data() + size()) Value(std::move(keep));
        ++slab()->size;
        return *slot;
    }
    Value* slot = new (data() + size()) Value(std::move(v));
    ++slab()->size;
    return *slot;
}

Value& Array::emplace_back(const Value& v) { return emplace_back(Value(v)); }
Value& Array::emplace_back() { return emplace_back(Value()); }
void Array::push_back(const Value& v) { emplace_back(Value(v)); }
void Array::push_back(Value&& v) { emplace_back(std::move(v)); }

void Array::pop_back() noexcept {
    // In place, even in a block from an arena (whose capacity then reads as
    // its new size): references to the other elements stay good.
    --slab()->size;
    std::destroy_at(data() + size());
}

bool operator==(const Array& a, const Array& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// ---- Object ----

size_t Object::size() const noexcept { return sizeOf(slab_); }
Member* Object::members() const noexcept { return slab_ ? items<Member>(slab()) : nullptr; }
Member* Object::begin() noexcept { return members(); }
Member* Object::end() noexcept { return members() + size(); }
const Member* Object::begin() const noexcept { return members(); }
const Member* Object::end() const noexcept { return members() + size(); }

void Object::release() noexcept {
    if (!slab_) return;
    detail::ReleaseBatch batch;
    detail::Disposer::slab<Member>(slab_, batch);
    slab_ = 0;
}

void Object::clear() noexcept { release(); }

Object Object::relocate(Member* from, const uint32_t* order, size_t n, detail::Arena& arena) {
    Object o;
    if (n == 0) return o;
    o.slab_ = allocateFilled<Member>(n, arena);
    Member* to = o.members();
    for (size_t i = 0; i < n; ++i)
        std::memcpy(static_cast<void*>(to + i), static_cast<const void*>(from + order[i]), sizeof(Member));
    return o;
}

Object::Object(const Object& o) : slab_(copyOf<Member>(o.slab_)) {}

Object& Object::operator=(const Object& o) {
    if (this != &o) *this = Object(o);
    return *this;
}

Object& Object::operator=(Object&& o) noexcept {
    // `o` may live inside this container's block: take it before releasing.
    uintptr_t taken = std::exchange(o.slab_, 0);
    release();
    slab_ = taken;
    return *this;
}

size_t Object::lowerBound(std::string_view key) const noexcept {
    const Member* b = members();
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
    return i < size() && members()[i].first.view() == key ? members() + i : end();
}

const Member* Object::find(std::string_view key) const noexcept {
    size_t i = lowerBound(key);
    return i < size() && members()[i].first.view() == key ? members() + i : end();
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
    if (n == capacityOf(slab_)) {
        uintptr_t to = moveToNew<Member>(slab_, n < 4 ? 4 : n * 2);
        release();
        slab_ = to;
    }
    Member* m = members();
    new (m + n) Member();
    for (size_t j = n; j > i; --j) m[j] = std::move(m[j - 1]);
    m[i].first = std::move(name);
    m[i].second = Value();
    ++slab()->size;
    return m + i;
}

Value& Object::operator[](std::string_view key) {
    size_t i = lowerBound(key);
    if (i < size() && members()[i].first.view() == key) return members()[i].second;
    return insertAt(i, key)->second;
}

std::pair<Member*, bool> Object::insert_or_assign(std::string_view key, Value&& v) {
    Value keep(std::move(v));  // `v` may be a member of this object
    size_t i = lowerBound(key);
    if (i < size() && members()[i].first.view() == key) {
        members()[i].second = std::move(keep);
        return {members() + i, false};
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
    if (i < size() && members()[i].first.view() == key) return {members() + i, false};
    Value keep(std::move(v));
    Member* m = insertAt(i, key);
    m->second = std::move(keep);
    return {m, true};
}

size_t Object::erase(std::string_view key) {
    size_t i = lowerBound(key);
    if (i >= size() || members()[i].first.view() != key) return 0;
    Member* m = members();
    for (size_t j = i + 1; j < size(); ++j) m[j - 1] = std::move(m[j]);
    --slab()->size;
    std::destroy_at(m + size());
    return 1;
}

bool operator==(const Object& a, const Object& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Member& x, const Member& y) { return x.first == y.first && x.second == y.second; });
}

// ---- Value ----

Value& Value::operator=(const Value& o) {
    if (this != &o) *this = Value(o);
    return *this;
}

Value& Value::operator=(Value&& o) noexcept {
    if (this == &o) return *this;
    // `o` may be a part of this value, which the assignments below free
    // before they are done reading it: take it out whole first.
    Value taken(std::move(o));
    kind = taken.kind;
    boolean = taken.boolean;
    number = taken.number;
    string = std::move(taken.string);
    array = std::move(taken.array);
    object = std::move(taken.object);
    return *this;
}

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
