// The npm package against the format's known answers, the command line's ciphertexts and the
// library's result codes, with Node's own test runner:
//   VELMORA_PACKAGE=BUILD/web/npm/velmora VELMORA_CLI=BUILD/bin/velmora node --test package_test.mjs
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { randomBytes, randomInt } from "node:crypto";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const velmora = await import(pathToFileURL(join(process.env.VELMORA_PACKAGE, "index.js")));
// The module's one instance, the wrapper's, through the core's own file.
const loadCore = (await import(pathToFileURL(join(process.env.VELMORA_PACKAGE, "velmora_core.js")))).default;
const { createKey } = velmora;
const cli = process.env.VELMORA_CLI;

const encoder = new TextEncoder();
const hexBytes = (hex) => Uint8Array.from(hex.match(/../g) ?? [], (pair) => parseInt(pair, 16));
const ascii = (bytes) => Buffer.from(bytes).toString("latin1");

// name, device identifier, user text, text (hex of the bytes), keyText, ivText, ciphertext
const rows = readFileSync(join(here, "..", "vectors", "format-kat.tsv"), "utf8")
  .split("\n")
  .filter((line) => line && !line.startsWith("#"))
  .map((line) => {
    const [name, device, user, text, keyText, ivText, ciphertext] = line.split("\t");
    return { name, deviceId: hexBytes(device), userText: hexBytes(user), text: hexBytes(text), keyText, ivText, ciphertext };
  });

describe("known answers", () => {
  for (const row of rows) {
    test(row.name, async () => {
      const key = await createKey(row);
      try {
        if (row.name.startsWith("text")) {
          assert.equal(key.encrypt(row.text), row.ciphertext);
          assert.deepEqual(key.decryptBytes(row.ciphertext), row.text);
        } else if (row.name.startsWith("hex")) {
          assert.deepEqual(key.decryptBytes(row.ciphertext, { strict: false }), row.text);
          assert.throws(() => key.decrypt(row.ciphertext), velmora.NotCiphertextError);
        } else if (row.ciphertext === "") {
          assert.throws(() => key.encrypt(row.text), velmora.RefusedError);
        } else {
          assert.throws(() => key.decrypt(row.ciphertext, { strict: false }), velmora.RefusedError);
        }
      } finally {
        key.destroy();
      }
    });
  }
});

describe("the command line's ciphertexts", { skip: cli ? false : "VELMORA_CLI is not set" }, () => {
  const work = mkdtempSync(join(tmpdir(), "velmora-web-"));
  after(() => rmSync(work, { recursive: true, force: true }));
  // The input through a file, the output into one: exactly the bytes, no line end added.
  const run = (args, input) => {
    writeFileSync(join(work, "in"), input);
    const result = spawnSync(cli, [...args, "-i", join(work, "in"), "-o", join(work, "out")], { encoding: "latin1" });
    assert.equal(result.status, 0, result.stderr);
    return readFileSync(join(work, "out"), "latin1");
  };
  // Random identifiers and user texts (any characters but a line end, UTF-8 among them) and
  // texts of random bytes but zero, of every length up to the limit, both ways.
  const anyText = (length) => Array.from({ length }, () => String.fromCodePoint(randomInt(0x20, 0x7f) + (randomInt(4) === 0 ? 0xa0 : 0))).join("");
  const lengths = [0, 1, 15, 16, 17, 4095, 4096, ...Array.from({ length: 25 }, () => randomInt(4097))];
  for (const length of lengths) {
    test(`a random text of ${length} bytes`, async () => {
      const deviceId = anyText(1 + randomInt(40));
      const userText = anyText(1 + randomInt(60));
      const text = Uint8Array.from(randomBytes(length), (byte) => byte || 1);
      const id = ["--user", userText, "--device-id", deviceId];
      const key = await createKey({ deviceId, userText });
      try {
        const ours = key.encrypt(text);
        assert.equal(ours, run(["encode", ...id], text).replace(/\n$/, ""), `device ${JSON.stringify(deviceId)}, user ${JSON.stringify(userText)}`);
        assert.deepEqual(key.decryptBytes(ours), text);
        assert.ok(run(["decode", ...id], ours) === ascii(text), "the command line decodes another text");
      } finally {
        key.destroy();
      }
    });
  }
});

