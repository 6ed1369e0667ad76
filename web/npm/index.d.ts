/** The library's result codes, as the errors carry them in `code`. */
export declare const ResultCode: Readonly<{
  OK: 0;
  NOT_READY: 1;
  REFUSED: 2;
  NO_MEMORY: 3;
  TOO_SMALL: 4;
  ZERO_BYTE: 5;
  NOT_CIPHERTEXT: 6;
  NOT_A_KEY: 7;
}>;
/** The longest text, in bytes (UTF-8 for a string; a refusal's message counts a string's
 * characters and its bytes). */
export declare const MAX_TEXT_BYTES: 4096;
/** The longest ciphertext, in characters. */
export declare const MAX_CIPHERTEXT_CHARACTERS: 8224;

export declare class VelmoraError extends Error {
  readonly code: number;
}
/** No device identifier was given (code 1). */
export declare class NotReadyError extends VelmoraError {
  readonly code: 1;
}
/** An argument was refused (code 2): an empty user text, an input over its limit, a string
 * that is not well-formed Unicode (a lone surrogate), a wrong type or option value, a decrypted
 * text that is not UTF-8 (`decrypt`); ZeroByteError (code 5) is one too. */
export declare class RefusedError extends VelmoraError {
  readonly code: 2 | 5;
}
/** Memory ran out inside the call (code 3). */
export declare class NoMemoryError extends VelmoraError {
  readonly code: 3;
}
/** An input holds a zero byte (code 5): a refusal of its own code. */
export declare class ZeroByteError extends RefusedError {
  readonly code: 5;
}
/** A strict decode refused the ciphertext (code 6). */
export declare class NotCiphertextError extends VelmoraError {
  readonly code: 6;
  /** Why: a character that is not a hexadecimal digit, an empty input, an incomplete last
   * block, or a ciphertext this key does not make (a wrong user text or device identifier). */
  readonly reason: "not-hex" | "empty" | "incomplete-block" | "not-this-key";
  /** Where the form fails, in characters; 0 for "not-this-key". */
  readonly offset: number;
}
/** The key was destroyed (code 7). */
export declare class NotAKeyError extends VelmoraError {
  readonly code: 7;
}

export interface DecryptOptions {
  /** Only this key's ciphertexts (true, the default), or any hexadecimal text, read two
   * characters at a time, as the library's KVX_DecodeAESCBC reads it. Anything but true,
   * false or undefined is a RefusedError. */
  strict?: boolean;
}

export interface Key {
  /** The upper-case hexadecimal ciphertext of a text of at most 4096 bytes (a string as UTF-8,
   * and refused if it holds a lone surrogate). */
  encrypt(text: string | Uint8Array): string;
  /** The text of a ciphertext, decoded from UTF-8: bytes that are not UTF-8 are a RefusedError,
   * never U+FFFD (decryptBytes gives them). */
  decrypt(hex: string, options?: DecryptOptions): string;
  /** The text of a ciphertext as its bytes, whatever they are. */
  decryptBytes(hex: string, options?: DecryptOptions): Uint8Array;
  /** Wipes the key in the module's memory and frees it; later calls throw NotAKeyError. */
  destroy(): void;
  readonly destroyed: boolean;
}

export interface KeyOptions {
  /** The device identifier of the machine the ciphertexts belong to (`velmora device-id` there).
   * A string is taken as UTF-8, and refused if it holds a lone surrogate. */
  deviceId: string | Uint8Array;
  /** The user text the host set with KVX_SetUserInfo (or passed to KVX_CreateKey); a string as
   * the device identifier. */
  userText: string | Uint8Array;
}

/** Makes the key of a device identifier and a user text. */
export declare function createKey(options: KeyOptions): Promise<Key>;
