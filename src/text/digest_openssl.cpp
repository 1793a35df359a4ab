/*
 * Computes MD5, SHA-1, SHA-256 and SHA-512 through OpenSSL and gives the results as hexadecimal
 * text. The one-shot functions go through digest_hex, which reuses a context of the calling
 * thread, while Sha512 owns a context for text that arrives in pieces. Both take their algorithms
 * from one shared table filled at first use. With Sha512 the order is: construct, update as often
 * as needed, then hex once.
 */
#include "text/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace text {
namespace {

// Algorithms are looked up once: an implicit lookup at every digest costs more than hashing a
// small text. Fetched algorithms may be shared by every thread.
const EVP_MD* fetch(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) throw std::runtime_error(std::string("no digest algorithm ") + name);
    return md;
}

// The four are fetched together, so a missing MD5 makes even sha256_hex throw.
struct Algorithms {
    const EVP_MD* md5 = fetch("MD5");
    const EVP_MD* sha1 = fetch("SHA1");
    const EVP_MD* sha256 = fetch("SHA256");
    const EVP_MD* sha512 = fetch("SHA512");
};

const Algorithms& algorithms() {
    // Concurrent first calls wait for one initialization; when a fetch throws, the next call tries
    // again.
    static const Algorithms all;
    return all;
}

struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One digest context per thread, reused for every one-shot digest.
std::string_view digest_hex(const EVP_MD* md, std::string_view data, HexDigest& out) {
    thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // The init starts the reused context afresh, so nothing of an earlier or failed digest carries
    // over.
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), bytes, &n) != 1)
        throw std::runtime_error("digest failed");
    return detail::hex_text(bytes, n, out);
}

}  // namespace

std::string_view md5_hex(std::string_view data, HexDigest& out) { return digest_hex(algorithms().md5, data, out); }
std::string_view sha1_hex(std::string_view data, HexDigest& out) { return digest_hex(algorithms().sha1, data, out); }
std::string_view sha256_hex(std::string_view data, HexDigest& out) { return digest_hex(algorithms().sha256, data, out); }
std::string_view sha512_hex(std::string_view data, HexDigest& out) { return digest_hex(algorithms().sha512, data, out); }

bool constant_time_equal(std::string_view a, std::string_view b) {
    // The time may depend on the lengths, but not on where texts of equal length differ.
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Sha512::Sha512() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), algorithms().sha512, nullptr) != 1) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // freed here.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
        throw std::runtime_error("digest failed");
    }
}

Sha512::~Sha512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha512::update(std::string_view data) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

std::string Sha512::hex() {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), bytes, &n);
    HexDigest out;
    // Copied into a string while the local `out` still exists.
    return std::string(detail::hex_text(bytes, n, out));
}

}  // namespace text
