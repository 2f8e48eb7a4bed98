/*
 * Picks the 32-byte payload key and seals and opens blobs with AES-256-GCM through OpenSSL's EVP
 * interface. The whole-string calls sit on two workers: aead_encrypt lays out nonce room and text
 * in one buffer for aead_seal_in_place, and aead_decrypt gathers the pieces that aead_open_pieces
 * hands to its sink. Both build their result in a local string and move it out only on success.
 * The sealing and opening calls share no state: the caller passes the key in, and each worker
 * makes its own cipher context.
 */
#include "payload_crypto.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace lumra {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The cipher's update call counts in a signed 32-bit int.
constexpr std::size_t kMaxCipherBytes = static_cast<std::size_t>(INT_MAX);

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// First line of the default key file; false when it is missing or empty.
bool read_default_key_text(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  if (line.empty()) return false;
  text = std::move(line);
  return true;
}

}  // namespace

std::string default_key_file_path() {
  Dl_info info{};
  std::string dir = ".";
  if (dladdr(reinterpret_cast<void*>(&default_key_file_path), &info) && info.dli_fname) {
    std::string self = info.dli_fname;
    auto slash = self.rfind('/');
    // "/opt/a/lib.so" gives "/opt/a"; for "/lib.so" the slash at 0 is kept, since an empty dir
    // would make dir.back() below undefined.
    if (slash != std::string::npos) dir = self.substr(0, slash == 0 ? 1 : slash);
  }
  if (dir.back() != '/') dir += '/';
  return dir + kDefaultKeyFileName;
}

bool load_database_key(PayloadKey& key, std::string& err) {
  std::string text;
  const char* env = std::getenv("LUMRA_KEY");
  if (env && *env) {
    text = env;
  } else {
    // No key is built in: without LUMRA_KEY the deployment's key file decides.
    const std::string path = default_key_file_path();
    if (!read_default_key_text(path, text)) {
      err = "no payload key: LUMRA_KEY is unset and no key file at: " + path;
      return false;
    }
  }
  // Filling first leaves zeros behind a short text: 5 bytes of text are followed by 27 zeros,
  // while a 40-byte text loses its last 8.
  key.fill(0);
  std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
  err.clear();
  return true;
}

bool aead_seal_in_place(const PayloadKey& key, std::string& buf, std::string& err) {
  // Keeps the subtraction that gives n from wrapping below zero.
  if (buf.size() < kGcmNonceBytes) {
    err = "AES-GCM encrypt failed";
    return false;
  }
  unsigned char* nonce = bytes(buf);
  // GCM breaks down when a nonce repeats under one key, so each seal draws a new one.
  if (RAND_bytes(nonce, kGcmNonceBytes) != 1) {
    err = "RAND_bytes failed";
    return false;
  }
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    err = "EVP_CIPHER_CTX_new failed";
    return false;
  }
  const std::size_t n = buf.size() - kGcmNonceBytes;
  unsigned char* text = bytes(buf) + kGcmNonceBytes;
  unsigned char tag[kGcmTagBytes];
  int len = 0;
  // The size test comes first because n is later cast to int; the nonce length must be set before
  // the call that passes the nonce.
  bool ok = n <= kMaxCipherBytes &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1;
  // GCM is a stream mode: the ciphertext is exactly as long as the text and
  // Final adds no bytes.
  if (ok && n > 0)
    ok = EVP_EncryptUpdate(ctx.get(), text, &len, text, static_cast<int>(n)) == 1 &&
         len == static_cast<int>(n);
  // The tag can be read only after Final.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), text + n, &len) == 1 && len == 0 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, tag) == 1;
  if (!ok) {
    err = "AES-GCM encrypt failed";
    return false;
  }
  // The append may move the buffer, so nonce and text must not be used after it.
  buf.append(reinterpret_cast<const char*>(tag), sizeof tag);
  return true;
}

bool aead_encrypt(const PayloadKey& key, const std::string& plaintext, std::string& blob,
                  std::string& err) {
  std::string sealed;
  sealed.reserve(kSealOverheadBytes + plaintext.size());
  sealed.assign(kGcmNonceBytes, '\0');
  sealed.append(plaintext);
  if (!aead_seal_in_place(key, sealed, err)) return false;
  blob = std::move(sealed);
  return true;
}

bool aead_open_pieces(const PayloadKey& key, const std::string& blob,
                      const std::function<bool(const char*, std::size_t)>& sink, std::string& err) {
  if (blob.size() < kSealOverheadBytes) {
    err = "ciphertext blob too short";
    return false;
  }
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    err = "EVP_CIPHER_CTX_new failed";
    return false;
  }
  // A 100-byte blob has n = 72: ciphertext at offsets 12 to 83, tag from 84.
  const std::size_t n = blob.size() - kSealOverheadBytes;
  unsigned char tag[kGcmTagBytes];
  std::memcpy(tag, blob.data() + kGcmNonceBytes + n, kGcmTagBytes);
  bool ok = n <= kMaxCipherBytes &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(blob)) == 1;
  // The 16 extra bytes also give Final a valid buffer when n is 0.
  std::unique_ptr<unsigned char[]> piece(new unsigned char[std::min(n, kOpenPieceBytes) + 16]);
  const unsigned char* in = bytes(blob) + kGcmNonceBytes;
  bool wanted = true;
  for (std::size_t done = 0; ok && done < n;) {
    const std::size_t take = std::min(n - done, kOpenPieceBytes);
    int len = 0;
    ok = EVP_DecryptUpdate(ctx.get(), piece.get(), &len, in + done, static_cast<int>(take)) == 1;
    // A sink that has declined gets no more calls, but the loop goes on because the tag covers the
    // whole ciphertext.
    if (ok && wanted && len > 0)
      wanted = sink(reinterpret_cast<const char*>(piece.get()), static_cast<std::size_t>(len));
    done += take;
  }
  int len = 0;
  // Final compares the tag, so the expected one must be set before it.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), piece.get(), &len) == 1 && len == 0;
  if (!ok) {
    err = "AES-GCM decrypt failed";
    return false;
  }
  return true;
}

bool aead_decrypt(const PayloadKey& key, const std::string& blob, std::string& plaintext,
                  std::string& err) {
  std::string out;
  // For a shorter blob the subtraction would wrap and ask for a huge reserve; aead_open_pieces
  // reports that error.
  if (blob.size() >= kSealOverheadBytes) out.reserve(blob.size() - kSealOverheadBytes);
  const bool ok = aead_open_pieces(
      key, blob,
      [&out](const char* data, std::size_t size) {
        out.append(data, size);
        return true;
      },
      err);
  // Drops the text already gathered when the tag proves wrong.
  if (!ok) return false;
  plaintext = std::move(out);
  return true;
}

}  // namespace lumra
