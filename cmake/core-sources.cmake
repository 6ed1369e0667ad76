# The core's sources, relative to Velmora/: the static library every native program links
# (Velmora/CMakeLists.txt) and the WebAssembly module (web/CMakeLists.txt) are built from this
# one list. A new engine is a row of its family's table, its file, and a line here.
set(VELMORA_CORE_SOURCES
  context/cipher_context.cpp
  context/cipher_key.cpp
  context/device_identity.cpp
  context/key_calls.cpp
  context/key_derivation.cpp
  context/stack_depths.cpp
  crypto/aes/aes256_cbc.cpp
  crypto/aes/aes_bitsliced.cpp
  crypto/aes/aes_ni.cpp
  crypto/aes/aes_ssse3.cpp
  crypto/aes/aes_vaes.cpp
  crypto/codec/hex_armour.cpp
  crypto/codec/text_codec.cpp
  crypto/codec/zero_search.cpp
  crypto/runtime/cpu_features.cpp
  crypto/runtime/dead_stack_wipe.cpp
  crypto/runtime/secure_bytes.cpp
  crypto/sha256/sha256.cpp
  crypto/sha256/sha256_portable.cpp
  crypto/sha256/sha256_shani.cpp
)
