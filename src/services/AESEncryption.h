#pragma once
// The pieces of the WinZip AES container around the encrypted data (salt,
// password verifier, authentication code) with their stream transfers and
// comparisons, and the decoding of stored passwords: the marked text forms,
// the AES blob under the master password and the master password's check
// value.

#include "platform/AesLib.h"
#include "platform/Stream.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

using TAESSalt = std::array<uint8_t, 16>;
using pwdver_array = std::array<uint8_t, 2>;

struct TAESHdr
{
    TAESSalt Salt = {};
    pwdver_array PW_Ver = {};
};

// The transfers and the salt generator take key modes 1, 2, 3 only and raise
// EAesError (AesSaltLength) for any other.

// Salt bytes of the mode, then the verifier. Returns the bytes the stream
// reports written (resp. read), as a 16-bit number; short transfers are left
// to the verifier and code checks of the callers.
uint16_t WriteAesSaltAndVerifier(const TAESHdr &p_Header, int p_nMode, TStream &p_Stream);
uint16_t ReadAesSaltAndVerifier(TAESHdr &v_Header, int p_nMode, TStream &p_Stream);

// The AES_MAC_LENGTH bytes of an authentication code.
void WriteAesAuthCode(const uint8_t *p_Code, TStream &p_Stream);
void ReadAesAuthCode(uint8_t *v_Code, TStream &p_Stream);

bool SameAesVerifier(const pwdver_array &p_A, const pwdver_array &p_B);
// Compares the first AES_MAC_LENGTH bytes of each.
bool SameAesAuthCode(const uint8_t *p_A, const uint8_t *p_B);

// A new salt for the mode's length; the verifier stays as it is.
void GenerateAesSalt(TAESHdr &v_Header, int p_nMode);

// SHA-1; finishing wipes the context.
class TSha1Ctx
{
public:
    TSha1Ctx();
    ~TSha1Ctx();
    TSha1Ctx(const TSha1Ctx &) = delete;
    TSha1Ctx &operator=(const TSha1Ctx &) = delete;

    void Begin();
    void Hash(const void *p_Data, uint32_t p_nCount);
    void End(uint8_t v_Digest[20]);

private:
    struct Impl;
    std::unique_ptr<Impl> f_pImpl;
};

// A stored password turned into the password, or rather a text whose first
// character is a marker: char 4 followed by the password, char 3 alone when
// none is stored, the input itself when it is a marker alone, empty when
// decoding failed. v_bFailed reports that the master password could not be
// obtained.
QString DecodeStoredPassword(const QString &p_strText, bool &v_bFailed, bool p_bPlainIfUnmarked);

// An unmarked stored text: the password of a legacy encrypted text (the
// two-digit percent form under the default key), else the text itself.
QString DecryptLegacyPassword(const QString &p_strText);

// Decrypts a blob of salt, verifier, authentication code and data with the
// UTF-8 bytes of p_strPassword. v_bFailed stays true, and v_Data empty,
// unless verifier and code both match.
void DecryptAesBlob(const QByteArray &p_Bytes, const QString &p_strPassword, int p_nMode, QByteArray &v_Data,
                    bool &v_bFailed);

// SHA-512 of the text's UTF-16LE bytes.
QByteArray PasswordDigest(const QString &p_strText);
// True when both are empty, else when the text's digest is p_Digest.
bool SameDigest(const QString &p_strText, const QByteArray &p_Digest);
// Checks a password against a check value of 16 salt bytes and the digest of
// the salt (as UTF-16LE text) followed by the password. True when both are
// empty.
bool VerifyMasterPassword(const QString &p_strPassword, const QByteArray &p_CheckValue);
