// The support page in a real browser (Debian's chromium, driven by puppeteer-core), opened from
// file://: every action against the known answers and the command line's ciphertexts, a list's
// result one line an item, what the page says of failures and the hints it gives, a network
// request the page's policy refuses, no key left in memory after an action and after Clear, the
// page used with the keyboard alone and at 200 % zoom, a result box that shows all of its result
// and a copy of it, and a screenshot for the documentation.
//   VELMORA_PAGE=.../velmora-support.html VELMORA_CLI=.../velmora VELMORA_PUPPETEER=.../puppeteer-core
//   VELMORA_SCREENSHOT=out.png node --test page_test.mjs
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createCipheriv, createHash, randomInt } from "node:crypto";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const require = createRequire(import.meta.url);
const puppeteer = require(process.env.VELMORA_PUPPETEER);
const pageUrl = pathToFileURL(process.env.VELMORA_PAGE).href;
const cli = process.env.VELMORA_CLI;

const rows = readFileSync(join(here, "..", "vectors", "format-kat.tsv"), "utf8")
  .split("\n")
  .filter((line) => line.startsWith("text-"))
  .map((line) => {
    const [name, device, user, text, keyText, , ciphertext] = line.split("\t");
    const utf8 = (hex) => Buffer.from(hex, "hex").toString("utf8");
    // The fields hold characters: a row's text can be typed when its bytes are UTF-8 (and hold
    // no carriage return, which a text field makes a line feed); the page says of any other
    // decrypted bytes that they are not UTF-8, and shows no replacement characters for them.
    const isUtf8 = Buffer.from(utf8(text), "utf8").equals(Buffer.from(text, "hex"));
    const typed = isUtf8 && !utf8(text).includes("\r");
    return { name, device: utf8(device), user: utf8(user), text: utf8(text).replace(/\r\n?/g, "\n"), isUtf8, typed, keyText,
             ciphertext };
  });

// The format computed by Node's own OpenSSL, apart from the library: SHA-256 of identifier, salt
// and user text; the first 32 hexadecimal digits are the key, the next 16 the vector; the text
// and at least one zero byte, zero-padded to whole blocks; upper-case hexadecimal.
function reference(device, user, text) {
  const digest = createHash("sha256").update(Buffer.concat([Buffer.from(device), Buffer.from("quvek"), Buffer.from(user)])).digest("hex");
  const bytes = Buffer.from(text);
  const padded = Buffer.alloc(16 * (Math.floor(bytes.length / 16) + 1));
  bytes.copy(padded);
  const cipher = createCipheriv("aes-256-cbc", Buffer.from(digest.slice(0, 32)), Buffer.from(digest.slice(32, 48))).setAutoPadding(false);
  return Buffer.concat([cipher.update(padded), cipher.final()]).toString("hex").toUpperCase();
}
// Texts one can type: characters of several scripts, an emoji, lengths around the block size.
const typedRows = [
  ["7806f85a-1b1a-453d-bb46-ca72aea6893a", "alice", "Hello, Velmora!"],
  ["Gerät-42", "Zoë", "Grüße aus Köln, 16"],
  ["0123456789ABCDEF", "user@example.org", "日本語のテキスト 😀"],
  ["d", "x".repeat(300), "a".repeat(255)],
].map(([device, user, text], i) => ({ name: `typed-${i}`, device, user, text, isUtf8: true, typed: true, ciphertext: reference(device, user, text) }));
rows.push(...typedRows);

let browser;
let page;
const messages = [];
before(async () => {
  browser = await puppeteer.launch({ executablePath: process.env.VELMORA_CHROMIUM || "/usr/bin/chromium", headless: true,
                                     args: ["--no-sandbox", "--disable-gpu"] });
  page = await browser.newPage();
  page.on("console", (message) => messages.push(message.text()));
  page.on("pageerror", (error) => messages.push(String(error)));
  await page.setViewport({ width: 1100, height: 900 });
  await page.goto(pageUrl, { waitUntil: "load" });
});
after(async () => browser?.close());

const fill = async (values) => {
  for (const [id, value] of Object.entries(values)) {
    await page.$eval(`#${id}`, (element, text) => { element.value = text; }, value);
  }
};
const act = async (button, values, mode = "one") => {
  await page.click("#clear");
  await page.click(`#mode-${mode}`);
  await fill(values);
  await page.click(`#${button}`);
  await page.waitForFunction(() => !/^(Cleared\.)?$/.test(document.getElementById("status").textContent));
  return {
    output: await page.$eval("#output", (element) => element.value),
    status: await page.$eval("#status", (element) => element.textContent),
  };
};
const memoryHolds = (text) => page.evaluate(async (needle) => {
  const memory = await window.velmoraSupport.memory();
  const bytes = new TextEncoder().encode(needle);
  outer: for (let i = 0; i + bytes.length <= memory.length; ++i) {
    for (let j = 0; j < bytes.length; ++j) if (memory[i + j] !== bytes[j]) continue outer;
    return true;
  }
  return false;
}, text);

