// The bundle format as a stream: a writer whose members' data passes through without being held, and a
// reader that checks a bundle it reads by offset, keeping only where each member's data lies.
#include <algorithm>
#include <stdexcept>

#include "bundle.h"
#include "le.h"

namespace zomu_core {
namespace {

constexpr const char* SPENT = "bundle stream used after it ended";

// Reads ahead from the caller's source, so that the fields of many small entries cost one read.
constexpr std::size_t READ_AHEAD = std::size_t{64} << 10;

struct ReadAhead {
    const ReadAt& read_at;
    std::uint64_t size;
    Bytes window;
    std::uint64_t window_at = 0;

    // The `len` bytes at `at`; the caller has checked that they lie within `size`.
    ByteView bytes_at(std::uint64_t at, std::size_t len) {
        if (at < window_at || at - window_at > window.size() || window.size() - (at - window_at) < len) {
            const std::uint64_t left = size - at;
            window.resize(static_cast<std::size_t>(
                std::max<std::uint64_t>(len, std::min<std::uint64_t>(READ_AHEAD, left))));
            window_at = at;
            read_at(at, window);
        }
        return ByteView(window).subspan(static_cast<std::size_t>(at - window_at), len);
    }
};

}  // namespace

std::uint64_t bundle_size(std::span<const BundleEntryHead> heads) {
    std::uint64_t size = BUNDLE_HEADER_LEN;
    for (const BundleEntryHead& h : heads) size += packed_entry_size(h.path.size(), h.data_len);
    return size;
}

struct BundleWriter::State {
    std::vector<BundleEntryHead> heads;
    ByteSink sink;
    std::size_t next = 0;         // the entry whose fields are due next
    std::uint64_t data_left = 0;  // of the entry before `next`
    std::uint64_t total_left = 0;
    bool started = false;
    bool spent = false;

    void emit_fields_of_next() {
        const BundleEntryHead& h = heads[next++];
        Bytes fields;
        put_u16_le(fields, static_cast<std::uint16_t>(h.path.size()));
        fields.insert(fields.end(), h.path.begin(), h.path.end());
        fields.push_back(h.is_dir ? KIND_DIR : KIND_FILE);
        put_u64_le(fields, h.data_len);
        data_left = h.data_len;
        sink(fields);
    }

    void start() {
        if (started) return;
        started = true;
        Bytes header(BUNDLE_SIGNATURE.begin(), BUNDLE_SIGNATURE.end());
        put_u32_le(header, static_cast<std::uint32_t>(heads.size()));
        sink(header);
    }

    // Emits the fields of every entry up to the next one that still expects data.
    void advance() {
        start();
        while (data_left == 0 && next < heads.size()) emit_fields_of_next();
    }

    void count(std::uint64_t n) {
        data_left -= n;
        total_left -= n;
    }

    void take(ByteView data) {
        while (!data.empty()) {
            advance();
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(data_left, data.size()));
            sink(data.first(part));
            count(part);
            data = data.subspan(part);
        }
    }
};

BundleWriter::BundleWriter(std::vector<BundleEntryHead> heads, ByteSink sink)
    : state_(std::make_unique<State>()) {
    check_entry_count(heads.size());
    for (const BundleEntryHead& h : heads) check_path(h.path);
    for (const BundleEntryHead& h : heads) state_->total_left += h.data_len;
    state_->heads = std::move(heads);
    state_->sink = std::move(sink);
}

BundleWriter::~BundleWriter() = default;

void BundleWriter::write(ByteView data) {
    State& s = *state_;
    if (s.spent) throw std::logic_error(SPENT);
    if (data.size() > s.total_left) throw std::logic_error("bundle data longer than its entries declare");
    s.spent = true;  // until this piece has gone through whole
    s.take(data);
    s.spent = false;
}

