#pragma once
// WinZip-compatible AES file encryption: the four calls the archive engine and
// the password decoding make.
//
//   key derivation  PBKDF2-HMAC-SHA1 over password and salt, 1000 iterations,
//                   giving the AES key, the HMAC key and the 2-byte verifier;
//   data            AES in counter mode, the 16-byte counter little-endian and
//                   starting at 1, key stream made with AES-ECB;
//   authentication  HMAC-SHA1 over the encrypted bytes, cut to 10 bytes.
//
// The primitives come from libcrypto; its types stay out of this header.

#include "platform/Exception.h"

#include <cstdint>
#include <memory>

// Misuse of the library: a key mode other than 1, 2, 3, or a context used
// before fcrypt_init_d. Raised instead of an error code because no caller
// examines the results, and carrying on would write unprotected data.
QUORVEX_DECLARE_EXCEPTION(EAesError, Exception);

inline constexpr int AES_PWD_VER_LENGTH = 2;
inline constexpr int AES_MAC_LENGTH = 10;
inline constexpr int AES_MAX_SALT_LENGTH = 16;

// Salt length of a key mode: 8, 12 or 16 bytes for modes 1, 2, 3. Raises
// EAesError for any other mode.
int AesSaltLength(int p_nMode);
// AES key length in bytes of a key mode (16, 24, 32). Raises EAesError.
int AesKeyLength(int p_nMode);

// One encryption or decryption run. A default-constructed context is the
// cleared state the callers start from; fcrypt_init_d makes it ready and may
// be called again on a used context. Keys are wiped when the context is
// cleared, re-initialised or destroyed.
class Tfcrypt_ctx
{
public:
    Tfcrypt_ctx();
    ~Tfcrypt_ctx();
    Tfcrypt_ctx(const Tfcrypt_ctx &) = delete;
    Tfcrypt_ctx &operator=(const Tfcrypt_ctx &) = delete;

    // Back to the cleared state.
    void Clear();
    bool Ready() const;

    struct Impl;

private:
    std::unique_ptr<Impl> f_pImpl;

    friend int fcrypt_init_d(int, const uint8_t *, uint32_t, const uint8_t *, uint8_t *, Tfcrypt_ctx &);
    friend void fcrypt_encrypt_d(uint8_t *, uint32_t, Tfcrypt_ctx &);
    friend void fcrypt_decrypt_d(uint8_t *, uint32_t, Tfcrypt_ctx &);
    friend int fcrypt_end_d(uint8_t *, Tfcrypt_ctx &);
};

// Derives the keys for mode 1, 2 or 3 (128, 192, 256-bit AES) from the
// password bytes and the mode's salt, writes the 2-byte password verifier and
// readies the context. Returns 0. Raises EAesError for a bad mode.
int fcrypt_init_d(int p_nMode, const uint8_t *p_Password, uint32_t p_nPasswordLength, const uint8_t *p_Salt,
                  uint8_t *v_PwdVer, Tfcrypt_ctx &v_Ctx);

// Encrypt or decrypt in place; consecutive calls continue one stream.
void fcrypt_encrypt_d(uint8_t *v_Data, uint32_t p_nLength, Tfcrypt_ctx &v_Ctx);
void fcrypt_decrypt_d(uint8_t *v_Data, uint32_t p_nLength, Tfcrypt_ctx &v_Ctx);

// Writes the AES_MAC_LENGTH-byte authentication code of the bytes processed
// since fcrypt_init_d and clears the context. Returns AES_MAC_LENGTH.
int fcrypt_end_d(uint8_t *v_Mac, Tfcrypt_ctx &v_Ctx);
