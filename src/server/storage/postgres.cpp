// The libpq wrappers of postgres.hpp.
#include "server/storage/postgres.hpp"

#include <charconv>
#include <cstdio>

namespace tv::server::pg {

namespace {

// The built-in types' ids, fixed in PostgreSQL's catalog.
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;

// Gives -1 for any character that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The format ends no line itself: libpq's message carries its own newline, and "\n" stands in when
// there is no message.
void log_failure(const char* what, const char* state, const char* message) {
    std::fprintf(stderr, "tavrello-cloud: postgresql: %s: %s %s", what, state != nullptr ? state : "",
                 message != nullptr ? message : "\n");
}

}  // namespace

// Index is 1-based and must be at least 1; setting slot 3 of an empty list also adds slots 1 and 2
// as default Slots, which are NULL.
Params::Slot& Params::slot(int index) {
    if (index > size()) slots_.resize(static_cast<std::size_t>(index));
    return slots_[static_cast<std::size_t>(index - 1)];
}

Params& Params::set(int index, std::int64_t value) {
    Slot& s = slot(index);
    // The integer goes as decimal text in text format, typed int8 so the server does not guess.
    s = Slot{std::to_string(value), kInt8Oid, false, false};
    return *this;
}

Params& Params::set(int index, std::string_view text) {
    Slot& s = slot(index);
    s = Slot{std::string(text), kTextOid, false, false};
    return *this;
}

Params& Params::set_blob(int index, std::string_view bytes) {
    Slot& s = slot(index);
    // A blob goes in binary format with its length, so its bytes need no escaping and may hold
    // zeros.
    s = Slot{std::string(bytes), kByteaOid, false, true};
    return *this;
}

Params& Params::set_null(int index) {
    // A default Slot is NULL with type 0, which leaves the type to the statement's text.
    slot(index) = Slot{};
    return *this;
}

// Each add fills the slot after the last one, so adds number parameters $1, $2, ... in call order.
Params& Params::add(std::int64_t value) { return set(size() + 1, value); }
Params& Params::add(std::string_view text) { return set(size() + 1, text); }
Params& Params::add_blob(std::string_view bytes) { return set_blob(size() + 1, bytes); }
Params& Params::add_null() { return set_null(size() + 1); }
Params& Params::add(const std::optional<std::int64_t>& value) { return value ? add(*value) : add_null(); }
Params& Params::add(const std::optional<std::string>& value) {
    return value ? add(std::string_view(*value)) : add_null();
}

std::int64_t Rows::affected() const {
    // PQcmdTuples gives the count as text and an empty string for statements without one;
    // from_chars then fails and leaves n at 0.
    std::string_view text = PQcmdTuples(result_.get());
    std::int64_t n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

std::string_view Rows::view(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column),
            static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

std::int64_t Rows::integer(int row, int column) const {
    std::string_view text = view(row, column);
    std::int64_t n = 0;
    // Booleans come as "t" or "f": "t" gives 1, and "f" fails from_chars, so n stays 0.
    if (text == "t") return 1;  // a boolean reads as 1 or 0
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

bool Rows::is_bytea(int column) const { return PQftype(result_.get(), column) == kByteaOid; }

std::string Rows::blob(int row, int column) const {
    std::string_view text = view(row, column);
    if (!is_bytea(column)) return std::string(text);
    // The hex form: \x followed by two digits a byte.
    std::string bytes;
    // A bytea value without the \x prefix gives an empty string.
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return bytes;
    // Two hex digits make one byte: \x followed by 6 digits gives 3 bytes.
    bytes.resize((text.size() - 2) / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int hi = hex_value(text[2 + 2 * i]), lo = hex_value(text[3 + 2 * i]);
        bytes[i] = static_cast<char>((hi << 4) | lo);
    }
    return bytes;
}

std::optional<std::int64_t> Rows::opt_integer(int row, int column) const {
    if (is_null(row, column)) return std::nullopt;
    return integer(row, column);
}

std::optional<std::string> Rows::opt_text(int row, int column) const {
    if (is_null(row, column)) return std::nullopt;
    return text(row, column);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& url) {
    // PQconnectdb gives null only when it cannot allocate; other failures come through PQstatus
    // below.
    ConnectionHandle conn(PQconnectdb(url.c_str()));
    if (!conn) return make_error("cannot connect to the database: out of memory");
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn.get());
        while (!message.empty() && message.back() == '\n') message.pop_back();
        return make_error("cannot connect to the database: " + message);
    }
    // Quiet: the notices of IF NOT EXISTS and the like are not the operator's.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    return std::make_unique<Connection>(std::move(conn));
}

Outcome<Rows> Connection::checked(PGresult* raw, const char* what) {
    ResultHandle result(raw);
    // A null result counts as a fatal error, and its message is then taken from the connection.
    ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        last_state_.clear();
        return Rows(std::move(result));
    }
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    last_state_ = state != nullptr ? state : "";
    log_failure(what, state, result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_.get()));
    // Every failure is answered the same way; last_state_ keeps the SQLSTATE for callers who must
    // tell failures apart.
    return unavailable();
}

Outcome<Rows> Connection::query(const char* sql, const Params& params) {
    // The arrays point into `params`' strings, which stay alive across the libpq call since
    // `params` is held by reference.
    const auto n = params.slots_.size();
    std::vector<const char*> values(n);
    std::vector<int> lengths(n), formats(n);
    std::vector<Oid> types(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& s = params.slots_[i];
        // A null pointer is how libpq receives a NULL parameter.
        values[i] = s.null ? nullptr : s.value.data();
        lengths[i] = static_cast<int>(s.value.size());
        formats[i] = s.binary ? 1 : 0;
        types[i] = s.type;
    }
    // The cache is keyed by the text's address, so equal texts at two addresses are prepared
    // twice, under two names.
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        // The parameters' types are fixed by the first use (a null leaves its
        // type to the statement's text): each text binds the same types at
        // every use, and a value in text form reads as any type anyway.
        std::string name = "s" + std::to_string(prepared_.size());
        // A failed prepare caches nothing, so the next use prepares again.
        TV_TRY(checked(PQprepare(conn_.get(), name.c_str(), sql, static_cast<int>(n), types.data()), "prepare"));
        found = prepared_.emplace(sql, std::move(name)).first;
    }
    // The final 0 asks for every result column in text form.
    return checked(PQexecPrepared(conn_.get(), found->second.c_str(), static_cast<int>(n), values.data(),
                                  lengths.data(), formats.data(), 0),
                   "statement");
}

Status Connection::exec(std::string_view sql) {
    // Copied because a string_view need not end in a zero byte, which PQexec needs.
    std::string text(sql);
    TV_TRY(checked(PQexec(conn_.get(), text.c_str()), "statement"));
    return done();
}

Outcome<Transaction> Transaction::begin(Connection& conn, const char* begin) {
    TV_TRY(conn.exec(begin));
    return Transaction(conn);
}

Transaction::~Transaction() {
    // Rolls back unless commit() ran or the object was moved from.
    if (conn_ != nullptr) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
    Connection* conn = conn_;
    // conn_ is cleared before COMMIT, so the destructor sends no ROLLBACK whatever COMMIT returns.
    conn_ = nullptr;
    return conn->exec("COMMIT");
}

}  // namespace tv::server::pg
