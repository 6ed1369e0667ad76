// velmora: the Velmora ciphertext format in JavaScript, over the library's own core built to
// WebAssembly (velmora_core.js, made by web/build.sh). No dependencies; Node 18 and later and
// browsers.
import createVelmoraModule from "./velmora_core.js";

/** The library's result codes (Velmora.h), as the errors carry them. */
export const ResultCode = Object.freeze({
  OK: 0,
  NOT_READY: 1,
  REFUSED: 2,
  NO_MEMORY: 3,
  TOO_SMALL: 4,
  ZERO_BYTE: 5,
  NOT_CIPHERTEXT: 6,
  NOT_A_KEY: 7,
});

export const MAX_TEXT_BYTES = 4096;
export const MAX_CIPHERTEXT_CHARACTERS = 8224;
const STRICT = 1;

export class VelmoraError extends Error {
  constructor(code, message) {
    super(message);
    this.name = new.target.name;
    this.code = code;
  }
}
export class NotReadyError extends VelmoraError {
  constructor(message = "no device identifier was given") {
    super(ResultCode.NOT_READY, message);
  }
}
export class RefusedError extends VelmoraError {
  constructor(message) {
    super(ResultCode.REFUSED, message);
  }
}
export class NoMemoryError extends VelmoraError {
  constructor(message = "memory ran out inside the call") {
    super(ResultCode.NO_MEMORY, message);
  }
}
// A refusal of its own code, as in the Python binding: catching RefusedError catches it too.
export class ZeroByteError extends RefusedError {
  constructor(message) {
    super(message);
    this.code = ResultCode.ZERO_BYTE;
  }
}
export class NotAKeyError extends VelmoraError {
  constructor(message = "the key was destroyed") {
    super(ResultCode.NOT_A_KEY, message);
  }
}

// Why a strict decode refused a ciphertext, by the reason the core gives.
const REASONS = ["", "not-hex", "empty", "incomplete-block", "not-this-key"];
export class NotCiphertextError extends VelmoraError {
  constructor(reason, offset, character) {
    const why = {
      "not-hex": `${JSON.stringify(character)} at offset ${offset} is not a hexadecimal digit`,
      empty: "it is empty",
      "incomplete-block": `the block at offset ${offset} is incomplete (whole blocks of 32 hexadecimal digits expected)`,
      "not-this-key":
        "it was not made under this device identifier and user text (a wrong user text or device identifier " +
        "is the likely cause), or it is damaged",
    }[reason];
    super(ResultCode.NOT_CIPHERTEXT, `not a ciphertext: ${why}`);
    /** "not-hex", "empty", "incomplete-block" or "not-this-key". */
    this.reason = reason;
    /** Where the form fails, in characters; 0 for "not-this-key" (every block is affected). */
    this.offset = offset;
  }
}

// In the package the core's export answers one instance to every caller (web/build.sh), so
// that its tests, which import the core by its path, look into the memory the wrapper uses.
let loading = null;
function load() {
  loading ??= createVelmoraModule();
  return loading;
}

const encoder = new TextEncoder();
const hexDecoder = new TextDecoder();
// Fatal: bytes that are not UTF-8 throw rather than become U+FFFD. A leading U+FEFF is the
// text's own character, not a mark to drop.
const textDecoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const addresses = new WeakMap();  // key -> the address of its CipherKey in the module's memory
let velmoraModule = null;  // the module once createKey loaded it (not "module", which CommonJS defines)

// Everything a call leaves in linear memory goes before it returns: the buffers it copied
// inputs and results through, and the whole shadow stack below the stack pointer.
function wipeStack(m) {
  m.HEAPU8.fill(0, m._emscripten_stack_get_end(), m._emscripten_stack_get_current());
}
function withBuffers(m, sizes, work) {
  const blocks = sizes.map((size) => m._malloc(Math.max(size, 1)));
  try {
    if (blocks.some((block) => block === 0)) throw new NoMemoryError();
    return work(...blocks);
  } finally {
    blocks.forEach((block, i) => {
      if (block !== 0) {
        m.HEAPU8.fill(0, block, block + Math.max(sizes[i], 1));
        m._free(block);
      }
    });
    wipeStack(m);
  }
}