describe("the page's actions", () => {
  test("encrypt and decrypt the known answers", async () => {
    assert.ok(rows.filter((row) => row.typed).length >= 3);
    for (const row of rows) {
      if (row.typed) {
        const encrypted = await act("encrypt", { device: row.device, user: row.user, input: row.text });
        assert.equal(encrypted.output, row.ciphertext, row.name);
      }
      const decrypted = await act("decrypt", { device: row.device, user: row.user, input: row.ciphertext });
      assert.equal(decrypted.output, row.isUtf8 ? row.text : "", row.name);
      if (!row.isUtf8) assert.match(decrypted.status, /^Could not decrypt: the text is not UTF-8/, row.name);
    }
  });

  test("a list against the command line's ciphertexts, and re-encryption", { skip: cli ? false : "no VELMORA_CLI" }, async () => {
    const word = () => Array.from({ length: 1 + randomInt(30) }, () => String.fromCharCode(randomInt(0x21, 0x7f))).join("");
    const [device, user, toDevice, toUser] = [word(), word(), word(), word()];
    const texts = Array.from({ length: 6 }, () => Array.from({ length: 1 + randomInt(200) }, () => String.fromCharCode(randomInt(0x20, 0x7f))).join("").trim() || "x");
    const native = (d, u, text) => {
      const run = spawnSync(cli, ["encode", "--user", u, "--device-id", d, "--", text], { encoding: "utf8" });
      assert.equal(run.status, 0, run.stderr);
      return run.stdout.trim();
    };
    const expected = texts.map((text) => native(device, user, text));
    const encrypted = await act("encrypt", { device, user, input: texts.join("\n") }, "lines");
    assert.equal(encrypted.output, expected.join("\n"));
    // A final line end ends the last line; it starts no empty item.
    const ended = await act("encrypt", { device, user, input: texts.join("\n") + "\n" }, "lines");
    assert.equal(ended.output, expected.join("\n"));
    assert.match(ended.status, new RegExp(`^Encrypted ${texts.length} of ${texts.length} items\\.`));
    const decrypted = await act("decrypt", { device, user, input: expected.join("\n") }, "lines");
    assert.equal(decrypted.output, texts.join("\n"));
    const moved = await act("reencrypt", { device, user, input: expected.join("\n"), "to-device": toDevice, "to-user": toUser }, "lines");
    assert.equal(moved.output, texts.map((text) => native(toDevice, toUser, text)).join("\n"));
  });

  test("a list keeps one result line per input line, a text that cannot stand on one line refused", async () => {
    const [device, user, toDevice, toUser] = ["list-device", "list-user", "list-to-device", "list-to-user"];
    const around = (middle) => ["first", middle, "third"];
    const cases = [
      // [action, mode, the texts, the result's lines (null: the texts' ciphertexts under the new key), a problem]
      ["decrypt", "lines", around("two\nlines"), ["first", "", "third"], /^Decrypted 2 of 3 items; 1 failed:Line 2: the text holds a line end/],
      ["decrypt", "lines", around("ends in a return\r"), ["first", "", "third"], /^Decrypted 2 of 3 items; 1 failed:Line 2: the text holds a carriage return/],
      ["decrypt", "lines", around("a\rreturn inside"), ["first", "", "third"], /Line 2: the text holds a carriage return/],
      ["decrypt", "lines", ["two\nlines", "\r\n"], ["", ""], /Line 1: the text holds a line end.*Line 2: the text holds a line end/s],
      // Re-encryption moves the bytes; a ciphertext is one line whatever its text holds.
      ["reencrypt", "lines", around("two\nlines\r"), null, /^Re-encrypted 3 of 3 items\.$/],
      // One item is not a list: its text is shown as it is.
      ["decrypt", "one", ["two\nlines"], ["two", "lines"], /^Decrypted\.$/],
      // Its carriage returns the result box shows as line ends, and says so.
      ["decrypt", "one", ["two\r\nlines"], ["two", "lines"], /^Decrypted\.The text holds carriage returns, which the result shows as line ends/],
    ];
    for (const [action, mode, texts, lines, problem] of cases) {
      const input = texts.map((text) => reference(device, user, text)).join("\n");
      const result = await act(action, { device, user, input, "to-device": toDevice, "to-user": toUser }, mode);
      const expected = lines ?? texts.map((text) => reference(toDevice, toUser, text));
      assert.deepEqual(result.output.split("\n"), expected, `${action} ${JSON.stringify(texts)}`);
      assert.match(result.status, problem, `${action} ${JSON.stringify(texts)}`);
    }
    // A list of texts to encrypt is one a line by construction, an empty one included.
    const encrypted = await act("encrypt", { device, user, input: "first\n\nthird" }, "lines");
    assert.deepEqual(encrypted.output.split("\n"), ["first", "", "third"].map((text) => reference(device, user, text)));
  });

  test("a strict decode says where and why a ciphertext fails", async () => {
    const row = rows[0];
    const good = row.ciphertext;
    const bad = [good, good.slice(0, 7) + "x" + good.slice(8), good + "0", good, "", good].join("\n");
    const result = await act("decrypt", { device: row.device, user: "someone else", input: bad }, "lines");
    assert.match(result.status, /Line 1: not made under this device identifier and user text: a wrong user text or device identifier is the likely cause/);
    assert.match(result.status, /Line 2: not a ciphertext: "x" at offset 7 is not a hexadecimal digit/);
    assert.match(result.status, new RegExp(`Line 3: not a ciphertext: the block at offset ${good.length} is incomplete`));
    assert.match(result.status, /Line 5: not a ciphertext: it is empty/);
    const right = await act("decrypt", { device: row.device, user: row.user, input: bad }, "lines");
    assert.equal(right.output.split("\n")[0], row.text);
    assert.match(right.status, /Decrypted 3 of 6 items; 3 failed/);
    const noKey = await act("encrypt", { device: "", user: "u", input: "x" });
    assert.match(noKey.status, /give the device identifier/);
  });
});

