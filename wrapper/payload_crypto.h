// The payload key rule and AES-256-GCM sealing of package payloads.
//
// Sealed blob: 12-byte nonce, ciphertext (as long as the plaintext), 16-byte tag.
// No associated data. Every function returns true on success; on failure err
// holds the reason and the output parameter keeps its previous content.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace lumra {

using PayloadKey = std::array<unsigned char, 32>;

constexpr std::size_t kGcmNonceBytes = 12;
constexpr std::size_t kGcmTagBytes = 16;
constexpr std::size_t kSealOverheadBytes = kGcmNonceBytes + kGcmTagBytes;

// Name of the file, beside the loaded module, that holds the default key text.
constexpr const char* kDefaultKeyFileName = "lumra_wrapper.key";

// Where the default key text is read from: kDefaultKeyFileName in the
// directory of the binary (module, program) that holds this code.
std::string default_key_file_path();

// Key text: $LUMRA_KEY when set and not empty, else the first line of the
// default key file. Its first min(length, 32) bytes fill key, zero-padded.
// Fails (key untouched) only when neither gives a key text. err is cleared on
// success.
bool load_database_key(PayloadKey& key, std::string& err);

// Seals plaintext under key with a fresh random nonce into blob.
// On success err is left as the caller passed it.
bool aead_encrypt(const PayloadKey& key, const std::string& plaintext, std::string& blob,
                  std::string& err);

// Seals in place: buf holds kGcmNonceBytes bytes of room, then the plaintext.
// On success the room holds the nonce, the plaintext is encrypted where it
// lies and the tag is appended; on failure buf is unspecified.
bool aead_seal_in_place(const PayloadKey& key, std::string& buf, std::string& err);

// Opens a sealed blob into plaintext; a wrong key or any altered byte gives
// "AES-GCM decrypt failed". On success err is left as the caller passed it.
bool aead_decrypt(const PayloadKey& key, const std::string& blob, std::string& plaintext,
                  std::string& err);

// Opens a sealed blob piece by piece (pieces of at most kOpenPieceBytes),
// handing each decrypted piece to sink, which answers false to be given no
// more; the rest is still decrypted, to check the tag. The pieces are not
// authentic until this returns true: the caller keeps them to itself until
// then. Fails with the texts of aead_decrypt; err is untouched on success.
constexpr std::size_t kOpenPieceBytes = 1048576;
bool aead_open_pieces(const PayloadKey& key, const std::string& blob,
                      const std::function<bool(const char*, std::size_t)>& sink, std::string& err);

}  // namespace lumra