// What a wrong argument is, for a message: its kind, never its content.
function kindOf(value) {
  if (value === null || value === undefined) return String(value);
  let kind = Array.isArray(value) ? "array" : typeof value;
  if (kind === "object") kind = Object.getPrototypeOf(value)?.constructor?.name || "object";
  return `${/^[aeiouAEIOU]/.test(kind) ? "an" : "a"} ${kind === "Object" ? "object" : kind}`;
}

// A lone surrogate (a string is UTF-16) has no UTF-8: TextEncoder would write U+FFFD in its
// place, another text than the caller's, so it is refused. In unicode mode a pair is one code
// point outside this range: only lone ones match. (String.prototype.isWellFormed is newer than
// Node 18.)
const loneSurrogate = /[\uD800-\uDFFF]/u;

// The UTF-8 of a string, or the caller's bytes as they are.
function bytesOf(value, what) {
  if (typeof value === "string") {
    const at = value.search(loneSurrogate);
    if (at !== -1) {
      const unit = value.charCodeAt(at).toString(16).toUpperCase();
      throw new RefusedError(`${what} is not well-formed Unicode: a lone surrogate (U+${unit}) at offset ${at}`);
    }
    return encoder.encode(value);
  }
  if (value instanceof Uint8Array) return value;
  throw new RefusedError(`${what} must be a string or a Uint8Array, not ${kindOf(value)}`);
}

// An input's size in the unit the caller gave it in: a string's characters (as its length
// counts them) with the UTF-8 bytes the limit counts, a Uint8Array's bytes.
function sizeOf(value, bytes) {
  if (typeof value !== "string") return `${bytes.length} bytes`;
  return value.length === bytes.length ? `${value.length} characters`
    : `${value.length} characters (${bytes.length} bytes in UTF-8)`;
}

function optionsOf(options, call) {
  if (options === undefined) return {};
  if (options === null || typeof options !== "object" || Array.isArray(options)) {
    throw new RefusedError(`the options of ${call} must be an object, not ${kindOf(options)}`);
  }
  return options;
}

const finalizer = typeof FinalizationRegistry === "function" ? new FinalizationRegistry((address) => {
  velmoraModule._velmora_web_destroy(address);
  wipeStack(velmoraModule);
}) : null;

class Key {
  constructor(address) {
    addresses.set(this, address);
    finalizer?.register(this, address, this);
  }