describe("what the page says", () => {
  test("one failure, several, all of a list, and a key it cannot make", async () => {
    const row = typedRows[0];
    const wrong = reference(row.device, "someone else", row.text);
    const key = { device: row.device, user: row.user };
    const cases = [
      ["decrypt", "one", { input: wrong }, /^Could not decrypt: not made under this device identifier and user text: /],
      ["encrypt", "one", { input: "x".repeat(5000) }, /^Could not encrypt: the text is 5000 characters, over the limit of 4096 bytes\.$/],
      ["reencrypt", "one", { input: "zz" }, /^Could not re-encrypt: not a ciphertext: "z" at offset 0 is not a hexadecimal digit/],
      ["decrypt", "lines", { input: [row.ciphertext, wrong, row.ciphertext].join("\n") }, /^Decrypted 2 of 3 items; 1 failed:Line 2: not made under/],
      ["decrypt", "lines", { input: [wrong, "zz"].join("\n") }, /^Could not decrypt any of the 2 items:Line 1: not made under.*Line 2: not a ciphertext/s],
      ["encrypt", "one", { device: "", input: "x" }, /^Could not make the key: give the device identifier\.$/],
      ["encrypt", "one", { user: "", input: "x" }, /^Could not make the key: give the user text\.$/],
      // Not the user text's fault: the identifier holds a zero byte.
      ["encrypt", "one", { device: "a\u0000b", input: "x" }, /^Could not make the key: the device identifier or the user text holds a zero byte\.$/],
      ["reencrypt", "one", { input: row.ciphertext, "to-user": "a\u0000b" }, /^Could not make the new key: the device identifier or the user text holds a zero byte\.$/],
    ];
    for (const [action, mode, values, status] of cases) {
      const result = await act(action, { ...key, ...values }, mode);
      assert.match(result.status, status, `${action} ${JSON.stringify(values).slice(0, 80)}`);
      assert.doesNotMatch(result.status, /it failed/);
    }
  });
});

