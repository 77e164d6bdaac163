#pragma once
// PBKDF2 with HMAC-SHA1 (RFC 8018), made for the many short derivations of
// AES archives: each entry derives its keys anew, so the cost per call is
// what matters. The HMAC inner and outer states are computed once per call
// and every iteration is two SHA-1 compressions on them; the output blocks
// are independent chains and run side by side.

#include <cstddef>
#include <cstdint>

namespace pbkdf2 {

// How the SHA-1 compressions run. Best picks the processor's SHA instructions
// where it has them, else Portable.
enum class Sha1Kernel { Best, Portable, ShaNi };

// Whether this processor can run the kernel (Best and Portable always).
bool KernelAvailable(Sha1Kernel p_Kernel);

// Writes p_nOutLength derived bytes to v_Out. p_nIterations of 0 counts as 1.
// Asking for a kernel the processor lacks falls back to Portable.
void HmacSha1(const uint8_t *p_Password, size_t p_nPasswordLength, const uint8_t *p_Salt, size_t p_nSaltLength,
              uint32_t p_nIterations, uint8_t *v_Out, size_t p_nOutLength, Sha1Kernel p_Kernel = Sha1Kernel::Best);

} // namespace pbkdf2