describe("errors carry the library's result codes", () => {
  const E = velmora;
  test("key creation", async () => {
    for (const [options, type, code] of [
      [{ deviceId: "", userText: "alice" }, E.NotReadyError, 1],
      [{ userText: "alice" }, E.NotReadyError, 1],
      [{ deviceId: "d", userText: "" }, E.RefusedError, 2],
      [{ deviceId: "d", userText: 42 }, E.RefusedError, 2],
      [{ deviceId: "d", userText: "al\0ice" }, E.ZeroByteError, 5],
      [{ deviceId: "d\0", userText: "alice" }, E.ZeroByteError, 5],
    ]) {
      await assert.rejects(createKey(options), (error) => error instanceof type && error instanceof E.VelmoraError &&
        error.code === code && error.name === type.name, JSON.stringify(options));
    }
  });
  test("encode, decode and a destroyed key", async () => {
    const key = await createKey({ deviceId: "d", userText: "alice" });
    const hello = key.encrypt("Hello, Velmora!");
    const other = await createKey({ deviceId: "d", userText: "bob" });
    const cases = [
      [() => key.encrypt("a\0b"), E.ZeroByteError, 5],
      [() => key.encrypt(new Uint8Array(4097).fill(65)), E.RefusedError, 2],
      [() => key.encrypt(null), E.RefusedError, 2],
      [() => key.decrypt(hello.slice(0, 10) + "\0" + hello.slice(11)), E.ZeroByteError, 5],
      [() => key.decrypt("0".repeat(8225), { strict: false }), E.RefusedError, 2],
      [() => key.decrypt(7), E.RefusedError, 2],
      [() => key.decrypt(hello.slice(0, 5) + "g" + hello.slice(6)), E.NotCiphertextError, 6, "not-hex", 5],
      [() => key.decrypt(hello.slice(0, 5) + "é" + hello.slice(6)), E.NotCiphertextError, 6, "not-hex", 5],
      [() => key.decrypt(""), E.NotCiphertextError, 6, "empty", 0],
      [() => key.decrypt(hello + "00"), E.NotCiphertextError, 6, "incomplete-block", 32],
      [() => key.decrypt(hello.slice(0, 31)), E.NotCiphertextError, 6, "incomplete-block", 0],
      [() => other.decrypt(hello), E.NotCiphertextError, 6, "not-this-key", 0],
      [() => key.decrypt(hello.slice(0, 31) + (hello[31] === "0" ? "1" : "0")), E.NotCiphertextError, 6, "not-this-key", 0],
    ];
    for (const [call, type, code, reason, offset] of cases) {
      assert.throws(call, (error) => error instanceof type && error.code === code &&
        (reason === undefined || (error.reason === reason && error.offset === offset)), call.toString());
    }
    assert.throws(() => other.decrypt(hello), /wrong user text or device identifier is the likely cause/);
    // Lenient decoding takes what strict refuses, as KVX_DecodeAESCBC does.
    assert.equal(other.decryptBytes(hello, { strict: false }).length, 16);
    assert.equal(key.decrypt(hello.toLowerCase()), "Hello, Velmora!");
    key.destroy();
    key.destroy();
    assert.equal(key.destroyed, true);
    assert.throws(() => key.encrypt("x"), (error) => error instanceof E.NotAKeyError && error.code === 7);
    assert.throws(() => key.decrypt(hello), (error) => error instanceof E.NotAKeyError && error.code === 7);
    assert.equal(other.encrypt("Hello, Velmora!").length, 32);
    other.destroy();
  });
});

