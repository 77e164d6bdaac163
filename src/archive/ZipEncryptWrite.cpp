/*
 * Prepares and writes the encryption of one zip entry at a time. Begin picks the classic cipher or
 * AES from the password and flags, and for AES it generates the salt and derives the key. Writing
 * then follows a fixed order: WriteHeader before any data, EncryptBuffer over each data chunk in
 * stream order, WriteTrailer after the last chunk, and FinishEntry to set the entry's flag, sizes
 * and method. End wipes the state and is called first by Begin. ComputeInputCrc supplies the CRC
 * that the classic header needs before the data is written.
 */
#include "archive/ZipEncryptWrite.h"

#include "archive/Crc32.h"
#include "archive/ZipRecords.h"
#include "platform/Stream.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <vector>

uint32_t ComputeInputCrc(const uint8_t *p_Memory, int64_t p_nMemoryLength, TStream *p_Input)
{
    // Memory is hashed in 1 MiB slices, and a stream is read through a 1 MiB buffer.
    constexpr int64_t step = 1024 * 1024;
    uint32_t crc = 0;
    if (p_Memory) {
        for (int64_t done = 0; done < p_nMemoryLength; done += step)
            UpdateCrc32(crc, p_Memory + done, std::min(step, p_nMemoryLength - done));
        return crc;
    }
    // With neither memory nor a stream, the CRC is 0.
    if (!p_Input)
        return 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(step));
    p_Input->Seek(0, soBeginning);
    for (;;) {
        const int32_t got = p_Input->Read(buffer.data(), int32_t(step));
        if (got <= 0)
            break;
        UpdateCrc32(crc, buffer.data(), got);
    }
    // The stream is rewound before and after, so the caller reads the data again from its start.
    p_Input->Seek(0, soBeginning);
    return crc;
}

void TZipWriteEncryption::Begin(const QByteArray &p_Password, bool p_bUseAES, TAESKeyLength p_KeyLength,
                                bool p_bFolder)
{
    // Clearing first means a folder or an empty password leaves no cipher behind from the previous
    // entry.
    End();
    if (p_Password.isEmpty() || p_bFolder)
        return;
    f_Password = p_Password;
    if (!p_bUseAES) {
        f_Cipher = TZipEntryCipher::Classic;
        return;
    }
    // AES is always written in the one AES form that readers know; the
    // mixed form (classic header, AES data, plain method) could not be read
    // back by anyone.
    f_Cipher = TZipEntryCipher::Aes;
    f_nKeyMode = AesKeyMode(p_KeyLength);
    // A fresh salt per Begin gives each entry its own derived key; fcrypt_init_d fills the
    // verifier.
    f_CurrAesHeader.PW_Ver = {};
    GenerateAesSalt(f_CurrAesHeader, f_nKeyMode);
    fcrypt_init_d(f_nKeyMode, reinterpret_cast<const uint8_t *>(f_Password.constData()),
                  uint32_t(f_Password.size()), f_CurrAesHeader.Salt.data(), f_CurrAesHeader.PW_Ver.data(),
                  f_CurrContext);
}

void TZipWriteEncryption::End()
{
    f_Cipher = TZipEntryCipher::None;
    f_nKeyMode = 0;
    // The password bytes are overwritten before the buffer is released.
    f_Password.fill('\0');
    f_Password.clear();
    f_Keys = {};
    f_CurrContext.Clear();
    f_CurrAesHeader = TAESHdr();
}

int TZipWriteEncryption::HeaderSize() const
{
    switch (f_Cipher) {
    case TZipEntryCipher::Classic:
        return CLASSIC_HEADER_SIZE;
    case TZipEntryCipher::Aes:
        return AesSaltLength(f_nKeyMode) + AES_PWD_VER_LENGTH;
    default:
        return 0;
    }
}

int TZipWriteEncryption::TrailerSize() const
{
    return f_Cipher == TZipEntryCipher::Aes ? AES_MAC_LENGTH : 0;
}

