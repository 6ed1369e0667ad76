// The package by its name from CommonJS, as a program on Node 18 requires it: package_test.mjs
// runs this file beside a node_modules/velmora that is the package, with require() of an ES
// module turned off as Node 18 has it. It prints the names and a ciphertext of each entry, the
// CommonJS one and the one import() gives, for the test to hold against the ES module's.
"use strict";
const assert = require("node:assert/strict");
const velmora = require("velmora");

async function main() {
  const key = await velmora.createKey({ deviceId: "Gerät-42", userText: "Zoë" });
  const ciphertext = key.encrypt("Grüße");
  assert.equal(key.decrypt(ciphertext), "Grüße");
  assert.throws(() => key.encrypt("a\0b"), (error) => error instanceof velmora.ZeroByteError &&
    error instanceof velmora.RefusedError && error instanceof velmora.VelmoraError && error.code === 5);
  assert.throws(() => key.encrypt("\uD800"), velmora.RefusedError);
  key.destroy();
  assert.throws(() => key.encrypt("x"), velmora.NotAKeyError);
  // Only the entry is the package's interface: its files are not reached by name.
  for (const file of ["velmora/velmora_core.cjs", "velmora/index.cjs", "velmora/package.json"]) {
    assert.throws(() => require(file), { code: "ERR_PACKAGE_PATH_NOT_EXPORTED" }, file);
  }
  const imported = await import("velmora");
  assert.notEqual(imported.createKey, velmora.createKey, "import() gave the CommonJS entry");
  const other = await imported.createKey({ deviceId: "Gerät-42", userText: "Zoë" });
  const importedCiphertext = other.encrypt("Grüße");
  other.destroy();
  console.log(JSON.stringify({ names: Object.keys(velmora), ciphertext, importedCiphertext }));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
