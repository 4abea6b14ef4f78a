/*
 * Checks the key agreement and the encryption that protect secrets on their way to the service.
 * Two KeyExchange objects swap public keys and must derive equal keys, which then encrypt and
 * decrypt test strings. The rest feeds in bad input: peer keys outside the accepted range, wrong
 * keys, cut ciphertext and a short IV. Results are optional-like, so a refusal shows up as an
 * empty result.
 */
#include "secret/session_crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkdesk {
namespace {

// The last byte of the prime is 0xFF, so subtracting up to 255 needs no borrow: minus 2 gives 0xFD
// and leaves the other bytes alone.
std::vector<unsigned char> prime_bytes(int minus) {
  // The 1024-bit group prime of RFC 2409, minus a small number.
  static const char* kHex =
      "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
      "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
      "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
  std::vector<unsigned char> out;
  for (size_t i = 0; kHex[i]; i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(kHex + i, 2), nullptr, 16)));
  out.back() = static_cast<unsigned char>(out.back() - minus);
  return out;
}

TEST(SessionCrypto, BothSidesDeriveTheSameKey) {
  for (int round = 0; round < 8; ++round) {
    auto a = KeyExchange::create();
    auto b = KeyExchange::create();
    ASSERT_TRUE(a && b);
    // An upper bound, not an exact size, so a public key with fewer bytes passes as well.
    EXPECT_LE(a->public_key().size(), 128u);
    auto ka = a->agree(b->public_key());
    auto kb = b->agree(a->public_key());
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(ka->bytes, kb->bytes);
    auto c = KeyExchange::create();
    EXPECT_NE(c->agree(a->public_key())->bytes, ka->bytes);
  }
}

TEST(SessionCrypto, RejectsWeakPeerKeys) {
  auto kx = KeyExchange::create();
  ASSERT_TRUE(kx);
  struct Case {
    const char* name;
    std::vector<unsigned char> peer;
  };
  const Case cases[] = {
      {"empty", {}},
      {"zero", {0}},
      {"one", {0, 0, 1}},
      {"p-1", prime_bytes(1)},
      {"p", prime_bytes(0)},
      {"longer than the prime", std::vector<unsigned char>(129, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(kx->agree(c.peer));
  }
  // With p-1 refused above, p-2 is the largest value that must still be accepted, which pins the
  // upper bound from both sides.
  EXPECT_TRUE(kx->agree(prime_bytes(2)));
}

TEST(SessionCrypto, SecretsRoundTrip) {
  auto a = KeyExchange::create();
  auto b = KeyExchange::create();
  auto key = a->agree(b->public_key());
  auto other = b->agree(KeyExchange::create()->public_key());
  ASSERT_TRUE(key && other);
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 100u}) {
    SCOPED_TRACE(len);
    const std::string plain(len, 'x');
    auto enc = encrypt_secret(*key, plain);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->iv.size(), 16u);
    // Padding always adds 1 to 16 bytes: 15 bytes give 16, while 16 bytes give 32.
    EXPECT_EQ(enc->ciphertext.size(), (len / 16 + 1) * 16);
    auto dec = decrypt_secret(*key, enc->iv, enc->ciphertext);
    ASSERT_TRUE(dec);
    EXPECT_TRUE(*dec == plain);
    auto wrong = decrypt_secret(*other, enc->iv, enc->ciphertext);
    // A wrong key can by chance produce valid padding, so a successful decryption is allowed as
    // long as the text differs.
    EXPECT_TRUE(!wrong || *wrong != plain);
  }
}

TEST(SessionCrypto, DamagedCiphertextFailsCleanly) {
  auto a = KeyExchange::create();
  auto key = a->agree(KeyExchange::create()->public_key());
  auto enc = encrypt_secret(*key, "a secret of some forty-odd bytes, say");
  ASSERT_TRUE(enc);
  for (size_t n = 0; n < enc->ciphertext.size(); ++n) {
    std::vector<unsigned char> cut(enc->ciphertext.begin(), enc->ciphertext.begin() + n);
    (void)decrypt_secret(*key, enc->iv, cut);  // must not crash; result is unspecified
    // Only lengths of zero or off a block boundary must fail; a cut at 16 or 32 may happen to end
    // in valid padding.
    if (n % 16 != 0 || n == 0) {
      EXPECT_FALSE(decrypt_secret(*key, enc->iv, cut)) << n;
    }
  }
  EXPECT_FALSE(decrypt_secret(*key, std::vector<unsigned char>(15), enc->ciphertext));
}

}  // namespace
}  // namespace larkdesk