int TZipWriteEncryption::WriteHeader(TStream &S, uint32_t p_nCrc, bool p_bPlaceholder)
{
    if (f_Cipher == TZipEntryCipher::Aes) {
        int written = 0;
        // The zeroed placeholder counts in the return value but not in HeaderSize.
        if (p_bPlaceholder) {
            const uint8_t room[AES_HEADER_PLACEHOLDER] = {};
            S.WriteBuffer(room, sizeof room);
            written = AES_HEADER_PLACEHOLDER;
        }
        return written + WriteAesSaltAndVerifier(f_CurrAesHeader, f_nKeyMode, S);
    }
    if (f_Cipher != TZipEntryCipher::Classic)
        return 0;

    // The keys restart from the password for each header, so every entry gets its own keystream.
    InitZipKeys(f_Keys, f_Password);
    // The ten leading bytes only have to be unpredictable; they come from
    // the system's secure source rather than a clock-seeded generator, which
    // would repeat them for entries written within the same tick.
    uint8_t header[CLASSIC_HEADER_SIZE];
    uint32_t random[3];
    QRandomGenerator::system()->fillRange(random);
    std::memcpy(header, random, 10);
    // The last two header bytes carry the upper 16 bits of the entry's CRC, so the CRC must be
    // known before the data is written.
    header[10] = uint8_t(p_nCrc >> 16);
    header[11] = uint8_t(p_nCrc >> 24);
    // Encrypting the header advances the keys, and the data then continues the same keystream.
    ZipEncryptBuffer(f_Keys, header, CLASSIC_HEADER_SIZE);
    S.WriteBuffer(header, CLASSIC_HEADER_SIZE);
    return CLASSIC_HEADER_SIZE;
}

void TZipWriteEncryption::encrypt_buff(uint8_t *v_Buffer, int64_t p_nLength)
{
    ZipEncryptBuffer(f_Keys, v_Buffer, p_nLength);
}

void TZipWriteEncryption::EncryptBuffer(uint8_t *v_Buffer, uint32_t p_nLength, TObject *p_Sender)
{
    if (f_Cipher == TZipEntryCipher::None || p_nLength == 0)
        return;
    // An installed callback replaces the built-in ciphers and receives the password.
    if (f_OnEncrypt) {
        f_OnEncrypt(p_Sender, v_Buffer, int32_t(p_nLength), f_Password);
        return;
    }
    if (f_Cipher == TZipEntryCipher::Aes)
        fcrypt_encrypt_d(v_Buffer, p_nLength, f_CurrContext);
    else
        encrypt_buff(v_Buffer, p_nLength);
}

int TZipWriteEncryption::WriteTrailer(TStream &S)
{
    if (f_Cipher != TZipEntryCipher::Aes)
        return 0;
    uint8_t mac[AES_MAC_LENGTH] = {};
    // The authentication code is final only after the last EncryptBuffer call.
    fcrypt_end_d(mac, f_CurrContext);
    WriteAesAuthCode(mac, S);
    return AES_MAC_LENGTH;
}

void TZipWriteEncryption::FinishEntry(TZipHeaderInfo &v_Entry, uint64_t p_nDataSize) const
{
    if (f_Cipher == TZipEntryCipher::None)
        return;
    v_Entry.Setgeneral_purpose_bit_flag(v_Entry.general_purpose_bit_flag() | ZIP_FLAG_ENCRYPTED);
    // The stored size also covers the encryption header and, for AES, the authentication code; for
    // the classic cipher it is the data plus CLASSIC_HEADER_SIZE.
    v_Entry.Setcompressed_size(p_nDataSize + uint64_t(HeaderSize()) + uint64_t(TrailerSize()));
    if (f_Cipher != TZipEntryCipher::Aes)
        return;
    // The real method is moved aside and replaced by the AES marker only once, and the key
    // strength is recorded with it.
    if (v_Entry.compression_method() != ZIP_METHOD_AES) {
        const uint16_t used = v_Entry.compression_method();
        v_Entry.Setcompression_method(ZIP_METHOD_AES);
        v_Entry.Setreal_compresssion_method(used);
        v_Entry.Setencryption_strength(uint8_t(f_nKeyMode));
    }
    // The CRC is stored as 0 for AES entries.
    v_Entry.Setcrc32(0);
}