test("texts up to the limits, counted in UTF-8 bytes", async () => {
  const key = await createKey({ deviceId: "Gerät-42", userText: "Zoë" });
  try {
    for (const text of ["é".repeat(2048), "€".repeat(1365) + "a", "😀".repeat(1024), "x".repeat(4096)]) {
      const hex = key.encrypt(text);
      assert.equal(hex.length, 8224);
      assert.equal(key.decrypt(hex), text);
    }
    for (const text of ["é".repeat(2048) + "a", "€".repeat(1366), "x".repeat(4097)]) {
      assert.throws(() => key.encrypt(text), velmora.RefusedError);
    }
    assert.equal(key.decryptBytes("0".repeat(8224), { strict: false }).length > 0, true);
  } finally {
    key.destroy();
  }
});

describe("refused, never replaced", () => {
  test("a string that is not well-formed Unicode", async () => {
    const key = await createKey({ deviceId: "d", userText: "alice" });
    try {
      // Each lone surrogate, at the start, inside and at the end; a pair is a character.
      for (const [call, offset] of [
        [() => key.encrypt("\uD800"), 0],
        [() => key.encrypt("a\uDC00b"), 1],
        [() => key.encrypt("😀\uD83D"), 2],
        [() => key.encrypt("\uDE00😀"), 0],
        [() => key.decrypt("00\uD800", { strict: false }), 2],
        [() => key.decryptBytes("\uDFFF"), 0],
      ]) {
        assert.throws(call, (error) => error instanceof velmora.RefusedError && error.code === 2 &&
          error.message.includes(`lone surrogate`) && error.message.includes(`at offset ${offset}`), call.toString());
      }
      for (const [options, what] of [
        [{ deviceId: "d", userText: "a\uD800" }, "the user text"],
        [{ deviceId: "d", userText: "a\uDC00" }, "the user text"],
        [{ deviceId: "d\uD800", userText: "alice" }, "the device identifier"],
      ]) {
        await assert.rejects(createKey(options), (error) => error instanceof velmora.RefusedError && error.code === 2 &&
          error.message.startsWith(`${what} is not well-formed Unicode`), JSON.stringify(options));
      }
      // U+FFFD itself is a character like any other, and so are pairs.
      for (const text of ["\uFFFD", "a😀b", "\uD83D\uDE00"]) assert.equal(key.decrypt(key.encrypt(text)), text);
    } finally {
      key.destroy();
    }
  });
  test("a text that is not UTF-8 is given as bytes only", async () => {
    const key = await createKey({ deviceId: "d", userText: "alice" });
    try {
      for (const bytes of [[0xff], [0x61, 0xc3], [0xc3, 0x28], [0xed, 0xa0, 0x80], [0xf8, 0x88, 0x80, 0x80, 0x80]]) {
        const hex = key.encrypt(Uint8Array.from(bytes));
        assert.throws(() => key.decrypt(hex), (error) => error instanceof velmora.RefusedError && error.code === 2 &&
          /not UTF-8 \(decryptBytes gives its bytes\)/.test(error.message), hex);
        assert.deepEqual(key.decryptBytes(hex), Uint8Array.from(bytes));
      }
      // A leading U+FEFF is the text's own.
      assert.equal(key.decrypt(key.encrypt("\uFEFFx")), "\uFEFFx");
    } finally {
      key.destroy();
    }
  });
});