  #address() {
    const address = addresses.get(this);
    if (address === undefined) throw new NotAKeyError();
    return address;
  }

  /** The upper-case hexadecimal ciphertext of a text (a string is taken as UTF-8). */
  encrypt(text) {
    const address = this.#address();
    const bytes = bytesOf(text, "the text");
    try {
      if (bytes.length > MAX_TEXT_BYTES) {
        throw new RefusedError(`the text is ${sizeOf(text, bytes)}, over the limit of ${MAX_TEXT_BYTES} bytes`);
      }
      const m = velmoraModule;
      const size = 2 * 16 * (Math.floor(bytes.length / 16) + 1) + 1;
      return withBuffers(m, [bytes.length, size, 4], (input, output, length) => {
        m.HEAPU8.set(bytes, input);
        const code = m._velmora_web_encode(address, input, bytes.length, output, size, length);
        if (code === ResultCode.ZERO_BYTE) throw new ZeroByteError("the text holds a zero byte");
        if (code !== ResultCode.OK) throw new VelmoraError(code, `encode failed with result ${code}`);
        return hexDecoder.decode(m.HEAPU8.subarray(output, output + size - 1));
      });
    } finally {
      if (bytes !== text) bytes.fill(0);  // the UTF-8 copy made here, never the caller's bytes
    }
  }

  /** The text of a ciphertext as bytes. strict (the default) takes only this key's ciphertexts. */
  decryptBytes(hex, options) {
    return this.#decode(hex, options, "decryptBytes");
  }

  /** The text of a ciphertext, decoded from UTF-8; bytes that are not UTF-8 are refused. */
  decrypt(hex, options) {
    const bytes = this.#decode(hex, options, "decrypt");
    try {
      return textDecoder.decode(bytes);
    } catch {
      throw new RefusedError("the ciphertext's text is not UTF-8 (decryptBytes gives its bytes)");
    } finally {
      bytes.fill(0);
    }
  }

  #decode(hex, options, call) {
    const address = this.#address();
    const { strict = true } = optionsOf(options, call);
    if (typeof strict !== "boolean") throw new RefusedError(`the option strict must be true or false, not ${kindOf(strict)}`);
    if (typeof hex !== "string") throw new RefusedError(`the ciphertext must be a string, not ${kindOf(hex)}`);
    if (hex.length > MAX_CIPHERTEXT_CHARACTERS) {
      throw new RefusedError(`the ciphertext is ${hex.length} characters, over the limit of ${MAX_CIPHERTEXT_CHARACTERS}`);
    }
    const bytes = bytesOf(hex, "the ciphertext");
    if (bytes.length > MAX_CIPHERTEXT_CHARACTERS) {
      throw new RefusedError(`the ciphertext is ${sizeOf(hex, bytes)}, over the limit of ${MAX_CIPHERTEXT_CHARACTERS} bytes`);
    }
    const m = velmoraModule;
    const size = Math.ceil(Math.ceil(bytes.length / 2) / 16) * 16 + 1;
    return withBuffers(m, [bytes.length, size, 4, 4, 4], (input, output, length, offset, reason) => {
      m.HEAPU8.set(bytes, input);
      const code = m._velmora_web_decode(address, input, bytes.length, strict ? STRICT : 0, output, size, length,
                                         offset, reason);
      if (code === ResultCode.ZERO_BYTE) throw new ZeroByteError("the ciphertext holds a zero byte");
      if (code === ResultCode.NO_MEMORY) throw new NoMemoryError();
      if (code === ResultCode.NOT_CIPHERTEXT) {
        // Up to a form fault every character is a hexadecimal digit: bytes and characters agree.
        const at = m.HEAPU32[offset >> 2];
        throw new NotCiphertextError(REASONS[m.HEAPU32[reason >> 2]], at, String.fromCodePoint(hex.codePointAt(at) ?? 0));
      }
      if (code !== ResultCode.OK) throw new VelmoraError(code, `decode failed with result ${code}`);
      return m.HEAPU8.slice(output, output + m.HEAPU32[length >> 2] - 1);
    });
  }

  /** Wipes and frees the key; calls after it throw NotAKeyError. A second destroy does nothing. */
  destroy() {
    const address = addresses.get(this);
    if (address === undefined) return;
    addresses.delete(this);
    finalizer?.unregister(this);
    velmoraModule._velmora_web_destroy(address);
    wipeStack(velmoraModule);
  }

  get destroyed() {
    return !addresses.has(this);
  }
}

/**
 * Makes the key of a device identifier (what `velmora device-id` prints on the customer's
 * machine) and a user text, both strings (UTF-8) or bytes.
 */
export async function createKey(options) {
  const { deviceId, userText } = optionsOf(options, "createKey");
  const m = await load();
  velmoraModule = m;
  const device = bytesOf(deviceId ?? "", "the device identifier");
  let user = null;
  try {
    user = bytesOf(userText ?? "", "the user text");
    return new Key(makeKey(m, device, user));
  } finally {
    // The UTF-8 copies made here, never the caller's bytes; the device identifier's also when
    // the user text is refused.
    if (device !== deviceId) device.fill(0);
    if (user !== null && user !== userText) user.fill(0);
  }
}

function makeKey(m, device, user) {
  if (device.length === 0) throw new NotReadyError("no device identifier was given");
  if (user.length === 0) throw new RefusedError("the user text is empty");
  return withBuffers(m, [device.length, user.length, 4], (d, u, out) => {
    m.HEAPU8.set(device, d);
    m.HEAPU8.set(user, u);
    const code = m._velmora_web_create(d, device.length, u, user.length, out);
    if (code === ResultCode.ZERO_BYTE) throw new ZeroByteError("the device identifier or the user text holds a zero byte");
    if (code === ResultCode.NO_MEMORY) throw new NoMemoryError();
    if (code !== ResultCode.OK) throw new VelmoraError(code, `key creation failed with result ${code}`);
    return m.HEAPU32[out >> 2];
  });
}
