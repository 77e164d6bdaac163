#pragma once
// Encryption of entries while they are written: the classic zip cipher with
// its 12-byte header, and WinZip AES (salt and verifier before the data, a
// 10-byte authentication code after it, method 99 with the real method in
// the AES extra field).
//
// One TZipWriteEncryption lives in the writer and is set up again for every
// entry; nothing of an entry's keys survives the entry.

#include "archive/ZipClassicCrypt.h"
#include "platform/AesLib.h"
#include "services/AESEncryption.h"

#include <QByteArray>
#include <cstdint>
#include <functional>

class TObject;
class TStream;
class TZipHeaderInfo;

enum TAESKeyLength : uint8_t { aesKL128, aesKL192, aesKL256 };

// Key mode of the AES library for a key length: 1, 2 or 3.
inline int AesKeyMode(TAESKeyLength p_Length) { return int(p_Length) + 1; }

// Replaces the built-in encryption of each data buffer.
using TEncryptEvent = std::function<void(TObject *Sender, uint8_t *buffer, int32_t length, const QByteArray &Password)>;

enum class TZipEntryCipher : uint8_t { None, Classic, Aes };

// Bytes of the AES extra field that the local header gains when an AES entry's
// header is rewritten after its data; single-file output reserves them in
// front of the salt.
inline constexpr int AES_HEADER_PLACEHOLDER = 11;
inline constexpr int CLASSIC_HEADER_SIZE = 12;

// CRC-32 of a whole input, read in 1 MiB steps from memory (p_Memory not
// null) or from the stream, which is positioned back to 0 afterwards.
uint32_t ComputeInputCrc(const uint8_t *p_Memory, int64_t p_nMemoryLength, TStream *p_Input);

class TZipWriteEncryption
{
public:
    // Chooses the cipher of the next entry and prepares its keys: none for a
    // folder or an empty password; AES when asked for, else the classic
    // cipher. For AES the salt is new and the key and verifier are derived
    // here.
    void Begin(const QByteArray &p_Password, bool p_bUseAES, TAESKeyLength p_KeyLength, bool p_bFolder);
    // Forgets the entry's keys.
    void End();

    TZipEntryCipher Cipher() const { return f_Cipher; }
    bool Active() const { return f_Cipher != TZipEntryCipher::None; }
    int KeyMode() const { return f_nKeyMode; }
    const TAESHdr &AesHeader() const { return f_CurrAesHeader; }

    // Bytes of the data area before and after the data: 12 and 0 for the
    // classic cipher; salt plus verifier (10, 14, 18) and 10 for AES.
    int HeaderSize() const;
    int TrailerSize() const;

    // Writes the encryption header straight to the entry's stream. The
    // classic header's last two bytes are the top bytes of p_nCrc; the
    // classic keys start from the password here. With AES and
    // p_bPlaceholder the header is preceded by AES_HEADER_PLACEHOLDER zero
    // bytes. Returns the bytes written.
    int WriteHeader(TStream &S, uint32_t p_nCrc, bool p_bPlaceholder);

    // Encrypts a data buffer in place: through the handler when one is set,
    // else with the entry's cipher.
    void EncryptBuffer(uint8_t *v_Buffer, uint32_t p_nLength, TObject *p_Sender = nullptr);
    // The classic cipher over a buffer, the keys moving on.
    void encrypt_buff(uint8_t *v_Buffer, int64_t p_nLength);

    // Appends the AES authentication code; nothing for the classic cipher.
    // Returns the bytes written.
    int WriteTrailer(TStream &S);

    // Marks an entry as encrypted: flag bit 0, compressed_size the whole
    // data area (header, p_nDataSize bytes of data, trailer) and, for AES,
    // method 99 with the method used and the key mode in the AES field of
    // vendor version 2, whose CRC field is 0: the authentication code checks
    // the data, and a CRC of the plaintext would tell about it.
    void FinishEntry(TZipHeaderInfo &v_Entry, uint64_t p_nDataSize) const;

    void SetOnEncrypt(TEncryptEvent p_Handler) { f_OnEncrypt = std::move(p_Handler); }
    const TEncryptEvent &OnEncrypt() const { return f_OnEncrypt; }

private:
    TZipEntryCipher f_Cipher = TZipEntryCipher::None;
    int f_nKeyMode = 0;
    QByteArray f_Password;
    DecryptKey f_Keys = {};
    Tfcrypt_ctx f_CurrContext;
    TAESHdr f_CurrAesHeader;
    TEncryptEvent f_OnEncrypt;
};