describe("arguments of the wrong kind", () => {
  const refused = (saying) => (error) => error instanceof velmora.RefusedError && error.code === 2 &&
    error.message === saying;
  test("createKey", async () => {
    for (const [options, saying] of [
      [null, "the options of createKey must be an object, not null"],
      ["alice", "the options of createKey must be an object, not a string"],
      [["d", "alice"], "the options of createKey must be an object, not an array"],
      [{ deviceId: 7, userText: "alice" }, "the device identifier must be a string or a Uint8Array, not a number"],
      [{ deviceId: "d", userText: {} }, "the user text must be a string or a Uint8Array, not an object"],
      [{ deviceId: "d", userText: new ArrayBuffer(4) }, "the user text must be a string or a Uint8Array, not an ArrayBuffer"],
    ]) {
      await assert.rejects(createKey(options), refused(saying), JSON.stringify(options));
    }
  });
  test("a key's calls", async () => {
    const key = await createKey({ deviceId: "d", userText: "alice" });
    const hex = key.encrypt("x");
    try {
      for (const [call, saying] of [
        [() => key.encrypt(), "the text must be a string or a Uint8Array, not undefined"],
        [() => key.encrypt(12n), "the text must be a string or a Uint8Array, not a bigint"],
        [() => key.decrypt(null), "the ciphertext must be a string, not null"],
        [() => key.decryptBytes([hex]), "the ciphertext must be a string, not an array"],
        [() => key.decrypt(hex, null), "the options of decrypt must be an object, not null"],
        [() => key.decryptBytes(hex, false), "the options of decryptBytes must be an object, not a boolean"],
        [() => key.decrypt(hex, { strict: "no" }), "the option strict must be true or false, not a string"],
        [() => key.decryptBytes(hex, { strict: 0 }), "the option strict must be true or false, not a number"],
        [() => key.decrypt(hex, { strict: null }), "the option strict must be true or false, not null"],
      ]) {
        assert.throws(call, refused(saying), call.toString());
      }
      assert.equal(key.decrypt(hex, { strict: undefined }), "x");
    } finally {
      key.destroy();
    }
  });
  test("sizes in the unit given: characters of a string, bytes of a Uint8Array", async () => {
    const key = await createKey({ deviceId: "d", userText: "alice" });
    try {
      for (const [call, saying] of [
        [() => key.encrypt("x".repeat(4097)), "the text is 4097 characters, over the limit of 4096 bytes"],
        [() => key.encrypt("é".repeat(2049)), "the text is 2049 characters (4098 bytes in UTF-8), over the limit of 4096 bytes"],
        [() => key.encrypt("😀".repeat(1025)), "the text is 2050 characters (4100 bytes in UTF-8), over the limit of 4096 bytes"],
        [() => key.encrypt(new Uint8Array(4097).fill(65)), "the text is 4097 bytes, over the limit of 4096 bytes"],
        [() => key.decrypt("0".repeat(8225)), "the ciphertext is 8225 characters, over the limit of 8224"],
        [() => key.decrypt("é" + "0".repeat(8223), { strict: false }),
          "the ciphertext is 8224 characters (8225 bytes in UTF-8), over the limit of 8224 bytes"],
      ]) {
        assert.throws(call, refused(saying), call.toString().slice(0, 80));
      }
    } finally {
      key.destroy();
    }
  });
});

test("errors as the Python binding's: a zero byte is a refusal of its own code", async () => {
  const key = await createKey({ deviceId: "d", userText: "alice" });
  try {
    assert.throws(() => key.encrypt("a\0b"), (error) => error instanceof velmora.ZeroByteError &&
      error instanceof velmora.RefusedError && error instanceof velmora.VelmoraError && error.code === 5 &&
      error.name === "ZeroByteError");
    for (const type of [velmora.NotReadyError, velmora.NoMemoryError, velmora.NotCiphertextError, velmora.NotAKeyError]) {
      assert.equal(type.prototype instanceof velmora.RefusedError, false, type.name);
    }
  } finally {
    key.destroy();
  }
});

test("the exports are those index.d.ts declares", () => {
  const declared = [...readFileSync(join(process.env.VELMORA_PACKAGE, "index.d.ts"), "utf8")
    .matchAll(/^export declare (?:const|class|function) (\w+)/gm)].map((match) => match[1]);
  assert.deepEqual(Object.keys(velmora).sort(), declared.sort());
});

