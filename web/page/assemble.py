#!/usr/bin/env python3
"""Assembles the support page: one HTML file with the WebAssembly module (velmora_core.cjs, the
wasm inlined in it), the npm package's wrapper made a classic script, and the page's own script
and style, each inline and named by its hash in the page's Content-Security-Policy, which allows
nothing else: no connection, no other script, no form submission.
    assemble.py TEMPLATE CORE WRAPPER VERSION OUT
"""
import base64
import hashlib
import re
import sys

template_path, core_path, wrapper_path, version, out_path = sys.argv[1:]
template = open(template_path, encoding="utf-8").read()
core = open(core_path, encoding="utf-8").read()
wrapper = open(wrapper_path, encoding="utf-8").read()

# The ES module made a script: its one import is the factory the core script defines, and its
# exports become names inside the page script's own scope.
wrapper, imports = re.subn(r'^import createVelmoraModule from "\./velmora_core\.js";\n', "", wrapper, flags=re.M)
assert imports == 1, "the wrapper's import of the core is not where the page expects it"
wrapper = re.sub(r"^export (const|class|async function|function) ", r"\1 ", wrapper, flags=re.M)
assert "export " not in re.sub(r"//.*", "", wrapper), "the wrapper has an export the page cannot take"

page_script = re.search(r"<script>\n(.*?)</script>", template, re.S)
style = re.search(r"<style>\n(.*?)</style>", template, re.S)
script = "(() => {\n" + wrapper + "\n" + page_script.group(1) + "})();\n"
core_script = core.replace("</script", "<\\/script")


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


policy = ("default-src 'none'; script-src " + digest(core_script) + " " + digest(script) +
          " 'wasm-unsafe-eval'; style-src " + digest(style.group(1)) +
          "; img-src 'none'; connect-src 'none'; form-action 'none'; base-uri 'none'; frame-src 'none'")
page = template[:page_script.start()] + "<script>" + core_script + "</script>\n<script>" + script + "</script>" + \
    template[page_script.end():]
page = page.replace("<style>\n" + style.group(1) + "</style>", "<style>" + style.group(1) + "</style>")
page = page.replace("@POLICY@", policy).replace("@VERSION@", version)
open(out_path, "w", encoding="utf-8").write(page)
