# Turns a known-answer table into a C++ header holding its text, so the tests carry their
# data with them (also into a Windows test run, where the source tree's paths mean nothing).
# Called as: cmake -DINPUT=file.tsv -DOUTPUT=file.h -DNAME=identifier -P embed_vectors.cmake
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#pragma once\ninline constexpr const char ${NAME}[] = R\"velmora_tsv(${content})velmora_tsv\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
