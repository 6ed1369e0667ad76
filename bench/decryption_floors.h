// CBC decryption at 4 KiB on every AES path this CPU and build have, against the floors of the
// instructions themselves: AES-NI with eight blocks in flight, VAES with 256-bit and with 512-bit
// registers, each the rounds alone over independent blocks (no chain, no CBC step).
#pragma once

#include "crypto/aes/aes256_cbc.h"

namespace velmora::bench {

void PrintDecryptionFloors(const Aes256CbcKey& key, int repetitions);

}  // namespace velmora::bench