describe("the page's hints", () => {
  test("a failed key's likely mistake, told from what was given alone", async () => {
    const [device, user, text] = ["7806f85a-1b1a-453d-bb46-ca72aea6893a", "alice", "a stored text"];
    const made = reference(device, user, text);
    const upper = device.toUpperCase();
    const caseHint = /The device identifier given has upper-case letters, but identifiers are usually lower case \(a Linux machine-id, a Windows MachineGuid\) and are taken exactly as given/;
    const spaceHint = /The user text given begins or ends with a space, which is part of it/;
    const hints = [caseHint, spaceHint];
    const cases = [
      // [action, mode, device, user, input, the hints expected]
      ["decrypt", "one", upper, user, made, [caseHint]],
      ["reencrypt", "one", upper, user, made, [caseHint]],
      ["decrypt", "lines", upper, user, [made, made].join("\n"), [caseHint]],
      ["decrypt", "one", device, "alice ", made, [spaceHint]],
      ["decrypt", "one", "Some-Device", " alice", made, [caseHint, spaceHint]],
      // Not the key's fault, or not this key's: no hint.
      ["decrypt", "one", device, "bob", made, []],
      ["decrypt", "one", upper, user, "zz", []],
      ["decrypt", "lines", upper, user, [reference(upper, user, text), made].join("\n"), []],
      ["decrypt", "one", upper, user, reference(upper, user, text), []],
    ];
    for (const [action, mode, d, u, input, expected] of cases) {
      const result = await act(action, { device: d, user: u, input }, mode);
      for (const hint of hints) {
        assert.equal(hint.test(result.status), expected.includes(hint), `${action} ${d} ${JSON.stringify(u)} ${hint.source.slice(0, 30)}: ${result.status}`);
      }
    }
  });

  test("the fields' hints are in a help desk's words", async () => {
    const said = await page.$$eval(".hint", (hints) => hints.map((hint) => hint.textContent).join(" "));
    assert.doesNotMatch(said, /KVX_/);
    assert.match(await page.$eval("#user-hint", (hint) => hint.textContent), /the customer's program uses/);
  });
});

describe("what the page sends and keeps", () => {
  test("its policy refuses every connection", async () => {
    const refused = await page.evaluate(async () => {
      try {
        await fetch("https://example.invalid/");
        return "sent";
      } catch (error) {
        return "refused";
      }
    });
    assert.equal(refused, "refused");
    assert.ok(messages.some((message) => /Content Security Policy/.test(message) && /connect-src/.test(message) && /example\.invalid/.test(message)), messages.join("\n"));
    const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (meta) => meta.content);
    assert.match(policy, /connect-src 'none'/);
    assert.match(policy, /default-src 'none'/);
  });

  test("no storage, and no key in memory after an action, after Clear and when hidden", async () => {
    const row = typedRows[0];
    row.keyText = createHash("sha256").update(row.device + "quvek" + row.user).digest("hex").slice(0, 32);
    await act("encrypt", { device: row.device, user: row.user, input: row.text });
    assert.equal(await memoryHolds(row.keyText), false, "a key outlived its action");
    // A re-encryption makes two keys, and destroys both.
    const [toDevice, toUser] = ["another device", "another user"];
    const toKeyText = createHash("sha256").update(toDevice + "quvek" + toUser).digest("hex").slice(0, 32);
    const moved = await act("reencrypt", { device: row.device, user: row.user, input: row.ciphertext, "to-device": toDevice, "to-user": toUser });
    assert.equal(moved.output, reference(toDevice, toUser, row.text));
    assert.equal(await memoryHolds(row.keyText), false, "the old key outlived a re-encryption");
    assert.equal(await memoryHolds(toKeyText), false, "the new key outlived a re-encryption");
    await page.click("#clear");
    const values = await page.$$eval("input[type=text], textarea", (elements) => elements.map((e) => e.value));
    assert.deepEqual(values.filter((value) => value !== ""), []);
    await fill({ device: row.device, user: row.user, input: row.text });
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    const hidden = await page.$$eval("input[type=text], textarea", (elements) => elements.map((e) => e.value));
    assert.deepEqual(hidden.filter((value) => value !== ""), []);
    await page.evaluate(() => delete document.visibilityState);
    const stored = await page.evaluate(() => localStorage.length + sessionStorage.length + document.cookie.length);
    assert.equal(stored, 0);
  });
});

