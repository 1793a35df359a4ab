// Message digests through the system's CNG (Windows).
#include "text/digest.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace text {
namespace {

[[noreturn]] void fail() { throw std::runtime_error("digest failed"); }

// An algorithm provider is opened once, for the whole program.
class Algorithm {
public:
    // Asks the provider for its digest length, so finish_hex needs no table of sizes.
    explicit Algorithm(LPCWSTR name) {
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&provider_, name, nullptr, 0)))
            throw std::runtime_error("no digest algorithm");
        DWORD got = 0;
        if (!BCRYPT_SUCCESS(::BCryptGetProperty(provider_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length_),
                                                sizeof length_, &got, 0)))
            fail();
    }
    BCRYPT_ALG_HANDLE provider() const { return provider_; }
    DWORD length() const { return length_; }

private:
    BCRYPT_ALG_HANDLE provider_ = nullptr;
    DWORD length_ = 0;
};

// Each provider is opened on the first call of its function, and the language makes racing threads
// wait for that one initialisation. If the constructor throws, the next call tries again.
const Algorithm& md5() { static const Algorithm a(BCRYPT_MD5_ALGORITHM); return a; }
const Algorithm& sha1() { static const Algorithm a(BCRYPT_SHA1_ALGORITHM); return a; }
const Algorithm& sha256() { static const Algorithm a(BCRYPT_SHA256_ALGORITHM); return a; }
const Algorithm& sha512() { static const Algorithm a(BCRYPT_SHA512_ALGORITHM); return a; }

// With no buffer passed for the hash object, CNG allocates the memory itself. The caller owns the
// handle and must destroy it.
BCRYPT_HASH_HANDLE new_hash(const Algorithm& algorithm) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.provider(), &hash, nullptr, 0, nullptr, 0, 0)))
        fail();
    return hash;
}

void hash_data(BCRYPT_HASH_HANDLE hash, std::string_view data) {
    while (!data.empty()) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), piece, 0)))
            fail();
        data.remove_prefix(piece);
    }
}

// The 64 bytes hold a SHA-512 digest, the longest of the four. Finishing ends the hash object's
// use but does not release it; its owner still has to.
std::string_view finish_hex(BCRYPT_HASH_HANDLE hash, const Algorithm& algorithm, HexDigest& out) {
    unsigned char bytes[64];
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash, bytes, algorithm.length(), 0))) fail();
    return detail::hex_text(bytes, algorithm.length(), out);
}

// A hash object of its own for each digest.
class HashHandle {
public:
    explicit HashHandle(const Algorithm& algorithm) : handle_(new_hash(algorithm)) {}
    ~HashHandle() { ::BCryptDestroyHash(handle_); }
    // A copy would destroy the same handle a second time.
    HashHandle(const HashHandle&) = delete;
    HashHandle& operator=(const HashHandle&) = delete;
    BCRYPT_HASH_HANDLE get() const { return handle_; }

private:
    BCRYPT_HASH_HANDLE handle_;
};

// Takes the accessor function as its parameter, not an Algorithm, so a provider is opened only
// once its digest is wanted. HashHandle releases the hash even when hashing or finishing throws.
template <const Algorithm& (*algorithm)()>
std::string_view digest_hex(std::string_view data, HexDigest& out) {
    const HashHandle hash(algorithm());
    hash_data(hash.get(), data);
    return finish_hex(hash.get(), algorithm(), out);
}

}  // namespace

std::string_view md5_hex(std::string_view data, HexDigest& out) { return digest_hex<md5>(data, out); }
std::string_view sha1_hex(std::string_view data, HexDigest& out) { return digest_hex<sha1>(data, out); }
std::string_view sha256_hex(std::string_view data, HexDigest& out) { return digest_hex<sha256>(data, out); }
std::string_view sha512_hex(std::string_view data, HexDigest& out) { return digest_hex<sha512>(data, out); }

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Every byte is compared whatever the earlier ones gave; volatile keeps the compiler from
    // ending the loop at the first difference.
    volatile unsigned char difference = 0;
    // The differences are gathered with OR, so a bit once set stays set and the result is zero
    // only if all bytes match.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The handle is kept as a void pointer, so the shared header needs no Windows types; the other
// members cast it back.
Sha512::Sha512() : ctx_(new_hash(sha512())) {}

Sha512::~Sha512() { ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_)); }

// Pieces must come in file order; how the data is split does not change the digest.
void Sha512::update(std::string_view data) { hash_data(static_cast<BCRYPT_HASH_HANDLE>(ctx_), data); }

// Call this once, after the last update: the hash object is created without the reusable flag, so
// it takes no more data afterwards. The destructor still releases it.
std::string Sha512::hex() {
    HexDigest out;
    return std::string(finish_hex(static_cast<BCRYPT_HASH_HANDLE>(ctx_), sha512(), out));
}

}  // namespace text
