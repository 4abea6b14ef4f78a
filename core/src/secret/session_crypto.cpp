/*
 * Agrees on an AES-128 key by Diffie-Hellman and uses it to encrypt and decrypt single secrets.
 * create() draws the private exponent and computes the public key from it; agree() checks the
 * peer's number, raises it to that exponent and runs the result through HKDF. The SessionKey that
 * comes out is what encrypt_secret and decrypt_secret take. Failures are reported only as nullptr
 * or nullopt, without a reason.
 */
#include "session_crypto.hpp"

#include <algorithm>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace larkdesk {

// The key exchange's state holds these, so they live outside the anonymous namespace.
namespace session_crypto_detail {
// BN_clear_free overwrites the number before releasing it, so the private key and the shared
// secret are wiped on every exit path, early returns included.
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
}  // namespace session_crypto_detail

namespace {

constexpr size_t kPrimeBytes = 128;

using Bn = std::unique_ptr<BIGNUM, session_crypto_detail::BnDeleter>;
struct CtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

Bn prime() { return Bn(BN_get_rfc2409_prime_1024(nullptr)); }

std::vector<unsigned char> to_bytes(const BIGNUM* n) {
  std::vector<unsigned char> out(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}

}  // namespace

// Each copy of a key wipes its own bytes. OPENSSL_cleanse is used because a plain memset just
// before destruction may be optimised away.
SessionKey::~SessionKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

struct KeyExchange::State {
  Bn p;
  Bn priv;
};

// Defaulted here, not in the header, because unique_ptr can only delete State where the type is
// complete.
KeyExchange::~KeyExchange() = default;

std::unique_ptr<KeyExchange> KeyExchange::create() {
  std::unique_ptr<KeyExchange> kx(new KeyExchange());
  kx->state_ = std::make_unique<State>();
  State& s = *kx->state_;
  s.p = prime();
  s.priv = Bn(BN_secure_new());
  Bn pub(BN_new());
  Bn g(BN_new());
  std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_secure_new());
  if (!s.p || !s.priv || !pub || !g || !ctx) return nullptr;
  // Private key in [2, p-2].
  Bn range(BN_dup(s.p.get()));
  // BN_priv_rand_range gives 0 up to range-1, and adding 2 shifts that to 2..p-2. With p = 23 the
  // range is 20, the draw 0..19 and the key 2..21.
  if (!range || !BN_sub_word(range.get(), 3)) return nullptr;
  if (!BN_priv_rand_range(s.priv.get(), range.get()) || !BN_add_word(s.priv.get(), 2))
    return nullptr;
  if (!BN_set_word(g.get(), 2) ||
      !BN_mod_exp(pub.get(), g.get(), s.priv.get(), s.p.get(), ctx.get()))
    return nullptr;
  kx->public_key_ = to_bytes(pub.get());
  return kx;
}

std::optional<SessionKey> KeyExchange::agree(const std::vector<unsigned char>& peer) const {
  // The upper bound also keeps the size within int for BN_bin2bn. Shorter keys are fine, since a
  // number sent without its leading zeros reads the same.
  if (peer.empty() || peer.size() > kPrimeBytes) return std::nullopt;
  Bn y(BN_bin2bn(peer.data(), static_cast<int>(peer.size()), nullptr));
  Bn limit(BN_dup(state_->p.get()));
  Bn shared(BN_secure_new());
  std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_secure_new());
  if (!y || !limit || !shared || !ctx || !BN_sub_word(limit.get(), 1)) return std::nullopt;
  // 1 < y < p-1: the other values give a guessable shared secret.
  if (BN_cmp(y.get(), BN_value_one()) <= 0 || BN_cmp(y.get(), limit.get()) >= 0)
    return std::nullopt;
  if (!BN_mod_exp(shared.get(), y.get(), state_->priv.get(), state_->p.get(), ctx.get()))
    return std::nullopt;

  // The shared secret as a big-endian number padded to the size of the prime.
  std::array<unsigned char, kPrimeBytes> ikm{};
  // Both sides must hash the same 128 bytes, so a shared secret that happens to fit in 127 gets a
  // leading zero byte instead of a shorter input.
  if (BN_bn2binpad(shared.get(), ikm.data(), static_cast<int>(ikm.size())) < 0)
    return std::nullopt;

  // HKDF-SHA256 with an all-zero salt and empty info; the first 16 bytes are the AES key.
  std::array<unsigned char, 32> salt{};
  std::array<unsigned char, EVP_MAX_MD_SIZE> prk{};
  std::array<unsigned char, EVP_MAX_MD_SIZE> okm{};
  unsigned int prk_len = 0;
  unsigned int okm_len = 0;
  const unsigned char counter = 1;
  // The first HMAC is the extract step, keyed by the salt; the second is the first expand block,
  // which with empty info hashes just the counter byte. That block is 32 bytes, enough for the 16
  // needed, so there is no second round.
  bool ok = HMAC(EVP_sha256(), salt.data(), static_cast<int>(salt.size()), ikm.data(), ikm.size(),
                 prk.data(), &prk_len) != nullptr &&
            HMAC(EVP_sha256(), prk.data(), static_cast<int>(prk_len), &counter, 1, okm.data(),
                 &okm_len) != nullptr &&
            okm_len >= 16;
  std::optional<SessionKey> key;
  if (ok) {
    key.emplace();
    std::copy_n(okm.begin(), 16, key->bytes.begin());
  }
  OPENSSL_cleanse(ikm.data(), ikm.size());
  OPENSSL_cleanse(prk.data(), prk.size());
  OPENSSL_cleanse(okm.data(), okm.size());
  return key;
}

std::optional<EncryptedSecret> encrypt_secret(const SessionKey& key, std::string_view plain) {
  EncryptedSecret out;
  out.iv.resize(16);
  if (RAND_bytes(out.iv.data(), 16) != 1) return std::nullopt;
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.bytes.data(), out.iv.data()) != 1)
    return std::nullopt;
  // PKCS#7 adds 1 to 16 bytes, so this room is enough for any input: 20 bytes encrypt to 32, and
  // an empty secret to 16. The resize below cuts the buffer to what was written.
  out.ciphertext.resize(plain.size() + 16);
  int n1 = 0;
  int n2 = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.ciphertext.data(), &n1,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.ciphertext.data() + n1, &n2) != 1)
    return std::nullopt;
  out.ciphertext.resize(static_cast<size_t>(n1 + n2));
  return out;
}

std::optional<std::string> decrypt_secret(const SessionKey& key,
                                          const std::vector<unsigned char>& iv,
                                          const std::vector<unsigned char>& ciphertext) {
  // Padding makes even an empty secret one full block, so an empty ciphertext cannot be valid.
  if (iv.size() != 16 || ciphertext.empty() || ciphertext.size() % 16 != 0) return std::nullopt;
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.bytes.data(), iv.data()) != 1)
    return std::nullopt;
  std::string plain(ciphertext.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int n1 = 0;
  int n2 = 0;
  if (EVP_DecryptUpdate(ctx.get(), out, &n1, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + n1, &n2) != 1) {
    // Wrong padding shows up only in the final call, when earlier blocks may already be decrypted
    // into the buffer.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  // Wipe the tail (padding and spare room) before shrinking.
  size_t len = static_cast<size_t>(n1 + n2);
  OPENSSL_cleanse(plain.data() + len, plain.size() - len);
  plain.resize(len);
  return plain;
}

}  // namespace larkdesk