void BundleWriter::finish() {
    State& s = *state_;
    if (s.spent) throw std::logic_error(SPENT);
    s.spent = true;
    if (s.total_left > 0) throw std::logic_error("bundle data shorter than its entries declare");
    s.advance();
}

std::uint64_t BundleWriter::data_due() {
    State& s = *state_;
    if (s.spent) throw std::logic_error(SPENT);
    s.advance();
    return s.data_left;
}

void BundleWriter::placed(std::uint64_t n) {
    State& s = *state_;
    if (s.spent) throw std::logic_error(SPENT);
    if (n > s.data_left) throw std::logic_error("bundle data placed beyond the entry that is due");
    s.count(n);
}

std::size_t BundleTesting::current_entry(const BundleWriter& writer) {
    const BundleWriter::State& s = *writer.state_;
    // An entry whose fields are out but whose data is not all in is still current.
    std::size_t at = s.data_left > 0 ? s.next - 1 : s.next;
    while (at < s.heads.size() && s.heads[at].data_len == 0) ++at;
    return at;
}

bool starts_like_bundle(ByteView head) {
    static_assert(BUNDLE_START_LEN == BUNDLE_SIGNATURE.size());
    return head.size() >= BUNDLE_SIGNATURE.size() &&
           std::equal(BUNDLE_SIGNATURE.begin(), BUNDLE_SIGNATURE.end(), head.begin());
}

std::optional<std::uint32_t> bundle_claimed_entries(ByteView head) {
    static_assert(BUNDLE_HEAD_LEN == BUNDLE_HEADER_LEN);
    if (head.size() < BUNDLE_HEADER_LEN || !starts_like_bundle(head)) return std::nullopt;
    return read_u32_le(head.data() + BUNDLE_SIGNATURE.size());
}

bool for_each_bundle_entry(std::uint64_t size, const ReadAt& read_at,
                           const std::function<void(const BundleEntryAt&)>& visit) {
    ReadAhead in{read_at, size, {}, 0};
    if (size < BUNDLE_SIGNATURE.size()) return false;
    const ByteView signature = in.bytes_at(0, BUNDLE_SIGNATURE.size());
    if (!std::equal(BUNDLE_SIGNATURE.begin(), BUNDLE_SIGNATURE.end(), signature.begin())) return false;
    if (size < BUNDLE_HEADER_LEN) return false;
    const std::uint32_t count = read_u32_le(in.bytes_at(BUNDLE_SIGNATURE.size(), 4), 0);
    std::uint64_t pos = BUNDLE_HEADER_LEN;
    BundleEntryAt entry;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (size - pos < PATH_LEN_FIELD) return false;
        const std::size_t path_len = read_u16_le(in.bytes_at(pos, PATH_LEN_FIELD), 0);
        pos += PATH_LEN_FIELD;
        if (size - pos < path_len) return false;
        const ByteView path = in.bytes_at(pos, path_len);
        if (!is_bundle_path(path)) return false;
        entry.path.assign(path.begin(), path.end());
        pos += path_len;
        if (size - pos < ENTRY_TAIL_LEN) return false;
        const ByteView tail = in.bytes_at(pos, ENTRY_TAIL_LEN);
        entry.is_dir = tail[0] != KIND_FILE;
        entry.data_len = read_u64_le(tail, 1);
        pos += ENTRY_TAIL_LEN;
        // Compared against what remains, so a huge length can neither overflow nor allocate.
        if (entry.data_len > size - pos) return false;
        entry.data_offset = pos;
        pos += entry.data_len;
        visit(entry);
    }
    return true;
}

std::optional<std::vector<BundleEntryAt>> check_bundle(std::uint64_t size, const ReadAt& read_at) {
    // The count is not trusted for a reservation: the list grows only with entries actually read.
    std::vector<BundleEntryAt> entries;
    if (!for_each_bundle_entry(size, read_at, [&](const BundleEntryAt& e) { entries.push_back(e); }))
        return std::nullopt;
    return entries;
}

}  // namespace zomu_core
