/*
 * Exercises the Rijndael reference API for decryption. RijndaelMakeKey builds a key schedule from
 * a hex key text. RijndaelBlockDecrypt then runs a cipher state in ECB or CBC mode over a length
 * given in bits and answers the number of bits processed. Misuse is reported through negative
 * error codes rather than exceptions, and the round count is checked against key and block
 * lengths.
 */
#include "services/rijndael_api_ref.h"

#include "services/CryptoTestSupport.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(rijndael_api_refTest, DecryptsTheStandardVectorsInEcb)
{
    // Key lengths of 128, 192 and 256 bits, each paired with a ciphertext that must decrypt to the
    // same plaintext block; the key length in bits is the hex digit count times four.
    const struct { const char *key, *cipher; } rows[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto &r : rows) {
        TRijndaelKey key;
        ASSERT_EQ(RijndaelMakeKey(&key, RIJNDAEL_DIR_DECRYPT, int(strlen(r.key)) * 4, r.key), RIJNDAEL_TRUE);
        TRijndaelCipher ecb;
        // ECB is set explicitly here, while the CBC test relies on the mode of a
        // default-constructed cipher state.
        ecb.mode = RIJNDAEL_MODE_ECB;
        const QByteArray in = QByteArray::fromHex(r.cipher);
        QByteArray out(16, '\0');
        // The length is given in bits, so 128 is one block, and the return value counts the bits
        // decrypted.
        EXPECT_EQ(RijndaelBlockDecrypt(&ecb, &key, reinterpret_cast<const uint8_t *>(in.constData()),
                                       reinterpret_cast<uint8_t *>(out.data()), 128),
                  128);
        EXPECT_EQ(out.toHex(), "00112233445566778899aabbccddeeff") << r.key;
    }
}

TEST(rijndael_api_refTest, CbcDecryptsInPlaceAndCountsWholeBlocks)
{
    const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    QByteArray plain(64, '\0');
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = char(i * 7);
    // Four whole blocks of ciphertext followed by four bytes that do not make a block.
    QByteArray data = cryptotest::CbcEncrypt(plain, key, iv) + QByteArray("tail");

    TRijndaelKey k;
    ASSERT_EQ(RijndaelMakeKey(&k, RIJNDAEL_DIR_DECRYPT, 128, key.toHex()), RIJNDAEL_TRUE);
    TRijndaelCipher cbc;
    // The IV goes into the cipher state; input and output pointers are the same, so decryption
    // runs in place.
    std::copy(iv.begin(), iv.end(), cbc.IV);
    auto *p = reinterpret_cast<uint8_t *>(data.data());
    // 68 bytes hold four whole blocks; the rest is left alone.
    EXPECT_EQ(RijndaelBlockDecrypt(&cbc, &k, p, p, 68 * 8), 512);
    EXPECT_EQ(data, plain + QByteArray("tail"));
}

TEST(rijndael_api_refTest, ReportsMisuseWithItsErrorCodes)
{
    const QByteArray hex128(32, 'a');
    TRijndaelKey key;
    // Key errors: a null instance and a direction other than encrypt or decrypt have codes of
    // their own. A 160-bit length, a non-hex digit and a key text shorter than the length asks for
    // all give RIJNDAEL_BAD_KEY_MAT.
    EXPECT_EQ(RijndaelMakeKey(nullptr, RIJNDAEL_DIR_DECRYPT, 128, hex128), RIJNDAEL_BAD_KEY_INSTANCE);
    EXPECT_EQ(RijndaelMakeKey(&key, 2, 128, hex128), RIJNDAEL_BAD_KEY_DIR);
    EXPECT_EQ(RijndaelMakeKey(&key, RIJNDAEL_DIR_DECRYPT, 160, QByteArray(40, 'a')), RIJNDAEL_BAD_KEY_MAT);
    EXPECT_EQ(RijndaelMakeKey(&key, RIJNDAEL_DIR_DECRYPT, 128, QByteArray(31, 'a') + QByteArray("g")), RIJNDAEL_BAD_KEY_MAT);
    EXPECT_EQ(RijndaelMakeKey(&key, RIJNDAEL_DIR_DECRYPT, 128, QByteArray(30, 'a')), RIJNDAEL_BAD_KEY_MAT);
    // RijndaelMakeKey uses the blockLen already stored in the key, and an invalid one makes it
    // answer -2.
    key.blockLen = 100;
    EXPECT_EQ(RijndaelMakeKey(&key, RIJNDAEL_DIR_DECRYPT, 128, hex128), -2);

    uint8_t buf[32] = {};
    TRijndaelKey dec;
    ASSERT_EQ(RijndaelMakeKey(&dec, RIJNDAEL_DIR_DECRYPT, 256, QByteArray(64, '1')), RIJNDAEL_TRUE);
    TRijndaelKey enc;
    ASSERT_EQ(RijndaelMakeKey(&enc, RIJNDAEL_DIR_ENCRYPT, 128, hex128), RIJNDAEL_TRUE);
    TRijndaelCipher ok, cfb, wide;
    cfb.mode = RIJNDAEL_MODE_CFB1;
    wide.blockLen = 256;
    // A default cipher state with the 256-bit decryption key succeeds. Each later call breaks one
    // condition (null cipher, null key, an encryption key, CFB1 mode, a 256-bit cipher block
    // length), and each gives RIJNDAEL_BAD_CIPHER_STATE.
    EXPECT_EQ(RijndaelBlockDecrypt(&ok, &dec, buf, buf, 256), 256);
    EXPECT_EQ(RijndaelBlockDecrypt(nullptr, &dec, buf, buf, 256), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(RijndaelBlockDecrypt(&ok, nullptr, buf, buf, 256), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(RijndaelBlockDecrypt(&ok, &enc, buf, buf, 256), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(RijndaelBlockDecrypt(&cfb, &dec, buf, buf, 256), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(RijndaelBlockDecrypt(&wide, &dec, buf, buf, 256), RIJNDAEL_BAD_CIPHER_STATE);

    // Rounds follow the larger of key and block length.
    EXPECT_EQ(RijndaelRounds(128, 256), 14);
    // A 192-bit key with 128-bit blocks needs 12 rounds; an unsupported block length such as 100
    // gives 0.
    EXPECT_EQ(RijndaelRounds(192, 128), 12);
    EXPECT_EQ(RijndaelRounds(128, 100), 0);
}

} // namespace