test("require() and import() by the package's name", async () => {
  const work = mkdtempSync(join(tmpdir(), "velmora-require-"));
  try {
    mkdirSync(join(work, "node_modules"));
    symlinkSync(resolve(process.env.VELMORA_PACKAGE), join(work, "node_modules", "velmora"), "dir");
    copyFileSync(join(here, "package_require.cjs"), join(work, "program.cjs"));
    // Node 20.19 and later may require an ES module; Node 18, which the package supports, cannot.
    const flags = process.allowedNodeEnvironmentFlags.has("--no-experimental-require-module")
      ? ["--no-experimental-require-module"] : [];
    const run = spawnSync(process.execPath, [...flags, join(work, "program.cjs")], { cwd: work, encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const { names, ciphertext, importedCiphertext } = JSON.parse(run.stdout);
    assert.deepEqual(names.sort(), Object.keys(velmora).sort());
    const key = await createKey({ deviceId: "Gerät-42", userText: "Zoë" });
    try {
      assert.equal(ciphertext, key.encrypt("Grüße"));
      assert.equal(importedCiphertext, ciphertext);
    } finally {
      key.destroy();
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

describe("nothing left in the module's memory", () => {
  const find = (memory, text) => Buffer.from(memory.buffer, memory.byteOffset, memory.length).indexOf(text);
  test("a destroyed key's material is gone from all of linear memory", async () => {
    const row = rows.find((r) => r.name === "text-33");
    const key = await createKey(row);
    const m = await loadCore();
    for (const secret of [row.keyText, row.ivText]) assert.notEqual(find(m.HEAPU8, secret), -1);
    assert.equal(key.encrypt(row.text), row.ciphertext);
    // (Its end: the allocator writes its own words over the start of a freed block.)
    assert.equal(find(m.HEAPU8, Buffer.from(row.text.subarray(16))), -1, "the text outlived the call");
    key.destroy();
    for (const secret of [row.keyText, row.ivText, row.keyText.slice(0, 16)]) {
      assert.equal(find(m.HEAPU8, secret), -1, `${secret} outlived the key`);
    }
  });
  test("the shadow stack is wiped after every call, and deep enough", async () => {
    const m = await loadCore();
    const end = m._emscripten_stack_get_end();
    const base = m._emscripten_stack_get_current();
    const dead = () => m.HEAPU8.subarray(end, base);
    const key = await createKey({ deviceId: "d", userText: "alice" });
    // The exports alone leave their work's frames behind; the deepest of them (the longest
    // texts) uses well under half the stack. Their key is made through them too.
    const text = m._malloc(8224);
    const out = m._malloc(8225);
    const words = m._malloc(12);
    m.HEAPU8.set(encoder.encode("dalice"), text);
    assert.equal(m._velmora_web_create(text, 1, text + 1, 5, words), 0);
    const address = m.HEAPU32[words >> 2];
    m.HEAPU8.fill(0x41, text, text + 4096);
    let deepest = 0;
    for (const call of [() => m._velmora_web_encode(address, text, 4096, out, 8225, words),
                        () => m._velmora_web_decode(address, out, 8224, 1, text, 8224, words, words + 4, words + 8)]) {
      dead().fill(0xa5);
      assert.equal(call(), 0);
      const reached = dead().findIndex((byte) => byte !== 0xa5);
      assert.notEqual(reached, -1);
      assert.ok(dead().subarray(reached).some((byte) => byte !== 0 && byte !== 0xa5), "the call left nothing to wipe");
      deepest = Math.max(deepest, dead().length - reached);
    }
    assert.ok(deepest < dead().length / 2, `a call uses ${deepest} of ${dead().length} bytes of stack`);
    m._velmora_web_destroy(address);
    [text, out, words].forEach((block) => m._free(block));
    // Through the package every byte below the stack pointer is zero afterwards.
    for (const call of [() => key.encrypt("Hello"), () => key.decrypt(key.encrypt("x".repeat(4096))),
                        () => assert.throws(() => key.decrypt("00".repeat(16))), () => key.destroy()]) {
      dead().fill(0xa5);
      call();
      assert.equal(dead().findIndex((byte) => byte !== 0), -1, call.toString());
    }
  });
});