describe("access", () => {
  test("keyboard alone: fields, encrypt, decrypt", async () => {
    const row = typedRows[1];
    await page.reload({ waitUntil: "load" });
    await page.focus("#device");
    await page.keyboard.type(row.device);
    await page.keyboard.press("Tab");
    await page.keyboard.type(row.user);
    await page.keyboard.press("Tab");
    await page.keyboard.type(row.text);
    // Through the mode choice and the re-encryption fields to the Encrypt button.
    for (let i = 0; i < 4; ++i) await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "encrypt");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("output").value !== "");
    assert.equal(await page.$eval("#output", (e) => e.value), row.ciphertext);
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "decrypt");
  });

  test("the result copied: by the clipboard where allowed, else selected", async () => {
    const row = typedRows[0];
    const texts = [row.text, "second", "third"];
    const input = texts.map((text) => reference(row.device, row.user, text)).join("\n");
    // [the clipboard the browser gives, what document.execCommand("copy") answers, what is copied, the note]
    const cases = [
      ["writes", null, ["clipboard"], /^Copied the result\.$/],
      ["refuses", true, ["execCommand"], /^Copied the result\.$/],
      ["none", true, ["execCommand"], /^Copied the result\.$/],
      ["refuses", false, ["execCommand"], /^The result is selected: press Ctrl\+C \(on a Mac, ⌘C\) to copy it\.$/],
      ["none", false, ["execCommand"], /^The result is selected: press Ctrl\+C/],
    ];
    for (const [clipboard, answer, ways, note] of cases) {
      const result = await act("decrypt", { device: row.device, user: row.user, input }, "lines");
      assert.equal(result.output, texts.join("\n"));
      await page.evaluate((kind, answer) => {
        window.copies = [];
        const box = document.getElementById("output");
        const given = {
          writes: { writeText: async (text) => { window.copies.push(["clipboard", text]); } },
          refuses: { writeText: async () => { throw new DOMException("Write permission denied.", "NotAllowedError"); } },
          none: undefined,
        }[kind];
        Object.defineProperty(navigator, "clipboard", { value: given, configurable: true });
        document.execCommand = (command) => {
          window.copies.push(["execCommand", command === "copy" ? box.value.slice(box.selectionStart, box.selectionEnd) : command]);
          return answer;
        };
      }, clipboard, answer);
      await page.click("#copy");
      await page.waitForFunction(() => document.getElementById("copy-status").textContent !== "");
      const [copies, said, selected] = await page.evaluate(() => {
        const box = document.getElementById("output");
        const state = [window.copies, document.getElementById("copy-status").textContent,
                       box.value.slice(box.selectionStart, box.selectionEnd)];
        delete navigator.clipboard;
        delete document.execCommand;
        return state;
      });
      const name = `${clipboard}, execCommand ${answer}`;
      assert.deepEqual(copies, ways.map((way) => [way, texts.join("\n")]), name);
      assert.match(said, note, name);
      if (ways[0] === "execCommand") assert.equal(selected, texts.join("\n"), `${name}: the whole result selected`);
    }
    // The note goes with the result it was about.
    await page.click("#decrypt");
    await page.waitForFunction(() => document.getElementById("copy-status").textContent === "");
    await page.click("#clear");
    await page.click("#copy");
    assert.equal(await page.$eval("#copy-status", (note) => note.textContent), "There is no result to copy.");
  });

  test("the result box shows every line of its result, at any width", async () => {
    const [device, user] = ["box-device", "box-user"];
    // Measured once the page has drawn a frame, after its resize event.
    const hidden = async () => {
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      return page.$eval("#output", (box) => box.scrollHeight - box.clientHeight);
    };
    const cases = [
      ["six short lines", Array.from({ length: 6 }, (_, i) => `line ${i + 1}`)],
      ["twelve lines", Array.from({ length: 12 }, (_, i) => `line ${i + 1}`)],
      ["long lines that wrap", Array.from({ length: 6 }, (_, i) => `${i + 1} `.repeat(150))],
    ];
    for (const [name, texts] of cases) {
      const result = await act("decrypt", { device, user, input: texts.map((text) => reference(device, user, text)).join("\n") }, "lines");
      assert.equal(result.output, texts.join("\n"), name);
      const wide = await hidden();
      assert.ok(wide <= 0, `${name}: ${wide} px of the result out of sight`);
      await page.setViewport({ width: 640, height: 900 });
      const narrow = await hidden();
      assert.ok(narrow <= 0, `${name}, narrower: ${narrow} px of the result out of sight`);
      await page.setViewport({ width: 1100, height: 900 });
    }
  });

  test("readable at 200 % zoom: nothing wider than the window", async () => {
    await page.setViewport({ width: 640, height: 900 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `${overflow} px wider than the window`);
    await page.setViewport({ width: 1100, height: 900 });
  });

  test("a screenshot for the documentation", { skip: process.env.VELMORA_SCREENSHOT ? false : "no VELMORA_SCREENSHOT" }, async () => {
    const row = typedRows[0];
    const bad = row.ciphertext.slice(0, 9) + "Q" + row.ciphertext.slice(10);
    await act("decrypt", { device: row.device, user: row.user, input: [row.ciphertext, bad].join("\n") }, "lines");
    await page.screenshot({ path: process.env.VELMORA_SCREENSHOT, fullPage: true });
  });

  test("nothing went wrong in the page", () => {
    // The only refusals the page may see are the ones the policy test provoked.
    assert.deepEqual(messages.filter((message) => !/example\.invalid/.test(message)), []);
  });
});
