// The WebAssembly build against the native bitsliced engine: a key's encode and decode per text
// byte at 16, 256 and 4096 bytes, through the npm package (what a caller pays: copies, the wipe
// of the buffers and of the shadow stack) and through the module's export alone, with the ratio
// of each to the native figure (velmora_key_bench, the same key and texts), from one run.
//   node web/bench.mjs PACKAGE_DIR NATIVE_BENCH [repetitions]
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [packageDir, nativeBench, repetitionsText = "5"] = process.argv.slice(2);
const repetitions = Number(repetitionsText);
const velmora = await import(pathToFileURL(join(packageDir, "index.js")));
const deviceId = "7806f85a-1b1a-453d-bb46-ca72aea6893a";
const key = await velmora.createKey({ deviceId, userText: "alice" });
// The package's one instance of the module (its core's export answers it), with the same key
// made through the export.
const m = await (await import(pathToFileURL(join(packageDir, "velmora_core.js")))).default();
const made = m._malloc(64);
m.HEAPU8.set(new TextEncoder().encode(deviceId + "alice"), made + 4);
if (m._velmora_web_create(made + 4, deviceId.length, made + 4 + deviceId.length, 5, made) !== 0) throw new Error("no key");
const address = m.HEAPU32[made >> 2];

function nsPerCall(work) {
  let calls = 0;
  const start = process.hrtime.bigint();
  let now = start;
  do {
    for (let i = 0; i < 64; ++i) work();
    calls += 64;
    now = process.hrtime.bigint();
  } while (now - start < 200_000_000n);
  return Number(now - start) / calls;
}
const best = (work) => Math.min(...Array.from({ length: repetitions }, () => nsPerCall(work)));

const native = new Map();
for (const line of execFileSync(nativeBench, ["--repetitions", String(repetitions)], { encoding: "utf8" }).trim().split("\n")) {
  const [size, direction, figure] = line.split(" ");
  native.set(`${size} ${direction}`, Number(figure));
}

console.log("ns per text byte, best of %d; ratios are WebAssembly over native bitsliced", repetitions);
const row = (...cells) => console.log(cells.map((cell, i) => (i < 2 ? String(cell).padEnd(6) : String(cell).padStart(i < 5 ? 10 : 8))).join(" "));
row("size", "dir", "native", "wasm-core", "wasm-pkg", "core/n", "pkg/n");
for (const size of [16, 256, 4096]) {
  const text = "a".repeat(size);
  const hex = key.encrypt(text);
  // The export alone, on buffers made once.
  const input = m._malloc(8224);
  const output = m._malloc(8225);
  const words = m._malloc(12);
  m.HEAPU8.set(new TextEncoder().encode(text), input);
  m.HEAPU8.set(new TextEncoder().encode(hex), output);
  const rows = [
    ["encode", () => m._velmora_web_encode(address, input, size, output, 8225, words), () => key.encrypt(text)],
    ["decode", () => m._velmora_web_decode(address, output, hex.length, 1, input, 8224, words, words + 4, words + 8),
     () => key.decrypt(hex)],
  ];
  // (The encode writes the very ciphertext the decode reads: same key, same text.)
  for (const [direction, core, whole] of rows) {
    const coreFigure = best(core) / size;
    const wholeFigure = best(whole) / size;
    const n = native.get(`${size} ${direction}`);
    row(size, direction, n.toFixed(3), coreFigure.toFixed(3), wholeFigure.toFixed(3), (coreFigure / n).toFixed(2),
        (wholeFigure / n).toFixed(2));
  }
  [input, output, words].forEach((block) => m._free(block));
}
key.destroy();
m._velmora_web_destroy(address);
m._free(made);
