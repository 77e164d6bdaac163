#pragma once
// Decryption of the passwords older versions of the backup product stored:
// AES-128-CBC with a zero vector over byte arrays, and over texts in the
// two-digit and four-digit percent forms, with the process-wide default key.

#include "platform/Exception.h"

#include <QByteArray>
#include <QString>

QUORVEX_DECLARE_EXCEPTION(ESecEnc, Exception);

// The key as exactly p_nBits / 4 upper-case hex digits: an odd text gets a
// "0" appended, pairs are read until the first one that is not hexadecimal,
// and bytes not filled are zero.
QByteArray NormalizeHexKey(const QByteArray &p_KeyText, int p_nBits);

// AES-128-CBC decryption, zero vector, no padding removed. Raises ESecEnc
// "Key error.", "Wrong message length." or "DeCrypt error.".
QByteArray DecryptBytes(const QByteArray &p_Data, const QByteArray &p_KeyText);

// A two-digit percent text decrypted with the default key, read in the ANSI
// code page and trimmed of blanks and control characters. Raises ESecEnc.
QByteArray DecryptPercentAnsi(const QByteArray &p_Text);

// A four-digit percent text decrypted with p_KeyText (the default key when
// empty), read as UTF-16LE up to its first zero character. Raises ESecEnc.
QString DecryptPercentUnicode(const QString &p_strText, const QByteArray &p_KeyText = QByteArray());

// A text in either percent form decrypted, or p_strDefault when it has no
// "%" or cannot be decrypted. Never raises.
QString DecryptValue(const QString &p_strText, const QString &p_strDefault,
                     const QByteArray &p_KeyText = QByteArray());

// The default key made from the stored key text: each hex digit XORed with a
// fixed constant, the digits in reverse order.
QByteArray BuildDefaultKey();

// The stored key text (256 hex digits) behind the default key. The program
// carries one; a host that stored its passwords under another sets it here
// before start-up. An empty text restores the built-in one. Returns false,
// keeping the old text, for a text that is not 256 hex digits.
bool SetDefaultKeySource(const QByteArray &p_HexText);

// The key built by the start-up step (empty before it and after shutdown).
QByteArray DefaultKey();

// Start-up builds the default key; shutdown wipes it.
void RndCryptStartup();
void RndCryptShutdown();
