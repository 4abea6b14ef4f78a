#pragma once
// The "dh-ietf1024-sha256-aes128-cbc-pkcs7" transport encryption of the Secret Service: a
// Diffie-Hellman exchange over the 1024-bit group of RFC 2409 (generator 2), HKDF-SHA256 of
// the shared secret (no salt, no info) to an AES-128 key, and AES-128-CBC with PKCS#7 padding
// for each secret. Pure computation over OpenSSL; no I/O.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkdesk {

inline constexpr const char* kDhAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

/// The AES-128 key of one session; wiped when destroyed.
struct SessionKey {
  std::array<unsigned char, 16> bytes{};
  SessionKey() = default;
  SessionKey(const SessionKey&) = default;
  SessionKey& operator=(const SessionKey&) = default;
  ~SessionKey();
};

/// One side of the key exchange: a fresh private key and its public key. The private key is
/// wiped when the object is destroyed.
class KeyExchange {
 public:
  /// A new private key; nullptr when the random generator fails.
  static std::unique_ptr<KeyExchange> create();
  ~KeyExchange();
  KeyExchange(const KeyExchange&) = delete;
  KeyExchange& operator=(const KeyExchange&) = delete;

  /// Our public key, big-endian without leading zero bytes (as sent to the service).
  const std::vector<unsigned char>& public_key() const { return public_key_; }

  /// The key shared with the peer whose public key is `peer` (big-endian, any length). Nullopt
  /// when `peer` is not a valid public key of the group (0, 1, p-1, p or larger, or empty).
  std::optional<SessionKey> agree(const std::vector<unsigned char>& peer) const;

 private:
  KeyExchange() = default;
  struct State;
  std::unique_ptr<State> state_;
  std::vector<unsigned char> public_key_;
};

struct EncryptedSecret {
  std::vector<unsigned char> iv;          // 16 random bytes
  std::vector<unsigned char> ciphertext;  // whole blocks
};

/// Encrypts `plain` under a fresh random IV; nullopt when OpenSSL fails.
std::optional<EncryptedSecret> encrypt_secret(const SessionKey& key, std::string_view plain);

/// Decrypts a secret; nullopt when the IV is not 16 bytes, the ciphertext is not whole blocks
/// or the padding is wrong.
std::optional<std::string> decrypt_secret(const SessionKey& key,
                                          const std::vector<unsigned char>& iv,
                                          const std::vector<unsigned char>& ciphertext);

}  // namespace larkdesk
